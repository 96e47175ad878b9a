/*
 * Walks the object map to hand out class objects, run the registration scripts and release what
 * the entries kept. GetClassObject fills an entry's classObject on first request and
 * ReleaseClassObjects empties it again, both under the module's class-object lock, so an emptied
 * entry can be filled anew by a later request.
 */
#include "server/ObjectMap.h"

#include "server/ClassFactory.h"
#include "com/MethodWrapper.h"
#include "com/Module.h"
#include "server/Registrar.h"

namespace {

class ClassObjectLock {
public:
    ClassObjectLock() noexcept { EnterCriticalSection(&ServerModule::Instance().ClassObjectLock()); }
    ~ClassObjectLock() { LeaveCriticalSection(&ServerModule::Instance().ClassObjectLock()); }
    ClassObjectLock(const ClassObjectLock&) = delete;
    ClassObjectLock& operator=(const ClassObjectLock&) = delete;
};

}  // namespace

HRESULT GetClassObject(ObjectMap map, REFCLSID classId, REFIID iid, void** out) noexcept
{
    if (!out) return E_POINTER;
    *out = nullptr;
    for (size_t i = 0; i < map.size; ++i) {
        ObjectMapEntry& entry = map.entries[i];
        if (!InlineIsEqualGUID(classId, *entry.classId)) continue;
        // Held through the query too, so the kept object cannot change under it.
        ClassObjectLock lock;
        // Tested under the lock, so two threads asking for the same class at once create one
        // object. A failed Create is returned at once, and the next request tries again.
        if (!entry.classObject) {
            HRESULT hr = CClassFactory::Create(entry.createInstance, &entry.classObject);
            if (FAILED(hr)) return hr;
        }
        return entry.classObject->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT UpdateRegistry(ObjectMap map, HINSTANCE module, bool install) noexcept
{
    return UnlockedMethod([] {}, [&] {
        CRegistrar registrar;
        registrar.AddReplacement(L"MODULE", ModulePath(module));
        for (size_t i = 0; i < map.size; ++i)
            RaiseIfFailed(registrar.RunResource(module, map.entries[i].scriptResource, install));
    });
}

void ReleaseClassObjects(ObjectMap map) noexcept
{
    ClassObjectLock lock;
    for (size_t i = 0; i < map.size; ++i) {
        if (IUnknown* object = map.entries[i].classObject) {
            // Cleared before Release, so code reached from the object's destruction on this thread
            // cannot find a dying pointer in the map.
            map.entries[i].classObject = nullptr;
            object->Release();
        }
    }
}
