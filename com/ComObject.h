#pragma once
// The IUnknown half of every server object, written once.
//
// A class T states its interfaces once:
//     using Interfaces = InterfaceMap<IDovraRange, IDovraPropertyBag, IDispatch>;
// The first is the most derived; all of them share that one interface table.
// ComObject<T> is the plain object; AggregatedObject<T> is the inner object of an
// aggregate, whose interfaces pass IUnknown calls to the outer object.

#include <windows.h>
#include <unknwn.h>
#include <atomic>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "com/Module.h"

template <class Primary, class... Others>
struct InterfaceMap {
    using PrimaryInterface = Primary;

    static bool Answers(REFIID iid) noexcept
    {
        return InlineIsEqualGUID(iid, __uuidof(Primary)) ||
               (InlineIsEqualGUID(iid, __uuidof(Others)) || ...);
    }

    // The pointer that every answered interface (IUnknown included) shares.
    template <class T>
    static Primary* Table(T* object) noexcept { return static_cast<Primary*>(object); }
};

template <class T>
using PrimaryOf = typename T::Interfaces::PrimaryInterface;

// Whether T has a final construction step: HRESULT FinalConstruct() noexcept,
// where an object can still refuse to be made. A class needs one only when it
// has something to refuse for.
template <class T, class = void>
struct HasFinalConstruct : std::false_type {};
template <class T>
struct HasFinalConstruct<T, std::void_t<decltype(std::declval<T&>().FinalConstruct())>> : std::true_type {};

// Runs the final construction step of part, a T, when T has one; on failure
// destroys whole, the object that part is of.
template <class T, class Whole>
HRESULT FinishConstruction(T* part, Whole* whole) noexcept
{
    if constexpr (HasFinalConstruct<T>::value) {
        HRESULT hr = part->FinalConstruct();
        if (FAILED(hr)) delete whole;
        return hr;
    } else {
        (void)part;
        (void)whole;
        return S_OK;
    }
}

template <class T>
class ComObject final : public T {
public:
    template <class... Args>
    explicit ComObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
        ServerModule::Instance().Lock();
        // Kept for PlainObjectOf: written once, by the first object made.
        if (!s_table.load(std::memory_order_relaxed)) s_table.store(TableOf(this), std::memory_order_relaxed);
    }
    ~ComObject() { ServerModule::Instance().Unlock(); }

    // A new object holding no reference yet; the caller's QueryInterface takes the first.
    static HRESULT CreateObject(ComObject** out) noexcept
    {
        *out = nullptr;
        auto* object = new (std::nothrow) ComObject();
        if (!object) return E_OUTOFMEMORY;
        HRESULT hr = FinishConstruction(static_cast<T*>(object), object);
        if (SUCCEEDED(hr)) *out = object;
        return hr;
    }

    // Creates the object and asks it for iid; the object is destroyed on failure.
    static HRESULT CreateInstance(REFIID iid, void** out) noexcept
    {
        ComObject* object;
        HRESULT hr = CreateObject(&object);
        if (FAILED(hr)) return hr;
        object->AddRef();
        hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown) || T::Interfaces::Answers(iid)) {
            *out = T::Interfaces::Table(static_cast<T*>(this));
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
        if (left == 0) delete this;
        return left;
    }

    // A snapshot; only meaningful while no other thread can reach the object.
    ULONG References() const noexcept { return m_refs.load(std::memory_order_acquire); }

    // The interface table of every plain T, or null while none has been
    // made (then no pointer can be one). An object reaches another thread
    // only through a call that orders this store before it.
    static const void* PlainTable() noexcept { return s_table.load(std::memory_order_relaxed); }
    // The first word of an interface pointer: its table.
    static const void* TableOf(const void* object) noexcept
    {
        const void* table;
        std::memcpy(&table, object, sizeof table);
        return table;
    }

private:
    static const void* TableOf(ComObject* object) noexcept
    {
        return TableOf(static_cast<const void*>(T::Interfaces::Table(static_cast<T*>(object))));
    }

    std::atomic<ULONG> m_refs{0};
    static inline std::atomic<const void*> s_table{nullptr};
};

// T as the inner part of an aggregate: its IUnknown goes to the outer object.
template <class T>
class ContainedObject final : public T {
public:
    explicit ContainedObject(IUnknown* outer) noexcept : m_outer(outer) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return m_outer->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return m_outer->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return m_outer->Release(); }

private:
    IUnknown* m_outer;
};

template <class T>
class AggregatedObject final : public IUnknown {
public:
    explicit AggregatedObject(IUnknown* outer) : m_contained(outer) { ServerModule::Instance().Lock(); }
    ~AggregatedObject() { ServerModule::Instance().Unlock(); }

    // Hands the outer object the inner IUnknown (one reference) through out.
    static HRESULT CreateInstance(IUnknown* outer, void** out) noexcept
    {
        *out = nullptr;
        auto* object = new (std::nothrow) AggregatedObject(outer);
        if (!object) return E_OUTOFMEMORY;
        HRESULT hr = FinishConstruction(static_cast<T*>(&object->m_contained), object);
        if (FAILED(hr)) return hr;
        object->AddRef();
        *out = static_cast<IUnknown*>(object);
        return S_OK;
    }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (InlineIsEqualGUID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        if (T::Interfaces::Answers(iid)) {
            auto* table = T::Interfaces::Table(static_cast<T*>(&m_contained));
            table->AddRef();  // reaches the outer object
            *out = table;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override
    {
        ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> m_refs{0};
    ContainedObject<T> m_contained;
};

// The object behind p when it is a plain ComObject<T> of this module, or null
// (a host's object, an aggregated one). It is recognised by its interface
// table, the first word of every interface pointer, without calling it. Inline
// and without a guard: the walks ask this once per range. Every interface of
// T shares the one table at the object's interface pointer.
template <class T, class I>
inline T* PlainObjectOf(I* p) noexcept
{
    if (!p) return nullptr;
    const void* plain = ComObject<T>::PlainTable();
    if (!plain || ComObject<T>::TableOf(p) != plain) return nullptr;
    return static_cast<T*>(p);
}

// What a class object's CreateInstance does for class T: the plain object, or
// with an outer object the aggregated form (which must be asked for IUnknown).
template <class T>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!outer) return ComObject<T>::CreateInstance(iid, out);
    if (!InlineIsEqualGUID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return AggregatedObject<T>::CreateInstance(outer, out);
}
