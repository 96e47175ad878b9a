#include "server/Module.h"
#include "server/ModuleState.h"

namespace {
thread_local ModuleState* t_currentState = nullptr;
}

ModuleState& ServerModuleState() noexcept
{
    static ModuleState state{L"DvrRange"};
    return state;
}

ModuleStateGuard::ModuleStateGuard() noexcept : m_previous(t_currentState)
{
    t_currentState = &ServerModuleState();
}

ModuleStateGuard::~ModuleStateGuard() { t_currentState = m_previous; }

ModuleState* ModuleStateGuard::Current() noexcept { return t_currentState; }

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

void ServerModule::Init(HINSTANCE instance, ObjectMapEntry* map, size_t mapSize)
{
    m_instance = instance;
    m_map = map;
    m_mapSize = mapSize;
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
    if (m_map) ReleaseClassObjects(m_map, m_mapSize);
    EnterCriticalSection(&m_termLock);
    std::vector<TermStep> steps;
    steps.swap(m_termSteps);
    LeaveCriticalSection(&m_termLock);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}
