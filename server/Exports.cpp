// The four exports of the in-process server.

#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include "server/Module.h"
#include "server/ModuleState.h"
#include "server/ObjectMap.h"
#include "server/Registrar.h"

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

STDAPI DllRegisterServer()
{
    ServerModule& module = ServerModule::Instance();
    HRESULT hr = UpdateRegistry(module.ObjectMap(), module.ObjectMapSize(), module.InstanceHandle(), true);
    if (FAILED(hr)) return hr;
    return RegisterTypeLibrary(module.InstanceHandle());
}

STDAPI DllUnregisterServer()
{
    ServerModule& module = ServerModule::Instance();
    UpdateRegistry(module.ObjectMap(), module.ObjectMapSize(), module.InstanceHandle(), false);
    UnregisterTypeLibrary(module.InstanceHandle());
    // Whatever was (or was not) there to remove, the library is now unregistered.
    return S_OK;
}
