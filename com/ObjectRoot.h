#pragma once
// Base of every server object: the object's own re-entrant lock, which needs
// no set-up, so the root has no final construction step (ComObject.h runs
// one only for a class that declares it).

#include <windows.h>

#include "com/ObjectLock.h"

class ObjectRoot {
public:
    ObjectRoot() = default;
    ObjectRoot(const ObjectRoot&) = delete;
    ObjectRoot& operator=(const ObjectRoot&) = delete;

    void Lock() noexcept { m_lock.Lock(); }
    void Unlock() noexcept { m_lock.Unlock(); }
    bool LockIsFree() const noexcept { return m_lock.IsFree(); }

protected:
    ~ObjectRoot() = default;

    // The lock's two spare bytes (ObjectLock::Spare).
    std::atomic<uint16_t>& LockSpare() noexcept { return m_lock.Spare(); }
    const std::atomic<uint16_t>& LockSpare() const noexcept { return m_lock.Spare(); }

private:
    ObjectLock m_lock;
};
