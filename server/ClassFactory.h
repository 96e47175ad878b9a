#pragma once
// The class object of one creatable class: IUnknown and IClassFactory.
//
// The object map keeps one reference for the life of the module; that one
// holds no module lock. Any further reference belongs to a host and keeps the
// library loaded: the lock is taken when the count rises from 1 to 2 and given
// back when it falls from 2 to 1.

#include <windows.h>
#include <unknwn.h>
#include <atomic>

class CClassFactory final : public IClassFactory {
public:
    using Creator = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

    // A new class object for create, holding the one reference the map keeps.
    static HRESULT Create(Creator create, IUnknown** out) noexcept;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    STDMETHODIMP LockServer(BOOL lock) override;

private:
    explicit CClassFactory(Creator create) noexcept : m_create(create) {}
    ~CClassFactory() = default;

    std::atomic<ULONG> m_refs{1};
    Creator m_create;
};
