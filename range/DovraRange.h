#pragma once
// A range: four positions into a collection's two texts and a property bag.
// It knows nothing of any collection; collections move it through its accessors
// or, for a range of this server, through Adjust.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>

#include "DvrRange.h"
#include "range/PropertyBagMembers.h"
#include "range/RangeAdjust.h"
#include "com/CSLock.h"
#include "com/ComObject.h"
#include "com/ObjectRoot.h"

class StreamAdapter;

// Both values of one position pair, as one consistent read.
struct RangeSpan {
    LONG start;
    LONG length;
};

// A range's two position pairs. Each pair is one 64-bit word (start in the low
// half), so one load reads both of its values and one compare-and-swap moves
// it: the collections' walk changes a pair without taking the range's lock,
// and every accessor, under that lock, still reads or writes the pair as a
// whole. A base of its own so that the pairs lie next to the object's
// interface table, the two things the walk reads.
class RangePositions {
protected:
    class PackedPair {
    public:
        RangeSpan Load() const noexcept { return Unpack(m_word.load(std::memory_order_acquire)); }
        void Store(RangeSpan span) noexcept { m_word.store(Pack(span), std::memory_order_release); }
        void SetStart(LONG start) noexcept
        {
            Update([start](RangeSpan s) { return RangeSpan{start, s.length}; });
        }
        void SetLength(LONG length) noexcept
        {
            Update([length](RangeSpan s) { return RangeSpan{s.start, length}; });
        }
        // change(span) gives the new pair, or the same pair to leave it alone;
        // it runs again if another thread moved the pair in the meantime.
        template <class Change>
        void Update(Change&& change) noexcept
        {
            uint64_t seen = m_word.load(std::memory_order_acquire);
            for (;;) {
                const uint64_t wanted = Pack(change(Unpack(seen)));
                if (wanted == seen ||
                    m_word.compare_exchange_weak(seen, wanted, std::memory_order_acq_rel, std::memory_order_acquire))
                    return;
            }
        }

    private:
        static uint64_t Pack(RangeSpan span) noexcept
        {
            return static_cast<uint32_t>(span.start) | static_cast<uint64_t>(static_cast<uint32_t>(span.length)) << 32;
        }
        static RangeSpan Unpack(uint64_t word) noexcept
        {
            return {static_cast<LONG>(static_cast<uint32_t>(word)), static_cast<LONG>(static_cast<uint32_t>(word >> 32))};
        }

        std::atomic<uint64_t> m_word{0};
    };
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "a pair must move with one instruction");

    PackedPair& PairOf(RangePair pair) noexcept { return pair == RangePair::Text ? m_text : m_origin; }
    const PackedPair& PairOf(RangePair pair) const noexcept { return pair == RangePair::Text ? m_text : m_origin; }

    PackedPair m_text;
    PackedPair m_origin;
};

class CDovraRange : public RangePositions,
                    public ObjectRoot,
                    public PropertyBagMembers<IDovraRange, CDovraRange> {
public:
    using Interfaces = InterfaceMap<IDovraRange, IDovraPropertyBag, IDispatch>;

    // A new range holding no reference yet (the caller asks it for IDovraRange).
    static HRESULT CreateObject(ComObject<CDovraRange>** out) noexcept;

    // A plain range takes one cache line of its own (com/LineSlots.h): every
    // edit of its collection writes its positions, and a range that shared a
    // line with another collection's objects would make the threads editing
    // the two wait on each other. The object must fit the line: 48 bytes on
    // x64 and 40 on x86 today, so 16 and 24 bytes are left for new fields.
    // Only the plain object is made here; an aggregated range comes from the
    // heap.
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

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
    // The caller, inside its collection's lock, need not hold a reference for
    // SaveToMemory: the range holds itself while it can call out.
    HRESULT SaveToMemory(StreamAdapter& memory) noexcept;
    HRESULT LoadFromMemory(StreamAdapter& memory) noexcept;

    // The collections' fast path. A plain range object of this module is
    // recognised by its interface table (the object is not called) and given
    // back as itself; anything else, an aggregated range or a host's own
    // object, gives null and is moved through its accessors.
    static CDovraRange* FromInterface(IDovraRange* range) noexcept;

    // Every position 0 when this reference is the only one: then nothing else
    // can reach the range, and a collection that replaces its ranges may use
    // it again for a record instead of freeing it and making another. Reading
    // the record empties the bag first; values that are objects are released
    // here already, where destroying the range would have released them.
    bool ResetIfOnlyReference() noexcept;

    // Both values of one pair as one atomic read; no lock taken.
    RangeSpan Span(RangePair pair) const noexcept { return PairOf(pair).Load(); }

    // The edits, in order, on one pair: the values are those of reading S and
    // L and writing what the rule writes, each edit, and the pair moves once,
    // atomically. A range whose lock another thread holds is moved once that
    // thread lets go, as under the lock; a free one is moved without taking
    // it, so the walk costs one load for a range the edits leave alone.
    void Adjust(RangePair pair, std::initializer_list<RangeEdit> edits) noexcept
    {
        if (LockIsFree()) return MovePair(pair, edits);
        CSLock<CDovraRange> lock(*this);
        MovePair(pair, edits);
    }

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
    void MovePair(RangePair pair, std::initializer_list<RangeEdit> edits) noexcept
    {
        PairOf(pair).Update([edits](RangeSpan span) {
            for (const RangeEdit& edit : edits) {
                const RangeAdjustment moved = AdjustRange(edit, span.start, span.length);
                span = {moved.start, moved.length};
            }
            return span;
        });
    }

    // The record itself, under the range's lock.
    void WriteRecord(StreamAdapter& carrier, bool compact);
    void ReadRecord(StreamAdapter& carrier, bool compact);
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
