#include "range/DovraRanges.h"

#include <vector>

#include "range/RangeEnumerator.h"
#include "range/VariantEquality.h"

namespace {

bool IsMissing(const VARIANT& value) noexcept
{
    return V_VT(&value) == VT_EMPTY || V_VT(&value) == VT_ERROR;
}

// The property name to filter by; null means no filter. Only a plain string
// names one (not one passed by reference).
Bstr FilterName(const VARIANT& name)
{
    if (IsMissing(name)) return Bstr();
    if (V_VT(&name) != VT_BSTR) Raise(E_INVALIDARG);
    return BstrLength(V_BSTR(&name)) ? Bstr::Copy(V_BSTR(&name)) : Bstr();
}

// A plain copy: a reference stays a reference. A value the platform cannot
// copy (a type no variant may hold) is refused like one it cannot compare.
Variant SearchedValue(const VARIANT& value)
{
    Variant copy;
    HRESULT hr = VariantCopy(&copy, const_cast<VARIANT*>(&value));
    if (hr == E_OUTOFMEMORY) Raise(hr);
    if (FAILED(hr)) Raise(E_INVALIDARG);
    return copy;
}

// A range qualifies when it has the named property and, if a value is given,
// that property's value equals it. Any answer but S_OK skips the range.
bool Qualifies(IDovraRange* range, BSTR name, const Variant& value)
{
    if (!name) return true;
    Variant property;
    if (range->get_Property(name, &property) != S_OK) return false;
    return IsMissing(value.Get()) || VariantsEqual(value.Get(), property.Get());
}

Variant DispatchVariant(ComPtr<IDovraRange> range) noexcept
{
    Variant v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = range.Detach();
    return v;
}

}  // namespace

STDMETHODIMP CDovraRanges::get_EnumRanges(VARIANT varPropertyName, VARIANT varPropertyValue, IUnknown** pVal)
{
    Bstr name;
    Variant value;
    // The ranges are chosen under the lock; the enumerator is built after it
    // is released, since building it never needs the collection.
    return MethodReleasingLock(*this,
        [&] {
            RequireOut(pVal);
            name = FilterName(varPropertyName);
            value = SearchedValue(varPropertyValue);
        },
        [&] {
            std::vector<Variant> chosen;
            LONG count = m_ranges.Count();
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IDovraRange> range = m_ranges.At(i);
                if (range && Qualifies(range.Get(), name.Get(), value))
                    chosen.push_back(DispatchVariant(std::move(range)));
            }
            return chosen;
        },
        [&](std::vector<Variant> chosen) -> HRESULT {
            if (chosen.empty()) return S_FALSE;
            return CRangeEnumerator::Create(std::move(chosen), pVal);
        });
}
