// The exports of the in-process server: the four of every in-process server
// and DllInstall, through which regsvr32 /n /i:user registers for one user.

#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include "com/Module.h"
#include "server/ObjectMap.h"
#include "server/Registrar.h"
#include "server/UserClassesRoot.h"

STDAPI DllGetClassObject(REFCLSID classId, REFIID iid, LPVOID* out)
{
    return GetClassObject(ServerObjectMap(), classId, iid, out);
}

STDAPI DllCanUnloadNow()
{
    return ServerModule::Instance().LockCount() == 0 ? S_OK : S_FALSE;
}

namespace {

HRESULT Register(RegistrationScope scope)
{
    ServerModule& module = ServerModule::Instance();
    HRESULT hr = UpdateRegistry(ServerObjectMap(), module.InstanceHandle(), true);
    if (FAILED(hr)) return hr;
    return RegisterTypeLibrary(module.InstanceHandle(), scope);
}

HRESULT Unregister(RegistrationScope scope)
{
    ServerModule& module = ServerModule::Instance();
    UpdateRegistry(ServerObjectMap(), module.InstanceHandle(), false);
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
