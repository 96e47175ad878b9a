#pragma once
// Scoped access to a SAFEARRAY's data: locked on construction, unlocked on
// destruction. Also an owning SAFEARRAY holder for arrays under construction.

#include <windows.h>
#include <oleauto.h>
#include <utility>

#include "com/HResultError.h"

class SafeArrayData {
public:
    // Raises failureCode when the data cannot be reached.
    SafeArrayData(SAFEARRAY* array, HRESULT failureCode) : m_array(array)
    {
        if (!array || FAILED(SafeArrayAccessData(array, &m_data))) Raise(failureCode);
    }
    ~SafeArrayData() { SafeArrayUnaccessData(m_array); }
    SafeArrayData(const SafeArrayData&) = delete;
    SafeArrayData& operator=(const SafeArrayData&) = delete;

    template <class T = void>
    T* Data() const noexcept { return static_cast<T*>(m_data); }

private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
};

// Whether the platform can make a vector of count elements of elementSize
// bytes. It works the size out in 32 bits, its own header included: measured
// under Wine, 2^31 two-byte elements (and 2^32 - 16 bytes with the header)
// wrap to a block of a few bytes that still claims every element.
constexpr ULONGLONG kVectorHeaderAllowance = 4096;
constexpr bool VectorFits(ULONG count, ULONG elementSize) noexcept
{
    return ULONGLONG{count} * elementSize <= ULONGLONG{0xFFFFFFFF} - kVectorHeaderAllowance;
}

class SafeArray {
public:
    SafeArray() noexcept = default;
    ~SafeArray() { Reset(); }
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    SafeArray(SafeArray&& other) noexcept : m_array(std::exchange(other.m_array, nullptr)) {}

    // A one-dimensional vector with lower bound 0; raises failureCode, also
    // for a size the platform cannot work out (see VectorFits).
    static SafeArray Vector(VARTYPE elementType, ULONG count, HRESULT failureCode)
    {
        if (!VectorFits(count, ElementSize(elementType))) Raise(failureCode);
        SafeArray a;
        a.m_array = SafeArrayCreateVector(elementType, 0, count);
        if (!a.m_array) Raise(failureCode);
        return a;
    }

    // Bytes per element; 8, the largest scalar, for any other type.
    static constexpr ULONG ElementSize(VARTYPE elementType) noexcept
    {
        switch (elementType) {
        case VT_I1: case VT_UI1: return 1;
        case VT_I2: case VT_UI2: case VT_BOOL: return 2;
        case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
        case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: return sizeof(void*);
        case VT_VARIANT: return sizeof(VARIANT);
        default: return 8;
        }
    }

    void Reset() noexcept { if (SAFEARRAY* a = std::exchange(m_array, nullptr)) SafeArrayDestroy(a); }
    SAFEARRAY* Detach() noexcept { return std::exchange(m_array, nullptr); }
    SAFEARRAY* Get() const noexcept { return m_array; }

private:
    SAFEARRAY* m_array = nullptr;
};
