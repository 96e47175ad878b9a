#pragma once
// One entry per creatable class: what the exports need to hand out its class
// object and to register it.

#include <windows.h>
#include <unknwn.h>

struct ObjectMapEntry {
    const CLSID* classId;
    const wchar_t* progId;
    const wchar_t* displayName;
    UINT scriptResource;  // resource of type "REGISTRY"
    HRESULT (*createInstance)(IUnknown* outer, REFIID iid, void** out);
    IUnknown* classObject;  // made on first request, kept until the module ends
};

// The class object of classId from map, asked for iid. It is made on the first
// request under the module's class-object lock and kept in its entry.
// CLASS_E_CLASSNOTAVAILABLE (out null) when no entry has classId.
HRESULT GetClassObject(ObjectMapEntry* map, size_t mapSize, REFCLSID classId, REFIID iid, void** out) noexcept;

// Runs the registration script of each entry in order; stops at the first failure.
HRESULT UpdateRegistry(const ObjectMapEntry* map, size_t mapSize, HINSTANCE module, bool install) noexcept;
