/*
 * Builds the module object on first use, its critical sections ready before any caller gets it,
 * and holds end steps until Term.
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

void ServerModule::AddTermStepOnce(TermStep step)
{
    EnterCriticalSection(&m_termLock);
    try {
        if (std::find(m_termSteps.begin(), m_termSteps.end(), step) == m_termSteps.end()) m_termSteps.push_back(step);
    } catch (...) {
        // push_back can throw; leaving here keeps other threads from blocking for good.
        LeaveCriticalSection(&m_termLock);
        throw;
    }
    LeaveCriticalSection(&m_termLock);
}

void ServerModule::Term()
{
    EnterCriticalSection(&m_termLock);
    std::vector<TermStep> steps;
    // Emptied under the lock, run outside it: a step may add steps without upsetting the loop
    // below, and those wait for another Term.
    steps.swap(m_termSteps);
    LeaveCriticalSection(&m_termLock);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}
