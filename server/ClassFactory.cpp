/*
 * A class object that makes instances through the creator function it was given, and keeps the
 * module locked while hosts hold references or ask for a lock through LockServer.
 */
#include "server/ClassFactory.h"

#include <new>

#include "com/ComObject.h"
#include "com/Module.h"

HRESULT CClassFactory::Create(Creator create, IUnknown** out) noexcept
{
    *out = new (std::nothrow) CClassFactory(create);
    return *out ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CClassFactory::QueryInterface(REFIID iid, void** out)
{
    if (!out) return E_POINTER;
    if (InterfaceMap<IClassFactory, IUnknown>::Answers(iid)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CClassFactory::AddRef()
{
    // The test uses the atomic operation's own result, since a second read of the counter could
    // already show another thread's change.
    ULONG now = ++m_refs;
    if (now == 2) ServerModule::Instance().Lock();
    return now;
}

STDMETHODIMP_(ULONG) CClassFactory::Release()
{
    ULONG left = --m_refs;
    if (left == 1) ServerModule::Instance().Unlock();
    if (left == 0) delete this;
    return left;
}

STDMETHODIMP CClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out)
{
    // The creator receives outer unexamined, so accepting or refusing aggregation is its decision.
    return m_create(outer, iid, out);
}

STDMETHODIMP CClassFactory::LockServer(BOOL lock)
{
    if (lock)
        ServerModule::Instance().Lock();
    else
        ServerModule::Instance().Unlock();
    return S_OK;
}
