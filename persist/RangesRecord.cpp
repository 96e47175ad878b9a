// Placeholder until this concern is built.
#include "range/DovraRanges.h"
STDMETHODIMP CDovraRanges::Load(IUnknown*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::Save(IUnknown*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::Load2(IUnknown*, LONG) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::Save2(IUnknown*, LONG) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::get_Data(VARIANT*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRanges::put_Data(VARIANT) { return E_NOTIMPL; }
