#include "com/ObjectLock.h"

#include <synchapi.h>

void ObjectLock::WaitForRelease() noexcept
{
    for (int spin = 0; spin < 200; ++spin) {
        YieldProcessor();
        LONG expected = kFree;
        if (m_state.load(std::memory_order_relaxed) == kFree &&
            m_state.compare_exchange_weak(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            return;
    }
    // From here the lock is taken as "held with waiters": the holder that
    // finds it so wakes one waiter on release.
    while (m_state.exchange(kHeldWithWaiters, std::memory_order_acquire) != kFree) {
        LONG held = kHeldWithWaiters;
        WaitOnAddress(&m_state, &held, sizeof held, INFINITE);
    }
}

void ObjectLock::Wake() noexcept
{
    WakeByAddressSingle(&m_state);
}
