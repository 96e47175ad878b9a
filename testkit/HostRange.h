#pragma once
// The common part of a host's own IDovraRange, as tests and benchmarks write
// one to stand in a collection: its identity, its reference count and the
// members a host range need not support. A derived class brings its positions
// and whatever else it does for real. No gtest here: bench/ uses it too.

#include <windows.h>
#include <oleauto.h>

#include "DvrRange.h"
#include "testkit/HostUnknown.h"

class HostRangeBase : public HostUnknown<IDovraRange, IDispatch, IDovraPropertyBag> {
public:
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP get_PropCount(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_PropName(LONG, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP get_Property(BSTR, VARIANT*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Property(BSTR, VARIANT) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteProperty(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP DeleteAll() override { return E_NOTIMPL; }
    STDMETHODIMP Load(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IUnknown*) override { return E_NOTIMPL; }

protected:
    explicit HostRangeBase(ULONG initialRefs = 1) : HostUnknown(initialRefs) {}
};
