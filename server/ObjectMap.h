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
