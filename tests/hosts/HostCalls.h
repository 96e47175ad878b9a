#pragma once
// Calls that hosts built only from what dist/ ships make on the library the
// platform loaded for them.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <cstdio>
#include <vector>

// For a fixture's TearDown: the DvrRange.dll that CoCreateInstance loaded, if
// any, reports through DllCanUnloadNow that none of its objects still lives.
inline void ExpectLibraryCanUnloadNow()
{
    HMODULE library = GetModuleHandleW(L"DvrRange.dll");
    if (!library) return;
    using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
    auto canUnloadNow =
        reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(library, "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK) << "objects of the library still live";
}

// Calls a member by name through IDispatch: the name goes through
// GetIDsOfNames, the call through Invoke.
inline HRESULT CallByName(IDispatch* object, const wchar_t* name, WORD flags, std::vector<VARIANT> args,
                          VARIANT* result)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr)) return hr;
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), flags == DISPATCH_PROPERTYPUT ? &put : nullptr, static_cast<UINT>(args.size()),
                      flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, nullptr, nullptr);
}

// A host's main(): the tests in a single-threaded apartment, as a typical
// desktop host runs, then the line its runner looks for when all passed.
inline int RunHostTests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = RUN_ALL_TESTS();
    CoUninitialize();
    if (result == 0) std::printf("host checks passed\n");
    return result;
}
