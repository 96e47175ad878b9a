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

void ServerModule::AddTermStepOnce(TermStep step)
{
    EnterCriticalSection(&m_termLock);
    try {
        if (std::find(m_termSteps.begin(), m_termSteps.end(), step) == m_termSteps.end()) m_termSteps.push_back(step);
    } catch (...) {
        LeaveCriticalSection(&m_termLock);
        throw;
    }
    LeaveCriticalSection(&m_termLock);
}

void ServerModule::AddIdleStepOnce(IdleStep step)
{
    EnterCriticalSection(&m_termLock);
    try {
        if (std::find(m_idleSteps.begin(), m_idleSteps.end(), step) == m_idleSteps.end()) m_idleSteps.push_back(step);
        m_idleStepsWaiting.store(true);
    } catch (...) {
        LeaveCriticalSection(&m_termLock);
        throw;
    }
    LeaveCriticalSection(&m_termLock);
}

void ServerModule::RunIdleSteps() noexcept
{
    EnterCriticalSection(&m_termLock);
    std::vector<IdleStep> steps;
    steps.swap(m_idleSteps);
    m_idleStepsWaiting.store(false);
    LeaveCriticalSection(&m_termLock);
    for (IdleStep step : steps) step();
}

void ServerModule::Term()
{
    EnterCriticalSection(&m_termLock);
    std::vector<TermStep> steps;
    steps.swap(m_termSteps);
    LeaveCriticalSection(&m_termLock);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}
