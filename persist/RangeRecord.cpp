// Placeholder until this concern is built.
#include "range/DovraRange.h"
STDMETHODIMP CDovraRange::Load(IUnknown*) { return E_NOTIMPL; }
STDMETHODIMP CDovraRange::Save(IUnknown*) { return E_NOTIMPL; }
