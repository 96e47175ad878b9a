#pragma once
// Equality of a searched value and a property's value, as EnumRanges filters
// by it: no conversion between types, and a type it cannot compare is refused.

#include <windows.h>
#include <oaidl.h>

// False when the types differ. For equal types of a kind it cannot compare
// (VT_VARIANT, VT_I8, VT_UI8, arrays, references, ...) raises E_INVALIDARG.
bool VariantsEqual(const VARIANT& left, const VARIANT& right);
