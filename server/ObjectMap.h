#pragma once
// One entry per creatable class: what the exports need to hand out its class
// object and to register it.

#include <windows.h>
#include <unknwn.h>

struct ObjectMapEntry {
    const CLSID* classId;
    UINT scriptResource;  // resource of type "REGISTRY"
    HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** out);
    IUnknown* classObject;  // made on first request, kept until the module ends
};

struct ObjectMap {
    ObjectMapEntry* entries;
    size_t size;
};

// The library's own classes (DvrRangeApp.cpp).
ObjectMap ServerObjectMap() noexcept;

// The class object of classId from map, asked for iid. It is made on the first
// request under the module's class-object lock and kept in its entry.
// CLASS_E_CLASSNOTAVAILABLE (out null) when no entry has classId.
HRESULT GetClassObject(ObjectMap map, REFCLSID classId, REFIID iid, void** out) noexcept;

// Runs the registration script of each entry in order; stops at the first failure.
HRESULT UpdateRegistry(ObjectMap map, HINSTANCE module, bool install) noexcept;

// Releases the class objects that the entries keep (the library's exit path).
void ReleaseClassObjects(ObjectMap map) noexcept;
