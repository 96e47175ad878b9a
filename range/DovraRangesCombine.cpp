// Placeholder until this concern is built.
#include "range/DovraRanges.h"
STDMETHODIMP CDovraRanges::Concatenate(IDovraRanges*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::ExtractRanges(IDovraRange*, IDovraRanges*) { return E_NOTIMPL; }
