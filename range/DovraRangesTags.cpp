// Placeholder until this concern is built.
#include "range/DovraRanges.h"
STDMETHODIMP CDovraRanges::InsertTag(LONG, VARIANT, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::RemoveTag(LONG) { return E_NOTIMPL; }
