#pragma once
// The enumerator EnumRanges hands out: IEnumVARIANT over a snapshot of
// VT_DISPATCH variants, one counted reference per chosen range.
//
// The enumerator made by Create owns the array; its clones walk the same array
// and hold a reference to the owner, so the array lives as long as any of them.
// The reference count is atomic; the position is not guarded, so one
// enumerator serves one thread at a time (each thread can take a clone).

#include <windows.h>
#include <oaidl.h>
#include <vector>

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/Variant.h"

class CRangeEnumerator : public IEnumVARIANT {
public:
    using Interfaces = InterfaceMap<IEnumVARIANT>;

    // A new owning enumerator over items (taken over), positioned at the start;
    // its IUnknown goes to out with one reference.
    static HRESULT Create(std::vector<Variant> items, IUnknown** out) noexcept;

    STDMETHODIMP Next(ULONG celt, VARIANT* rgelt, ULONG* pceltFetched) override;
    STDMETHODIMP Skip(ULONG celt) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP Clone(IEnumVARIANT** ppEnum) override;

protected:
    CRangeEnumerator() = default;

private:
    ULONG Left() const noexcept { return static_cast<ULONG>(m_items->size()) - m_position; }

    std::vector<Variant> m_ownItems;                 // filled in the owner only
    const std::vector<Variant>* m_items = &m_ownItems;
    ComPtr<IEnumVARIANT> m_owner;                    // a clone's hold on the owner's array
    ULONG m_position = 0;
};
