#include "server/DvrRangeApp.h"

#include "DvrRange.h"
#include "range/DovraPropertyBag.h"
#include "range/DovraRange.h"
#include "range/DovraRangeEditor.h"
#include "range/DovraRangeQuery.h"
#include "range/DovraRanges.h"
#include "com/ComObject.h"
#include "com/Module.h"
#include "server/ObjectMap.h"

namespace {

// Registration order; the script numbers are those of DvrRange.rc.
ObjectMapEntry g_objectMap[] = {
    {&CLSID_DovraPropertyBag, L"DvrRange.PropertyBag.R4", L"DovrPropertyBag Class", 102,
     &CreateComInstance<CDovraPropertyBag>, nullptr},
    {&CLSID_DovraRange, L"DovrRange.Range.R4", L"DovrRange Class", 103, &CreateComInstance<CDovraRange>, nullptr},
    {&CLSID_DovraRanges, L"DvrRange.Ranges.R5", L"DovrRanges Class", 104, &CreateComInstance<CDovraRanges>,
     nullptr},
    {&CLSID_DovraRangeQuery, L"DvrRange.RangeQuery.R1", L"DovrRangeQuery Class", 105,
     &CreateComInstance<CDovraRangeQuery>, nullptr},
    {&CLSID_DovraRangeEditor, L"DvrRange.RangeEditor.R1", L"DovrRangeEditor Class", 106,
     &CreateComInstance<CDovraRangeEditor>, nullptr},
};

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
