#pragma once
// The server module: the lock count that keeps the library loaded, the
// library's instance handle, the lock that guards one-time creation of class
// objects, and the steps run when the module ends. One instance per process;
// usable before Init runs, so objects can be created directly (as the tests
// do) without the library's entry point.

#include <windows.h>
#include <atomic>
#include <vector>

class ServerModule {
public:
    static ServerModule& Instance();

    void Init(HINSTANCE instance) noexcept { m_instance = instance; }
    // Runs the termination steps in reverse order of their adding.
    void Term();

    LONG Lock() noexcept { return ++m_locks; }
    LONG Unlock() noexcept
    {
        const LONG left = --m_locks;
        if (left == 0 && m_idleStepsWaiting.load()) RunIdleSteps();
        return left;
    }
    LONG LockCount() const noexcept { return m_locks.load(); }

    HINSTANCE InstanceHandle() const noexcept { return m_instance; }
    CRITICAL_SECTION& ClassObjectLock() noexcept { return m_classObjectLock; }

    // A step that releases what is kept until the module ends. Adding one
    // that is already to run adds nothing, so whatever keeps something adds
    // its step each time; once Term has run it, the next adding counts again.
    using TermStep = void (*)();
    void AddTermStepOnce(TermStep step);

    // A step run once, the next time the lock count falls to 0 (the last
    // object gone): it gives back what is kept only for objects to come.
    // Adding one that is already waiting adds nothing. Steps must not raise.
    using IdleStep = void (*)();
    void AddIdleStepOnce(IdleStep step);

private:
    ServerModule();
    ~ServerModule();
    void RunIdleSteps() noexcept;

    std::atomic<LONG> m_locks{0};
    HINSTANCE m_instance = nullptr;
    CRITICAL_SECTION m_classObjectLock;
    CRITICAL_SECTION m_termLock;
    std::vector<TermStep> m_termSteps;
    std::vector<IdleStep> m_idleSteps;  // under m_termLock
    std::atomic<bool> m_idleStepsWaiting{false};
};
