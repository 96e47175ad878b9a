#pragma once
// Every server object's own lock: re-entrant on the thread that holds it,
// released only by that thread, and nothing to set up or tear down.
//
// Why not a critical section or an SRWLOCK (bench/lock_bench compares them
// under Wine): a critical section without debug information is torn down
// through a Wine server round trip, for which all threads wait on that one
// server, and with the default set-up it costs a heap block; an SRWLOCK with
// an owner and a depth is slower uncontended than a critical section. This
// word costs nothing to set up, is as fast as a critical section
// uncontended, and is cheaper on eight threads taking one lock: it waits
// with WaitOnAddress, which sleeps in the kernel (a futex under Wine) rather
// than in the Wine server.

#include <windows.h>
#include <atomic>
#include <cstdint>

class ObjectLock {
public:
    ObjectLock() noexcept = default;
    ObjectLock(const ObjectLock&) = delete;
    ObjectLock& operator=(const ObjectLock&) = delete;

    void Lock() noexcept
    {
        const DWORD self = GetCurrentThreadId();
        // Only this thread ever stores its own id here, so reading it back
        // means this thread holds the lock.
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        LONG expected = kFree;
        if (!m_state.compare_exchange_strong(expected, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
            WaitForRelease();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    // False, and nothing changes, when the calling thread does not hold it.
    bool Unlock() noexcept
    {
        if (m_owner.load(std::memory_order_relaxed) != GetCurrentThreadId()) return false;
        if (--m_depth != 0) return true;
        m_owner.store(0, std::memory_order_relaxed);
        if (m_state.exchange(kFree, std::memory_order_release) == kHeldWithWaiters) Wake();
        return true;
    }

    // A snapshot: another thread may take or drop the lock right after.
    bool IsFree() const noexcept { return m_state.load(std::memory_order_acquire) == kFree; }

    // Two bytes the lock does not use, for a count of the object's own (a
    // range keeps there how many collections' entries hold it): the object
    // grows by nothing for it.
    std::atomic<uint16_t>& Spare() noexcept { return m_spare; }
    const std::atomic<uint16_t>& Spare() const noexcept { return m_spare; }

    bool HeldByCurrentThread() const noexcept
    {
        return m_owner.load(std::memory_order_relaxed) == GetCurrentThreadId();
    }

private:
    enum : LONG { kFree = 0, kHeld = 1, kHeldWithWaiters = 2 };

    // Spins briefly (most holds are a few hundred nanoseconds), then sleeps
    // on the state word until a release wakes it.
    void WaitForRelease() noexcept;
    void Wake() noexcept;

    std::atomic<LONG> m_state{kFree};
    std::atomic<DWORD> m_owner{0};
    // Only the holder reads or writes it. Sixteen bits, so that the word's
    // other half is free for the object's own use: 65,535 nested holds of
    // one object on one thread would take more stack than any thread has.
    uint16_t m_depth = 0;
    std::atomic<uint16_t> m_spare{0};
};
