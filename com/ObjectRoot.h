#pragma once
// Base of every server object: the object's own re-entrant lock. The final
// construction step stays the place where an object can still refuse to be
// made (and be destroyed half-built); the lock itself needs no set-up there.

#include <windows.h>

#include "com/ObjectLock.h"

class ObjectRoot {
public:
    ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    HRESULT FinalConstruct() noexcept { return S_OK; }

    void Lock() noexcept { m_lock.Lock(); }
    void Unlock() noexcept { m_lock.Unlock(); }
    bool LockIsFree() const noexcept { return m_lock.IsFree(); }
    bool LockHeldByCurrentThread() const noexcept { return m_lock.HeldByCurrentThread(); }

protected:
    ~ObjectRoot() = default;

    // The lock's two spare bytes (ObjectLock::Spare).
    std::atomic<uint16_t>& LockSpare() noexcept { return m_lock.Spare(); }
    const std::atomic<uint16_t>& LockSpare() const noexcept { return m_lock.Spare(); }

private:
    ObjectLock m_lock;
};
