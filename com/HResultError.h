#pragma once
// A failure that carries its HRESULT from deep inside a member to the method
// wrapper at the interface edge, which turns it into the return value.

#include <windows.h>

class HResultError {
public:
    explicit HResultError(HRESULT hr) noexcept : m_hr(hr) {}
    HRESULT Result() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

[[noreturn]] inline void Raise(HRESULT hr) { throw HResultError(hr); }

// Raises failures; passes success codes (S_OK, S_FALSE, ...) back to the caller.
inline HRESULT RaiseIfFailed(HRESULT hr)
{
    if (FAILED(hr)) Raise(hr);
    return hr;
}

// Argument checks that the method wrapper runs before it takes the object's lock.
template <class T>
inline void RequirePointer(T* p)
{
    if (!p) Raise(E_POINTER);
}

// A null out-pointer is refused; otherwise the out-value starts as null so it
// stays null on every failure after this point.
template <class T>
inline void RequireOut(T** pp)
{
    RequirePointer(pp);
    *pp = nullptr;
}
