#pragma once
// A range: four positions into a collection's two texts and a property bag.
// It knows nothing of any collection; collections move it through its accessors.

#include <initializer_list>
#include <string>

#include "DvrRange.h"
#include "range/PropertyBagMembers.h"
#include "range/RangeAdjust.h"
#include "server/CSLock.h"
#include "server/ComObject.h"
#include "server/ObjectRoot.h"

class StreamAdapter;

// One pair of a range's positions, read together.
struct RangeSpan {
    LONG start;
    LONG length;
};

class CDovraRange : public ObjectRoot, public PropertyBagMembers<IDovraRange, CDovraRange> {
public:
    using Interfaces = InterfaceMap<IDovraRange, IDovraPropertyBag, IDispatch>;

    // A new range holding no reference yet (the caller asks it for IDovraRange).
    static HRESULT CreateObject(ComObject<CDovraRange>** out) noexcept;

    // Accessors (range/DovraRange.cpp).
    STDMETHODIMP get_Start(LONG* pVal) override;
    STDMETHODIMP put_Start(LONG value) override;
    STDMETHODIMP get_Length(LONG* pVal) override;
    STDMETHODIMP put_Length(LONG value) override;
    STDMETHODIMP get_OriginStart(LONG* pVal) override;
    STDMETHODIMP put_OriginStart(LONG value) override;
    STDMETHODIMP get_OriginLength(LONG* pVal) override;
    STDMETHODIMP put_OriginLength(LONG value) override;

    // The range record (persist/RangeRecord.cpp).
    STDMETHODIMP Load(IUnknown* pStream) override;
    STDMETHODIMP Save(IUnknown* pStream) override;
    // Save and Load on the server's own memory stream, for a collection that
    // saves or loads through it: the same record, results and lock, without
    // the interface call and the stream probes, whose answers are known there.
    HRESULT SaveToMemory(StreamAdapter& memory) noexcept;
    HRESULT LoadFromMemory(StreamAdapter& memory) noexcept;

    // The collections' fast path. A plain range object of this module is
    // recognised by its interface table (the object is not called) and given
    // back as itself; anything else, an aggregated range or a host's own
    // object, gives null and is moved through its accessors.
    static CDovraRange* FromInterface(IDovraRange* range) noexcept;

    // The edits, in order, on one pair under this range's lock: the values
    // are those of reading S and L and writing what the rule writes, each edit.
    void Adjust(RangePair pair, std::initializer_list<RangeEdit> edits) noexcept;

    // Both values of one pair as one consistent read, for a walk that only reads.
    RangeSpan Span(RangePair pair) const noexcept;

    // inspect(value) on the named property's value in place, or inspect(null)
    // when this range has none, under the range's lock: what a walk that only
    // compares values reads instead of a copy from Property get.
    template <class Inspect>
    bool InspectProperty(const std::wstring& name, Inspect&& inspect) const
    {
        CSLock<CDovraRange> lock(const_cast<CDovraRange&>(*this));
        const int index = Bag().Find(name);
        return inspect(index >= 0 ? &Bag().At(index).Value() : nullptr);
    }

private:
    // The record itself, under the range's lock.
    void WriteRecord(StreamAdapter& carrier, bool compact);
    void ReadRecord(StreamAdapter& carrier, bool compact);

    LONG m_start = 0;
    LONG m_length = 0;
    LONG m_originStart = 0;
    LONG m_originLength = 0;
};

// The accessors of one pair of any IDovraRange, for code that reaches ranges
// only through the interface.
struct RangePairAccessors {
    using Getter = decltype(&IDovraRange::get_Start);
    using Putter = decltype(&IDovraRange::put_Start);

    Getter getStart;
    Putter putStart;
    Getter getLength;
    Putter putLength;

    static const RangePairAccessors& Of(RangePair pair) noexcept;
};
