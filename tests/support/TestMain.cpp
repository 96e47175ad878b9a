// Entry point of every test executable: the program's own directory as the
// working directory, COM in the multithreaded apartment for the main thread,
// then GoogleTest.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <cstdlib>
#include <string>

#include "tests/support/ComTest.h"

// Exported by oleaut32 but missing from the cross compiler's headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib*, OLECHAR*, OLECHAR*);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND);

namespace {

std::wstring TypeLibraryPath()
{
    const wchar_t* path = _wgetenv(L"DVR_TLB");
    return path ? path : L"";
}

// Tests write their scratch files in the working directory. ctest starts them
// in build/<arch>/tests, where the programs are; a program started by hand
// from elsewhere (the source tree) moves there first, so that those files
// always stay in the build tree.
void WorkInProgramDirectory()
{
    std::wstring path(MAX_PATH, L'\0');
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()))) == path.size())
        path.resize(path.size() * 2);
    path.resize(length);
    const size_t slash = path.find_last_of(L"\\/");
    if (slash != std::wstring::npos) SetCurrentDirectoryW(path.substr(0, slash).c_str());
}

}  // namespace

HRESULT RegisterTestTypeLibrary()
{
    std::wstring path = TypeLibraryPath();
    if (path.empty()) return E_FAIL;
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Receive());
    if (FAILED(hr)) return hr;
    return RegisterTypeLibForUser(library.Get(), const_cast<OLECHAR*>(path.c_str()), nullptr);
}

// Removes every registration of the library that this prefix may hold, for
// either system kind, so a test can start from an unregistered library.
HRESULT UnregisterTestTypeLibrary()
{
    HRESULT result = S_FALSE;
    for (SYSKIND kind : {SYS_WIN32, SYS_WIN64}) {
        if (SUCCEEDED(UnRegisterTypeLibForUser(LIBID_DVRRANGELib, 1, 0, 0, kind))) result = S_OK;
        if (SUCCEEDED(UnRegisterTypeLib(LIBID_DVRRANGELib, 1, 0, 0, kind))) result = S_OK;
    }
    return result;
}

int main(int argc, char** argv)
{
    WorkInProgramDirectory();
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    int result = RUN_ALL_TESTS();
    // Cached type information must go before COM does.
    ServerModule::Instance().Term();
    CoUninitialize();
    return result;
}
