#include "range/PropertyFilter.h"

#include "range/DovraRange.h"
#include "range/PBag.h"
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

}  // namespace

PropertyFilter::PropertyFilter(const VARIANT& name, const VARIANT& value)
    : m_name(FilterName(name)), m_value(SearchedValue(value))
{
    if (!m_name.IsNull()) m_bagName = PropertyName(m_name.Get());
}

bool PropertyFilter::Qualifies(IDovraRange* range) const
{
    if (m_name.IsNull()) return true;
    Variant property;
    if (range->get_Property(m_name.Get(), &property) != S_OK) return false;
    return IsMissing(m_value.Get()) || VariantsEqual(m_value.Get(), property.Get());
}

bool PropertyFilter::Qualifies(const CDovraRange& own) const
{
    if (m_name.IsNull()) return true;
    return own.InspectProperty(m_bagName, [&](const VARIANT* property) {
        return property && (IsMissing(m_value.Get()) || VariantsEqual(m_value.Get(), *property));
    });
}
