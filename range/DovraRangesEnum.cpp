// Placeholder until this concern is built.
#include "range/DovraRanges.h"
STDMETHODIMP CDovraRanges::get_EnumRanges(VARIANT, VARIANT, IUnknown**) { return E_NOTIMPL; }
