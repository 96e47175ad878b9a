#pragma once
// Owning interface pointer: one counted reference, released on destruction.

#include <windows.h>
#include <unknwn.h>
#include <utility>

#include "com/HResultError.h"

template <class I>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference on p.
    explicit ComPtr(I* p) noexcept : m_p(p) { if (m_p) m_p->AddRef(); }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.m_p) {}
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr other) noexcept { std::swap(m_p, other.m_p); return *this; }

    // Adopts a reference the caller already owns.
    static ComPtr Attach(I* p) noexcept { ComPtr r; r.m_p = p; return r; }

    void Reset() noexcept { if (I* p = std::exchange(m_p, nullptr)) p->Release(); }
    // Gives up ownership of the reference without releasing it.
    I* Detach() noexcept { return std::exchange(m_p, nullptr); }

    // For out-parameters: releases what is held and hands out the slot.
    I** Receive() noexcept { Reset(); return &m_p; }
    void** ReceiveVoid() noexcept { return reinterpret_cast<void**>(Receive()); }

    I* Get() const noexcept { return m_p; }
    I* operator->() const noexcept { return m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

    // Hands a new reference to an out-argument.
    void CopyTo(I** out) const noexcept { *out = m_p; if (m_p) m_p->AddRef(); }

    // QueryInterface into another smart pointer; returns the platform's result.
    template <class J>
    HRESULT As(ComPtr<J>& out) const noexcept
    {
        if (!m_p) return E_POINTER;
        return m_p->QueryInterface(__uuidof(J), out.ReceiveVoid());
    }

private:
    I* m_p = nullptr;
};

// Asks an object for interface J; raises the failure of QueryInterface.
template <class J, class I>
inline ComPtr<J> QueryRequired(I* p)
{
    ComPtr<J> out;
    RaiseIfFailed(p->QueryInterface(__uuidof(J), out.ReceiveVoid()));
    return out;
}
