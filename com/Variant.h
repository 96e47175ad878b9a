#pragma once
// Owning VARIANT: cleared on destruction, deep-copied on copy.

#include <windows.h>
#include <oleauto.h>
#include <utility>

#include "com/HResultError.h"

// An empty value is made and dropped without calling the platform: made as
// VariantInit makes it under Wine (every byte zero, so VT_EMPTY), and
// VariantClear of an empty value changes nothing. Loading a range moves
// several values, each an out-of-module call pair otherwise.
class Variant {
public:
    Variant() noexcept { MakeEmpty(m_v); }
    ~Variant() { Clear(); }
    Variant(const Variant& other) : Variant() { RaiseIfFailed(VariantCopy(&m_v, const_cast<VARIANT*>(&other.m_v))); }
    Variant(Variant&& other) noexcept : Variant() { Swap(other); }
    Variant& operator=(Variant other) noexcept { Swap(other); return *this; }

    // A deep copy of a foreign VARIANT; raises the platform's failure.
    static Variant CopyOf(const VARIANT& v)
    {
        Variant r;
        RaiseIfFailed(VariantCopy(&r.m_v, const_cast<VARIANT*>(&v)));
        return r;
    }
    // Takes over the content of v, leaving v empty.
    static Variant Take(VARIANT& v) noexcept
    {
        Variant r;
        r.m_v = v;
        MakeEmpty(v);
        return r;
    }

    void Swap(Variant& other) noexcept { std::swap(m_v, other.m_v); }
    void Clear() noexcept
    {
        if (V_VT(&m_v) != VT_EMPTY) VariantClear(&m_v);
    }

    // Moves the value into a caller's out-argument without clearing what it held.
    void DetachTo(VARIANT* out) noexcept { *out = m_v; MakeEmpty(m_v); }

    VARTYPE Type() const noexcept { return V_VT(&m_v); }
    VARIANT& Get() noexcept { return m_v; }
    const VARIANT& Get() const noexcept { return m_v; }
    VARIANT* operator&() noexcept { return &m_v; }

private:
    static void MakeEmpty(VARIANT& v) noexcept { v = VARIANT{}; }

    VARIANT m_v;
};
