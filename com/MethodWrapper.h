#pragma once
// The one wrapper every interface member runs inside:
//   argument checks -> the object's lock -> work -> HRESULT.
// The module's state (its instance handle, lock count and end steps) is one
// process-wide object that members reach directly, so no per-thread state is
// entered on the way in: that cost two thread-local calls per member and
// nothing ever read it.
// A raised HResultError returns its code; any other failure returns E_FAIL.
// The work returns void (meaning S_OK) or an HRESULT of its own.

#include <windows.h>
#include <type_traits>
#include <utility>

#include "com/CSLock.h"
#include "com/HResultError.h"

namespace detail {

template <class Work>
HRESULT RunWork(Work& work)
{
    if constexpr (std::is_void_v<decltype(work())>) {
        work();
        return S_OK;
    } else {
        return work();
    }
}

template <class Body>
HRESULT AtTheEdge(Body&& body) noexcept
{
    try {
        return body();
    } catch (const HResultError& error) {
        return error.Result();
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace detail

template <class Object, class Checks, class Work>
HRESULT Method(Object& self, Checks&& checks, Work&& work) noexcept
{
    return detail::AtTheEdge([&]() -> HRESULT {
        checks();
        CSLock<Object> lock(self);
        return detail::RunWork(work);
    });
}

template <class Object, class Work>
HRESULT Method(Object& self, Work&& work) noexcept
{
    return Method(self, [] {}, std::forward<Work>(work));
}

// For the server's own calls into another of its objects from inside a member
// (with its arguments already checked): that object's
// lock for the work, with the wrapper's results.
template <class Object, class Work>
HRESULT LockedCall(Object& object, Work&& work) noexcept
{
    return detail::AtTheEdge([&]() -> HRESULT {
        CSLock<Object> lock(object);
        return detail::RunWork(work);
    });
}

// For members that must let go of the object's lock before they finish:
// locked() runs under the lock and returns a value; finish(value) runs after
// the lock is released and returns void (S_OK) or an HRESULT.
template <class Object, class Checks, class Locked, class Finish>
HRESULT MethodReleasingLock(Object& self, Checks&& checks, Locked&& locked, Finish&& finish) noexcept
{
    return detail::AtTheEdge([&]() -> HRESULT {
        checks();
        auto result = [&] {
            CSLock<Object> lock(self);
            return locked();
        }();
        auto rest = [&] { return finish(std::move(result)); };
        return detail::RunWork(rest);
    });
}

// For members that touch no state of the object: no lock.
template <class Checks, class Work>
HRESULT UnlockedMethod(Checks&& checks, Work&& work) noexcept
{
    return detail::AtTheEdge([&]() -> HRESULT {
        checks();
        return detail::RunWork(work);
    });
}
