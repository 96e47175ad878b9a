#pragma once
// Scoped access to a SAFEARRAY's data: locked on construction, unlocked on
// destruction. Also an owning SAFEARRAY holder for arrays under construction.

#include <windows.h>
#include <oleauto.h>
#include <utility>

#include "server/HResultError.h"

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

class SafeArray {
public:
    SafeArray() noexcept = default;
    ~SafeArray() { Reset(); }
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    SafeArray(SafeArray&& other) noexcept : m_array(std::exchange(other.m_array, nullptr)) {}

    // A one-dimensional vector with lower bound 0; raises failureCode.
    static SafeArray Vector(VARTYPE elementType, ULONG count, HRESULT failureCode)
    {
        SafeArray a;
        a.m_array = SafeArrayCreateVector(elementType, 0, count);
        if (!a.m_array) Raise(failureCode);
        return a;
    }

    void Reset() noexcept { if (SAFEARRAY* a = std::exchange(m_array, nullptr)) SafeArrayDestroy(a); }
    SAFEARRAY* Detach() noexcept { return std::exchange(m_array, nullptr); }
    SAFEARRAY* Get() const noexcept { return m_array; }

private:
    SAFEARRAY* m_array = nullptr;
};
