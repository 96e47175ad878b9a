/*
 * Tracks which module state is current on each thread, and runs the server module's start and end.
 * A guard saves the thread's current state pointer, installs the server's and writes the saved one
 * back on destruction, so nested guards must end in reverse order of creation. Steps queued with
 * AddTermStep wait for Term, which releases the class objects first and then runs the steps newest
 * first.
 */
#include "server/Module.h"
#include "server/ModuleState.h"

namespace {

// The calling thread's current module state, kept in a native TLS slot: the
// compiler's thread_local goes through emulated TLS here, which every member
// call would pay for.
DWORD StateSlot() noexcept
{
    struct Slot {
        DWORD index = TlsAlloc();
        ~Slot() { TlsFree(index); }
    };
    static const Slot slot;
    return slot.index;
}

// Null on a thread where no guard has stored a state yet, since a fresh TLS slot reads as zero.
ModuleState* CurrentState() noexcept { return static_cast<ModuleState*>(TlsGetValue(StateSlot())); }
void SetCurrentState(ModuleState* state) noexcept { TlsSetValue(StateSlot(), state); }

}  // namespace

ModuleState& ServerModuleState() noexcept
{
    static ModuleState state{L"DvrRange"};
    return state;
}

ModuleStateGuard::ModuleStateGuard() noexcept : m_previous(CurrentState())
{
    SetCurrentState(&ServerModuleState());
}

ModuleStateGuard::~ModuleStateGuard() { SetCurrentState(m_previous); }

ModuleState* ModuleStateGuard::Current() noexcept { return CurrentState(); }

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
    // Emptying the member first means a step that calls AddTermStep does not disturb the list
    // being walked, and a second Term does not repeat these steps.
    steps.swap(m_termSteps);
    LeaveCriticalSection(&m_termLock);
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) (*it)();
}
