#pragma once
// Owning BSTR. Null is a valid value of length 0, distinct from the empty string.

#include <windows.h>
#include <oleauto.h>
#include <cstring>
#include <utility>

#include "com/HResultError.h"

// Length in code units; a null string counts as 0. Read from the string's
// four-byte length prefix (its byte count) as SysStringLen reads it, without
// the call out of the module that the record codecs would make per string.
inline UINT BstrLength(BSTR s) noexcept
{
    if (!s) return 0;
    UINT bytes;
    memcpy(&bytes, reinterpret_cast<const BYTE*>(s) - sizeof(bytes), sizeof(bytes));
    return bytes / sizeof(OLECHAR);
}

class Bstr {
public:
    Bstr() noexcept = default;
    ~Bstr() { Reset(); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& other) noexcept : m_s(std::exchange(other.m_s, nullptr)) {}
    Bstr& operator=(Bstr&& other) noexcept { std::swap(m_s, other.m_s); return *this; }

    static Bstr Attach(BSTR s) noexcept { Bstr b; b.m_s = s; return b; }

    // Copies length code units; raises E_OUTOFMEMORY. A null source with
    // length 0 gives the empty string.
    static Bstr FromUnits(const OLECHAR* units, UINT length)
    {
        Bstr b;
        b.m_s = SysAllocStringLen(units, length);
        if (!b.m_s) Raise(E_OUTOFMEMORY);
        return b;
    }
    static Bstr FromText(const OLECHAR* text) { return FromUnits(text, text ? lstrlenW(text) : 0); }
    // Full-length copy that keeps null as null.
    static Bstr Copy(BSTR s) { return s ? FromUnits(s, SysStringLen(s)) : Bstr(); }
    // A string of length code units whose content the caller fills in.
    static Bstr Uninitialised(UINT length) { return FromUnits(nullptr, length); }

    void Reset() noexcept { if (BSTR s = std::exchange(m_s, nullptr)) SysFreeString(s); }
    BSTR Detach() noexcept { return std::exchange(m_s, nullptr); }
    BSTR* Receive() noexcept { Reset(); return &m_s; }

    BSTR Get() const noexcept { return m_s; }
    bool IsNull() const noexcept { return m_s == nullptr; }
    UINT Length() const noexcept { return BstrLength(m_s); }
    OLECHAR* Data() noexcept { return m_s; }

private:
    BSTR m_s = nullptr;
};

// Same length and the same code units; a null string equals only another null string.
inline bool SameUnits(BSTR a, BSTR b) noexcept
{
    if (!a || !b) return a == b;
    UINT n = SysStringLen(a);
    return n == SysStringLen(b) && memcmp(a, b, n * sizeof(OLECHAR)) == 0;
}
