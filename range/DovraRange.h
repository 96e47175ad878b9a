#pragma once
// A range: four positions into a collection's two texts and a property bag.
// It knows nothing of any collection; collections move it through its accessors.

#include "DvrRange.h"
#include "range/PropertyBagMembers.h"
#include "server/ComObject.h"
#include "server/ObjectRoot.h"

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

private:
    LONG m_start = 0;
    LONG m_length = 0;
    LONG m_originStart = 0;
    LONG m_originLength = 0;
};
