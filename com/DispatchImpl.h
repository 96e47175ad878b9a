#pragma once
// IDispatch served from the information for the object's most derived
// interface, Interface, in the registered type library Library.

#include <windows.h>
#include <oaidl.h>

#include "com/ComPtr.h"
#include "com/TypeInfoCache.h"

template <class Interface, const TypeLibraryRef& Library>
class DispatchImpl : public Interface {
public:
    STDMETHODIMP GetTypeInfoCount(UINT* count) override
    {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }

    STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override
    {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return TypeInfoCache::Get(Library, __uuidof(Interface), lcid, info);
    }

    // The arrays are checked here: the type information reads through them.
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        if (count > 0 && (!names || !ids)) return E_POINTER;
        for (UINT i = 0; i < count; ++i)
            if (!names[i]) return E_POINTER;
        ITypeInfo* info;
        HRESULT hr = TypeInfoCache::Borrow(Library, __uuidof(Interface), lcid, &info);
        if (FAILED(hr)) return hr;
        if (count == 0) return S_OK;  // nothing to look up
        if (count == 1 && TypeInfoCache::FindExactName(__uuidof(Interface), names[0], ids)) return S_OK;
        return info->GetIDsOfNames(names, count, ids);
    }

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        if (!params || (params->cArgs && !params->rgvarg) || (params->cNamedArgs && !params->rgdispidNamedArgs))
            return E_POINTER;
        ITypeInfo* info;
        HRESULT hr = TypeInfoCache::Borrow(Library, __uuidof(Interface), lcid, &info);
        if (FAILED(hr)) return hr;
        // The caller's EXCEPINFO is out-only: the type information fills one
        // of ours, and the caller's is written only when the result says so.
        EXCEPINFO filled{};
        hr = MemberResult(info->Invoke(static_cast<Interface*>(this), id, flags, params, result, &filled, argError),
                          filled);
        if (hr == DISP_E_EXCEPTION && exception)
            *exception = filled;
        else
            Discard(filled);
        return hr;
    }

private:
    // The server sets no error information, so an exception reported by the
    // type information only wraps the member's own HRESULT: hand that back.
    static HRESULT MemberResult(HRESULT hr, EXCEPINFO& info) noexcept
    {
        if (hr != DISP_E_EXCEPTION || info.bstrDescription || info.pfnDeferredFillIn || SUCCEEDED(info.scode))
            return hr;
        HRESULT member = info.scode;
        Discard(info);
        return member;
    }

    static void Discard(EXCEPINFO& info) noexcept
    {
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrDescription);
        SysFreeString(info.bstrHelpFile);
        info = EXCEPINFO{};
    }
};
