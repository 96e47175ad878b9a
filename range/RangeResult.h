#pragma once
// Ranges handed back to a host as one VARIANT: a vector of VARIANTs (lower
// bound 0), each a VT_DISPATCH range with a reference of its own, which every
// host can iterate, a script's For Each and a JScript VBArray included. What
// the range query and the range editor return.

#include <vector>

#include "DvrRange.h"
#include "com/ComPtr.h"

// The out-value starts empty, so it stays empty on every failure; a null one
// is refused with E_POINTER.
void RequireResult(VARIANT* out);

// ranges into out, in their order; raises E_OUTOFMEMORY with out untouched.
void GiveRanges(std::vector<ComPtr<IDovraRange>> ranges, VARIANT* out);
