/*
 * Hands out a list of variants through the COM enumeration protocol. Create moves the list into a
 * new object; Next copies from the shared position onward, Skip moves that position without
 * copying, and Reset returns it to zero. Clone makes a second cursor over the same list, starting
 * where this one stands.
 */
#include "range/RangeEnumerator.h"

#include <oleauto.h>

namespace {

// Hands a new object its first reference through iid; a failed query destroys it.
template <class Object>
HRESULT HandOut(Object* object, REFIID iid, void** out) noexcept
{
    // This temporary reference keeps the object alive through the query; after the Release only
    // the caller's reference remains, or none if the query failed.
    object->AddRef();
    HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

}  // namespace

HRESULT CRangeEnumerator::Create(std::vector<Variant> items, IUnknown** out) noexcept
{
    *out = nullptr;
    ComObject<CRangeEnumerator>* created;
    HRESULT hr = ComObject<CRangeEnumerator>::CreateObject(&created);
    if (FAILED(hr)) return hr;
    created->m_ownItems = std::move(items);
    return HandOut(created, IID_IUnknown, reinterpret_cast<void**>(out));
}

STDMETHODIMP CRangeEnumerator::Next(ULONG celt, VARIANT* rgelt, ULONG* pceltFetched)
{
    if (pceltFetched) *pceltFetched = 0;
    if (celt == 0) return E_INVALIDARG;
    if (!rgelt || (celt != 1 && !pceltFetched)) return E_POINTER;

    // With 5 items and the position at 3, asking for 4 copies 2, leaves the position at 5 and
    // returns S_FALSE.
    ULONG n = celt < Left() ? celt : Left();
    for (ULONG i = 0; i < n; ++i) {
        // The caller's slots are out-only: never clear what they held.
        VariantInit(&rgelt[i]);
        HRESULT hr = VariantCopy(&rgelt[i], const_cast<VARIANT*>(&(*m_items)[m_position + i].Get()));
        if (FAILED(hr)) {
            while (i > 0) VariantClear(&rgelt[--i]);
            return hr;
        }
    }
    // Moved only once every copy has succeeded, so a failed call can be repeated from the same
    // place.
    m_position += n;
    if (pceltFetched) *pceltFetched = n;
    return n == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CRangeEnumerator::Skip(ULONG celt)
{
    if (celt == 0) return E_INVALIDARG;
    ULONG n = celt < Left() ? celt : Left();
    m_position += n;
    return n == celt ? S_OK : S_FALSE;
}

STDMETHODIMP CRangeEnumerator::Reset()
{
    m_position = 0;
    return S_OK;
}

STDMETHODIMP CRangeEnumerator::Clone(IEnumVARIANT** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    ComObject<CRangeEnumerator>* clone;
    HRESULT hr = ComObject<CRangeEnumerator>::CreateObject(&clone);
    if (FAILED(hr)) return hr;
    // The owner keeps the array; a clone of a clone holds the same owner.
    clone->m_owner = m_owner ? m_owner : ComPtr<IEnumVARIANT>(this);
    // Without this the clone would walk its own empty list.
    clone->m_items = m_items;
    clone->m_position = m_position;
    return HandOut(clone, IID_IEnumVARIANT, reinterpret_cast<void**>(ppEnum));
}
