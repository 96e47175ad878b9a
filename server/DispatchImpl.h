/*
 * Lets late-bound callers reach a dual interface's methods. GetIDsOfNames turns a name into a
 * DISPID, and Invoke has the type information call the matching method on this object. Both take
 * that information from TypeInfoCache by the interface's uuid and the caller's locale, and return
 * the cache's error if it fails.
 */
#pragma once
// IDispatch served from the registered type library's information for the
// object's most derived interface, Interface.

#include <windows.h>
#include <oaidl.h>

#include "server/ComPtr.h"
#include "server/TypeInfoCache.h"

template <class Interface>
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
        return TypeInfoCache::Get(__uuidof(Interface), lcid, info);
    }

    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override
    {
        ComPtr<ITypeInfo> info;
        HRESULT hr = TypeInfoCache::Get(__uuidof(Interface), lcid, info.Receive());
        if (FAILED(hr)) return hr;
        // A shortcut for a lone name; a miss, or a member name followed by parameter names, goes
        // to the type information.
        if (count == 1 && names && ids && TypeInfoCache::FindExactName(__uuidof(Interface), names[0], ids))
            return S_OK;
        return info->GetIDsOfNames(names, count, ids);
    }

    STDMETHODIMP Invoke(DISPID id, REFIID, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                        EXCEPINFO* exception, UINT* argError) override
    {
        ComPtr<ITypeInfo> info;
        HRESULT hr = TypeInfoCache::Get(__uuidof(Interface), lcid, info.Receive());
        if (FAILED(hr)) return hr;
        EXCEPINFO local{};
        // Gives MemberResult an scode to read even when the caller passed no EXCEPINFO.
        EXCEPINFO& filled = exception ? *exception : local;
        // The cast matters: the type information calls through the vtable of exactly this
        // interface.
        hr = info->Invoke(static_cast<Interface*>(this), id, flags, params, result, &filled, argError);
        return MemberResult(hr, filled);
    }

private:
    // The server sets no error information, so an exception reported by the
    // type information only wraps the member's own HRESULT: hand that back.
    static HRESULT MemberResult(HRESULT hr, EXCEPINFO& info) noexcept
    {
        // A member that returned E_POINTER arrives here as DISP_E_EXCEPTION with that scode, and
        // the host gets E_POINTER.
        if (hr != DISP_E_EXCEPTION || info.bstrDescription || info.pfnDeferredFillIn || SUCCEEDED(info.scode))
            return hr;
        HRESULT member = info.scode;
        // Freed here because the caller, no longer told of an exception, would not look for
        // strings to free.
        SysFreeString(info.bstrSource);
        SysFreeString(info.bstrHelpFile);
        info = EXCEPINFO{};
        return member;
    }
};
