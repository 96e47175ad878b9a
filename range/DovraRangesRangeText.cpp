// Placeholder until this concern is built.
#include "range/DovraRanges.h"
STDMETHODIMP CDovraRanges::get_RangeText(LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::get_RangeOriginText(LONG, BSTR*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::ReplaceText4Range(LONG, BSTR) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::ReplaceOriginText4Range(LONG, BSTR) { return E_NOTIMPL; }
