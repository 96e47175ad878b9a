#pragma once
// The IUnknown half of a host's own object, as the suites and the benchmarks
// write one to stand in for a host: its identity, the interfaces it answers,
// its reference count and, unless it lives on the caller's stack, its
// deletion at the last release. Written apart from the server's ComObject on
// purpose: what stands in for a host does not borrow the code under test.
// No gtest here: bench/ uses it too.
//
//     class HostStream final : public HostUnknown<IStream, ISequentialStream> { ... };
//
// answers IUnknown, IStream and ISequentialStream with the one IStream table.

#include <windows.h>
#include <unknwn.h>
#include <atomic>

enum class HostLifetime {
    Heap,   // deleted on the last release
    Stack,  // counted only: the caller's scope ends it
};

template <class Primary, class... Others>
class HostUnknown : public Primary {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown) || InlineIsEqualGUID(iid, __uuidof(Primary)) ||
            (InlineIsEqualGUID(iid, __uuidof(Others)) || ...)) {
            *out = static_cast<Primary*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return QueryOther(iid, out);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG left = --m_refs;
        OnRelease(left);
        if (left == 0 && m_lifetime == HostLifetime::Heap) delete this;
        return left;
    }

    ULONG References() const { return m_refs; }

protected:
    // Most hosts hand a new object to a ComPtr (1); one given straight to a
    // collection starts at 0 and lives on the collection's reference.
    explicit HostUnknown(ULONG initialRefs = 1, HostLifetime lifetime = HostLifetime::Heap)
        : m_refs(initialRefs), m_lifetime(lifetime)
    {
    }
    virtual ~HostUnknown() = default;

    // Asked for an interface that the list does not name; out is null on entry.
    virtual HRESULT QueryOther(REFIID /*iid*/, void** /*out*/) { return E_NOINTERFACE; }
    // Called on every Release with the count left, before a last one deletes:
    // for objects that record their releases.
    virtual void OnRelease(ULONG /*remaining*/) {}

private:
    std::atomic<ULONG> m_refs;
    HostLifetime m_lifetime;
};
