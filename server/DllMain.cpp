// The library's entry point: hands attach and detach to the application object.

#include <windows.h>

#include "server/DvrRangeApp.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        DisableThreadLibraryCalls(instance);
        return theApp.Attach(instance);
    case DLL_PROCESS_DETACH:
        theApp.Detach();
        break;
    default:
        break;
    }
    return TRUE;
}
