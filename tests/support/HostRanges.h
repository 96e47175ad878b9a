#pragma once
// A host's own collection for the suites that read or write a second
// collection through its interface. No gtest here.

#include <windows.h>
#include <oleauto.h>
#include <functional>
#include <string>

#include "DvrRange.h"
#include "testkit/HostUnknown.h"

// A host's own collection: forwards every call to a real one, except that one
// chosen member, from its n-th call on, answers a chosen result without doing
// anything (S_OK then means "success, but no object given").
// It lives on the test's stack; the reference count only has to balance.
class HostRanges final : public HostUnknown<IDovraRanges, IDispatch, IDovraPropertyBag> {
public:
    explicit HostRanges(IDovraRanges* inner) : HostUnknown(0, HostLifetime::Stack), m_inner(inner) {}

    // Runs before every call is forwarded, with the member's name: a host
    // calling back into the server.
    std::function<void(const std::string& member)> beforeCall;

    void FailOn(const char* member, HRESULT result, int callsFirst = 0)
    {
        m_failing = member;
        m_result = result;
        m_callsFirst = callsFirst;
    }

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

private:
    template <class Member>
    auto Forward(const char* member, Member method)
    {
        return [this, member, method](auto... args) -> HRESULT {
            if (beforeCall) beforeCall(member);
            if (m_failing == member && m_callsFirst-- <= 0) return m_result;
            return (m_inner->*method)(args...);
        };
    }

public:
    // Every member of IDovraRanges, forwarded.
#define FORWARD(member, params, args) \
    STDMETHODIMP member params override { return Forward(#member, &IDovraRanges::member) args; }
    FORWARD(get_PropCount, (LONG* p), (p))
    FORWARD(get_PropName, (LONG i, BSTR* p), (i, p))
    FORWARD(get_Property, (BSTR n, VARIANT* p), (n, p))
    FORWARD(put_Property, (BSTR n, VARIANT v), (n, v))
    FORWARD(DeleteProperty, (BSTR n), (n))
    FORWARD(DeleteAll, (), ())
    FORWARD(get_Count, (LONG* p), (p))
    FORWARD(get_item, (LONG i, IDovraRange** p), (i, p))
    FORWARD(put_item, (LONG i, IDovraRange* r), (i, r))
    FORWARD(AddRange, (LONG i, IDovraRange** p), (i, p))
    FORWARD(RemoveRange, (LONG i), (i))
    FORWARD(RemoveAllRanges, (), ())
    FORWARD(get_Text, (BSTR* p), (p))
    FORWARD(put_Text, (BSTR t), (t))
    FORWARD(get_OriginText, (BSTR* p), (p))
    FORWARD(put_OriginText, (BSTR t), (t))
    FORWARD(InsertString, (LONG p, BSTR s), (p, s))
    FORWARD(RemoveString, (LONG p, LONG l), (p, l))
    FORWARD(InsertTag, (LONG p, VARIANT v, BSTR* t), (p, v, t))
    FORWARD(RemoveTag, (LONG p), (p))
    FORWARD(Load, (IUnknown* s), (s))
    FORWARD(Save, (IUnknown* s), (s))
    FORWARD(get_EnumRanges, (VARIANT n, VARIANT v, IUnknown** p), (n, v, p))
    FORWARD(InsertOriginString, (LONG p, BSTR s), (p, s))
    FORWARD(RemoveOriginString, (LONG p, LONG l), (p, l))
    FORWARD(Concatenate, (IDovraRanges* r), (r))
    FORWARD(ExtractRanges, (IDovraRange* d, IDovraRanges* r), (d, r))
    FORWARD(Clear, (), ())
#undef FORWARD

private:
    IDovraRanges* m_inner;
    std::string m_failing;
    HRESULT m_result = S_OK;
    int m_callsFirst = 0;
};
