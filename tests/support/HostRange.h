#pragma once
// The common part of a host's own IDovraRange, as tests and benchmarks write
// one to stand in a collection: its identity, its reference count, and the
// members a host range need not support. A derived class brings its positions
// and whatever else it does for real. No gtest here: bench/ uses it too.

#include <windows.h>
#include <oleauto.h>
#include <atomic>

#include "DvrRange.h"

class HostRangeBase : public IDovraRange {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown) || InlineIsEqualGUID(iid, IID_IDispatch) ||
            InlineIsEqualGUID(iid, IID_IDovraPropertyBag) || InlineIsEqualGUID(iid, IID_IDovraRange)) {
            *out = static_cast<IDovraRange*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG left = --m_refs;
        OnRelease(left);
        if (left == 0) delete this;
        return left;
    }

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
    // Most hosts hand the new object to a ComPtr (1); one given straight to a
    // collection starts at 0 and lives on the collection's reference.
    explicit HostRangeBase(ULONG initialRefs = 1) : m_refs(initialRefs) {}
    virtual ~HostRangeBase() = default;

    // Called on every Release with the count left, before a last one deletes:
    // for ranges that record their releases.
    virtual void OnRelease(ULONG /*remaining*/) {}

    ULONG References() const { return m_refs; }

private:
    std::atomic<ULONG> m_refs;
};
