#pragma once
// The server module: the lock count that keeps the library loaded, the lock
// that guards one-time creation of class objects, and the steps run when the
// module ends. One instance per process; usable before InitModule runs, so
// objects can be created directly (as the tests do) without the DLL entry point.

#include <windows.h>
#include <atomic>
#include <vector>

struct ObjectMapEntry;

class ServerModule {
public:
    static ServerModule& Instance();

    void Init(HINSTANCE instance, ObjectMapEntry* map, size_t mapSize);
    // Releases kept class objects, runs the termination steps in reverse order.
    void Term();

    LONG Lock() noexcept { return ++m_locks; }
    LONG Unlock() noexcept { return --m_locks; }
    LONG LockCount() const noexcept { return m_locks.load(); }

    HINSTANCE InstanceHandle() const noexcept { return m_instance; }
    ObjectMapEntry* ObjectMap() const noexcept { return m_map; }
    size_t ObjectMapSize() const noexcept { return m_mapSize; }
    CRITICAL_SECTION& ClassObjectLock() noexcept { return m_classObjectLock; }

    using TermStep = void (*)();
    void AddTermStep(TermStep step);

private:
    ServerModule();
    ~ServerModule();

    std::atomic<LONG> m_locks{0};
    HINSTANCE m_instance = nullptr;
    ObjectMapEntry* m_map = nullptr;
    size_t m_mapSize = 0;
    CRITICAL_SECTION m_classObjectLock;
    CRITICAL_SECTION m_termLock;
    std::vector<TermStep> m_termSteps;
};

// Hooks for the object map, which the class-object layer fills in.
void ReleaseClassObjects(ObjectMapEntry* map, size_t mapSize);
