// The exports of the in-process server: the four of every in-process server
// and DllInstall, through which regsvr32 /n /i:user registers for one user.

#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include "server/Module.h"
#include "server/ModuleState.h"
#include "server/ObjectMap.h"
#include "server/Registrar.h"
#include "server/UserClassesRoot.h"

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* out)
{
    ServerModule& module = ServerModule::Instance();
    return GetClassObject(module.ObjectMap(), module.ObjectMapSize(), classId, iid, out);
}

STDAPI DllCanUnloadNow()
{
    ModuleStateGuard state;
    return ServerModule::Instance().LockCount() == 0 ? S_OK : S_FALSE;
}

namespace {

HRESULT Register(RegistrationScope scope)
{
    ServerModule& module = ServerModule::Instance();
    HRESULT hr = UpdateRegistry(module.ObjectMap(), module.ObjectMapSize(), module.InstanceHandle(), true);
    if (FAILED(hr)) return hr;
    return RegisterTypeLibrary(module.InstanceHandle(), scope);
}

HRESULT Unregister(RegistrationScope scope)
{
    ServerModule& module = ServerModule::Instance();
    UpdateRegistry(module.ObjectMap(), module.ObjectMapSize(), module.InstanceHandle(), false);
    UnregisterTypeLibrary(module.InstanceHandle(), scope);
    // Whatever was (or was not) there to remove, the library is now unregistered.
    return S_OK;
}

}  // namespace

STDAPI DllRegisterServer() { return Register(RegistrationScope::Machine); }

STDAPI DllUnregisterServer() { return Unregister(RegistrationScope::Machine); }

// commandLine: null or empty does what DllRegisterServer / DllUnregisterServer
// do; "user" (any case) registers or unregisters for the current user only,
// under HKCU\Software\Classes. Anything else: E_INVALIDARG, nothing changed.
STDAPI DllInstall(BOOL install, LPCWSTR commandLine)
{
    if (!commandLine || !*commandLine) return install ? DllRegisterServer() : DllUnregisterServer();
    if (CompareStringOrdinal(commandLine, -1, L"user", -1, TRUE) != CSTR_EQUAL) return E_INVALIDARG;
    UserClassesRoot userRoot;
    if (FAILED(userRoot.Status())) return install ? userRoot.Status() : S_OK;
    return install ? Register(RegistrationScope::User) : Unregister(RegistrationScope::User);
}
