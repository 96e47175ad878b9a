/*
 * Holds the process's single module object and its two lists of deferred functions. Both lists are
 * filled under one lock. To run a list, the code swaps it out under that lock, then calls its
 * functions with the lock released.
 */
#include "com/Module.h"

#include <algorithm>

ServerModule& ServerModule::Instance()
{
    static ServerModule module;
    return module;
}

ServerModule::ServerModule()
{
    InitializeCriticalSection(&m_classObjectLock);
    InitializeCriticalSection(&m_termLock);
}

ServerModule::~ServerModule()
{
    DeleteCriticalSection(&m_termLock);
    DeleteCriticalSection(&m_classObjectLock);
}

namespace {

// The steps' lock, held for a scope.
class StepsHold {
public:
    explicit StepsHold(CRITICAL_SECTION& lock) noexcept : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~StepsHold() { LeaveCriticalSection(&m_lock); }
    StepsHold(const StepsHold&) = delete;
    StepsHold& operator=(const StepsHold&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

template <class Step>
void AddOnce(std::vector<Step>& steps, Step step)
{
    // A repeat keeps its first place: adding A, B, A leaves A, B, so Term runs B, then A.
    if (std::find(steps.begin(), steps.end(), step) == steps.end()) steps.push_back(step);
}

}  // namespace

void ServerModule::AddTermStepOnce(TermStep step)
{
    StepsHold hold(m_termLock);
    AddOnce(m_termSteps, step);
}

void ServerModule::AddIdleStepOnce(IdleStep step)
{
    StepsHold hold(m_termLock);
    AddOnce(m_idleSteps, step);
    // Lets Unlock see without the lock whether steps wait.
    m_idleStepsWaiting.store(true);
}

void ServerModule::RunIdleSteps() noexcept
{
    std::vector<IdleStep> steps;
    {
        StepsHold hold(m_termLock);
        steps.swap(m_idleSteps);
        m_idleStepsWaiting.store(false);
    }
    for (IdleStep step : steps) step();
}

void ServerModule::Term()
{
    std::vector<TermStep> steps;
    {
        StepsHold hold(m_termLock);
        steps.swap(m_termSteps);
    }
    // Holding m_termLock here could deadlock: TypeInfoCache::ReleaseAll takes the lock under which
    // another thread's Load adds its step.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}
