// Placeholder until this concern is built.
#include "range/DovraRanges.h"
STDMETHODIMP CDovraRanges::InsertString(LONG, BSTR) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::RemoveString(LONG, LONG) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::InsertOriginString(LONG, BSTR) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::RemoveOriginString(LONG, LONG) { return E_NOTIMPL; }
