#include "range/PBag.h"

#include <objidl.h>

#include <cmath>

#include "com/ComPtr.h"
#include "com/HResultError.h"

namespace {

HRESULT ChangeType(const VARIANT& in, VARTYPE to, Variant& out) noexcept
{
    out.Clear();
    return VariantChangeType(&out.Get(), const_cast<VARIANT*>(&in), 0, to);
}

template <VARTYPE Target, class Unsigned, class Signed>
HRESULT FoldUnsigned(Unsigned value, HRESULT(STDAPICALLTYPE* convert)(Unsigned, Signed*), Variant& out) noexcept
{
    Signed folded;
    HRESULT hr = convert(value, &folded);
    if (FAILED(hr)) return hr;
    out.Clear();
    V_VT(&out) = Target;
    if constexpr (Target == VT_I4)
        V_I4(&out) = folded;
    else
        V_I2(&out) = folded;
    return S_OK;
}

}  // namespace

HRESULT NormaliseValue(const VARIANT& in, Variant& out) noexcept
{
    Variant plain;
    HRESULT hr = S_OK;
    VARTYPE type = V_VT(&in);
    if (type & VT_BYREF) {
        VARTYPE target = type & ~VT_BYREF;
        if (target == VT_VARIANT) {
            if (!V_VARIANTREF(&in)) return E_INVALIDARG;
            hr = VariantCopy(&plain, V_VARIANTREF(&in));
        } else {
            hr = ChangeType(in, target, plain);
        }
    } else {
        hr = VariantCopy(&plain, const_cast<VARIANT*>(&in));
    }
    if (FAILED(hr)) return hr;

    // Unsigned values go through the scalar conversions: some platforms'
    // VariantChangeType wraps a value above the signed range instead of
    // reporting the overflow.
    switch (plain.Type()) {
    case VT_UI4: case VT_UINT:
        return FoldUnsigned<VT_I4>(V_UI4(&plain), &VarI4FromUI4, out);
    case VT_UI2:
        return FoldUnsigned<VT_I2>(V_UI2(&plain), &VarI2FromUI2, out);
    case VT_R4: case VT_R8:
        // The conversion reports no overflow for a NaN (it gives INT_MAX): a
        // value that is not finite is refused here, like one out of range.
        if (!std::isfinite(plain.Type() == VT_R4 ? V_R4(&plain) : V_R8(&plain))) return DISP_E_OVERFLOW;
        return ChangeType(plain.Get(), VT_I4, out);
    case VT_INT:
        return ChangeType(plain.Get(), VT_I4, out);
    case VT_I1: case VT_UI1:
        return ChangeType(plain.Get(), VT_I2, out);
    default:
        out = std::move(plain);
        return S_OK;
    }
}

bool IsAcceptedValue(const VARIANT& value) noexcept
{
    switch (V_VT(&value)) {
    case VT_EMPTY: case VT_I2: case VT_I4: case VT_BSTR: case VT_ERROR: case VT_BOOL:
    case VT_ARRAY | VT_I2: case VT_ARRAY | VT_BSTR: case VT_ARRAY | VT_UI1: case VT_ARRAY | VT_UI2:
        return true;
    case VT_UNKNOWN: {
        if (!V_UNKNOWN(&value)) return false;
        ComPtr<IStream> stream;
        return SUCCEEDED(V_UNKNOWN(&value)->QueryInterface(IID_IStream, stream.ReceiveVoid())) && stream;
    }
    default:
        return false;
    }
}

std::wstring PropertyName(BSTR name)
{
    if (!name) return std::wstring();
    const OLECHAR* begin = name;
    const OLECHAR* end = name;
    const OLECHAR* limit = name + SysStringLen(name);
    while (end != limit && *end) ++end;
    return std::wstring(begin, end);
}

Variant MissingValue() noexcept
{
    Variant missing;
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    return missing;
}

CProperty::CProperty(std::wstring name, const VARIANT& value) : m_name(std::move(name)) { SetValue(value); }

void CProperty::SetValue(const VARIANT& value)
{
    Variant normalised;
    RaiseIfFailed(NormaliseValue(value, normalised));
    if (!IsAcceptedValue(normalised.Get())) Raise(E_INVALIDARG);
    m_value = std::move(normalised);
}

Bstr CProperty::TakeString() noexcept
{
    if (m_value.Type() != VT_BSTR) return Bstr();
    Bstr taken = Bstr::Attach(V_BSTR(&m_value.Get()));
    V_VT(&m_value.Get()) = VT_EMPTY;
    return taken;
}

// Names compare unit for unit as stored: a name put in memory is found again by
// the same name, whatever the ANSI code page could hold of it.
int CPBag::Find(const std::wstring& name) const noexcept
{
    if (!m_items) return -1;
    for (size_t i = 0; i < m_items->size(); ++i)
        if ((*m_items)[i].Name() == name) return static_cast<int>(i);
    return -1;
}

// The value is made whole before the list is touched, and a value it replaces
// is released only once the list is whole again: building a value asks a
// host's object for its stream, and releasing one may call back into the
// owner, which must never find the list in the middle of a change.
void CPBag::Put(BSTR name, const VARIANT& value)
{
    Variant normalised;
    if (FAILED(NormaliseValue(value, normalised)) || !IsAcceptedValue(normalised.Get())) Raise(E_INVALIDARG);
    std::wstring key = PropertyName(name);
    int index = Find(key);
    if (index < 0) {
        CProperty property;
        property.SetName(std::move(key));
        property.AdoptValue(std::move(normalised));
        Items().push_back(std::move(property));
    } else {
        Variant replaced = (*m_items)[static_cast<size_t>(index)].ExchangeValue(std::move(normalised));
    }
}

bool CPBag::HoldsObjects() const noexcept
{
    if (m_items)
        for (const CProperty& property : *m_items)
            if (V_VT(&property.Value()) == VT_UNKNOWN) return true;
    return false;
}

HRESULT CPBag::Get(BSTR name, VARIANT* out) const
{
    Variant result = MissingValue();
    int index = Find(PropertyName(name));
    if (index >= 0) result = Variant::CopyOf((*m_items)[static_cast<size_t>(index)].Value());
    result.DetachTo(out);
    return index >= 0 ? S_OK : S_FALSE;
}

HRESULT CPBag::Delete(BSTR name)
{
    int index = Find(PropertyName(name));
    if (index < 0) return S_FALSE;
    RemoveAt(index);
    return S_OK;
}
