/*
 * Compares two variants by type tag first, then by the stored value, with no coercion: a VT_I2 of
 * 5 and a VT_I4 of 5 are unequal. Types of the same width share one comparison.
 */
#include "range/VariantEquality.h"

#include <oleauto.h>
#include <cstring>

#include "com/HResultError.h"

namespace {

// Byte for byte: case-sensitive, no locale; a null string is the empty one.
bool SameBytes(BSTR left, BSTR right) noexcept
{
    UINT length = SysStringByteLen(left);
    return length == SysStringByteLen(right) && (length == 0 || std::memcmp(left, right, length) == 0);
}

}  // namespace

bool VariantsEqual(const VARIANT& left, const VARIANT& right)
{
    if (V_VT(&left) != V_VT(&right)) return false;
    switch (V_VT(&left)) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
        // Equal tags make the unsigned read enough: two values are equal exactly when their bits
        // are.
        return V_UI2(&left) == V_UI2(&right);
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
        return V_UI4(&left) == V_UI4(&right);
    case VT_I1:
    case VT_UI1:
        return V_UI1(&left) == V_UI1(&right);
    case VT_R4:
        // Floating-point rules apply: 0.0 equals -0.0, and a NaN equals nothing, itself included.
        return V_R4(&left) == V_R4(&right);
    case VT_R8:
    case VT_DATE:
        return V_R8(&left) == V_R8(&right);
    case VT_CY:
        return V_CY(&left).int64 == V_CY(&right).int64;
    case VT_BSTR:
        return SameBytes(V_BSTR(&left), V_BSTR(&right));
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return V_UNKNOWN(&left) == V_UNKNOWN(&right);
    case VT_DECIMAL:
        // The scale counts too, so 1.0 and 1.00 differ.
        return std::memcmp(&V_DECIMAL(&left), &V_DECIMAL(&right), sizeof(DECIMAL)) == 0;
    default:
        Raise(E_INVALIDARG);
    }
}
