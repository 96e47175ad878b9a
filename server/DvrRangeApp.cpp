#include "server/DvrRangeApp.h"

#include "DvrRange.h"
#include "DvrRangeClasses.h"
#include "com/ComObject.h"
#include "com/Module.h"
#include "server/ObjectMap.h"

namespace {

// One entry per class row of server/CMakeLists.txt, in registration order:
// the coclass X is served by the class CX (DvrRangeClasses.h includes its header).
#define DVR_OBJECT_MAP_ENTRY(coclass, script) {&CLSID_##coclass, script, &CreateComInstance<C##coclass>, nullptr},
ObjectMapEntry g_objectMap[] = {DVR_CREATABLE_CLASSES(DVR_OBJECT_MAP_ENTRY)};
#undef DVR_OBJECT_MAP_ENTRY

}  // namespace

ObjectMap ServerObjectMap() noexcept { return {g_objectMap, sizeof g_objectMap / sizeof g_objectMap[0]}; }

CDvrRangeApp theApp;

BOOL CDvrRangeApp::InitInstance() noexcept
{
    ServerModule::Instance().Init(m_hInstance);
    return CLibraryApp::InitInstance();
}

int CDvrRangeApp::ExitInstance() noexcept
{
    // Kept class objects, then the module's termination steps (cached type
    // information, the memory stream's kept region).
    ReleaseClassObjects(ServerObjectMap());
    ServerModule::Instance().Term();
    return CLibraryApp::ExitInstance();
}
