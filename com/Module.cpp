#include "com/Module.h"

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

void ServerModule::AddTermStep(TermStep step)
{
    EnterCriticalSection(&m_termLock);
    try {
        m_termSteps.push_back(step);
    } catch (...) {
        LeaveCriticalSection(&m_termLock);
        throw;
    }
    LeaveCriticalSection(&m_termLock);
}

void ServerModule::Term()
{
    EnterCriticalSection(&m_termLock);
    std::vector<TermStep> steps;
    steps.swap(m_termSteps);
    LeaveCriticalSection(&m_termLock);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}
