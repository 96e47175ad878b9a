// A host that activates DvrRange without registration: its own manifest (a
// resource of this program, embedded by dvrrange_add_manifest of the CMake
// package) depends on the private assembly "DvrRange", and
// DvrRange.dll, which carries that assembly's manifest, sits beside it. Run
// by tools/regfree-test.sh in a fresh Wine prefix where nothing is registered.
// Built only from what dist/ ships (DvrRange.h, DvrRange_i.c) and the
// dist-only headers of tests/hosts.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>
#include <cstdio>
#include <string>
#include <vector>

#include "HostCalls.h"
#include "LibraryClasses.h"

using Microsoft::WRL::ComPtr;

namespace {

std::wstring GuidText(REFGUID guid)
{
    // Forty units are enough for the braced form: 38 characters of braces, hex digits and hyphens,
    // plus the terminating null.
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

// Probes by opening the key for reading and closing it again at once. Every failure to open, not
// only a missing key, counts as absence.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    // The backslash stays in the prefix, so C:\t\host.exe and DvrRange.dll give C:\t\DvrRange.dll.
    // Without a backslash, npos + 1 wraps to 0 and the bare name is returned.
    return directory.substr(0, directory.find_last_of(L'\\') + 1) + name;
}

class RegistrationFreeTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its ComPtr locals have already released their
    // objects, so a reference still held at this point was leaked.
    void TearDown() override { ExpectLibraryCanUnloadNow(); }
};

// Guards the meaning of the other tests: with no class, ProgID or type library key present, a
// successful activation must come from the manifests. HKEY_CLASSES_ROOT merges the machine's and
// the user's classes, so a per-user registration is noticed as well.
TEST_F(RegistrationFreeTest, NothingOfTheLibraryIsRegistered)
{
    for (const LibraryClass& row : kLibraryClasses) {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" + GuidText(*row.classId))) << row.progId;
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, row.progId));
    }
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"TypeLib\\" + GuidText(LIBID_DVRRANGELib)));
}

// The other tests loop over kLibraryClasses, so a class missing from that table would go untested
// unnoticed. Walking the coclasses of the DLL's own type library and looking up each CLSID makes
// such an omission fail.
TEST_F(RegistrationFreeTest, EveryClassOfTheTypeLibraryIsInTheTable)
{
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without writing it to the registry; registering it here would
    // break the condition that the first test checks.
    ASSERT_EQ(LoadTypeLibEx(BesideThisProgram(L"DvrRange.dll").c_str(), REGKIND_NONE, library.GetAddressOf()), S_OK);
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        ASSERT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
        if (kind != TKIND_COCLASS) continue;
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(library->GetTypeInfo(i, info.GetAddressOf()), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        bool listed = false;
        for (const LibraryClass& row : kLibraryClasses) listed = listed || IsEqualCLSID(attr->guid, *row.classId);
        EXPECT_TRUE(listed) << "class " << std::string(GuidText(attr->guid).begin(), GuidText(attr->guid).end())
                            << " of the type library is not tested here";
        // The attributes belong to the type info and go back through the same pointer. The check
        // above is an EXPECT, so this line is reached for an unlisted class too.
        info->ReleaseTypeAttr(attr);
    }
}

// The assembly the DLL carries is named for its own file version and this
// process's architecture: what a host's dependency lines have to say.
TEST_F(RegistrationFreeTest, TheDllsAssemblyHasItsFileVersionAndArchitecture)
{
    const std::wstring dll = BesideThisProgram(L"DvrRange.dll");
    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(dll.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // The backslash asks for the root block. The pointer received leads into the info buffer,
    // which therefore has to outlive its use.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    char version[64];
    std::snprintf(version, sizeof version, "version=\"%u.%u.%u.%u\"", unsigned{HIWORD(fixed->dwFileVersionMS)},
                  unsigned{LOWORD(fixed->dwFileVersionMS)}, unsigned{HIWORD(fixed->dwFileVersionLS)},
                  unsigned{LOWORD(fixed->dwFileVersionLS)});

    // Mapped as data, the DLL does not run its entry point; only its resources are read.
    HMODULE image = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(image, nullptr);
    HRSRC resource = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(resource, nullptr);
    const char* text = static_cast<const char*>(LockResource(LoadResource(image, resource)));
    // Resource data carries no terminating null, so the length is passed explicitly. The copy must
    // be made before FreeLibrary, which may unmap the bytes.
    const std::string manifest(text, SizeofResource(image, resource));
    FreeLibrary(image);

    const size_t identity = manifest.find("<assemblyIdentity");
    ASSERT_NE(identity, std::string::npos);
    // Keeps only the first identity element, up to its closing mark, so that attributes of a later
    // element, such as a dependency, cannot satisfy the checks below.
    const std::string identityElement = manifest.substr(identity, manifest.find("/>", identity) - identity);
    EXPECT_NE(identityElement.find("name=\"DvrRange\""), std::string::npos) << identityElement;
    EXPECT_NE(identityElement.find(version), std::string::npos) << identityElement << " lacks " << version;
    const char* architecture = sizeof(void*) == 8 ? "processorArchitecture=\"amd64\"" : "processorArchitecture=\"x86\"";
    EXPECT_NE(identityElement.find(architecture), std::string::npos) << identityElement;
}

TEST_F(RegistrationFreeTest, EachClassByClassIdAndByProgId)
{
    for (const LibraryClass& row : kLibraryClasses) {
        SCOPED_TRACE(std::string(row.progId, row.progId + wcslen(row.progId)));
        ComPtr<IUnknown> byClassId;
        EXPECT_EQ(CoCreateInstance(*row.classId, nullptr, CLSCTX_INPROC_SERVER, *row.defaultInterface,
                                   reinterpret_cast<void**>(byClassId.GetAddressOf())),
                  S_OK);

        // Inside an activation context the ProgID may map to a class id of the
        // platform's own making; what counts is that it creates this class.
        CLSID found;
        ASSERT_EQ(CLSIDFromProgID(row.progId, &found), S_OK);
        ComPtr<IUnknown> byProgId;
        ASSERT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, *row.defaultInterface,
                                   reinterpret_cast<void**>(byProgId.GetAddressOf())),
                  S_OK);
        ComPtr<IDispatch> dispatch;
        ASSERT_EQ(byProgId.As(&dispatch), S_OK);
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.GetAddressOf()), S_OK);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        // Copied out because attr is invalid once released.
        IID served = attr->guid;
        info->ReleaseTypeAttr(attr);
        ComPtr<IUnknown> servedInterface;
        // Ties the type information to the object: if it described an interface of some other
        // class, this query would fail.
        EXPECT_EQ(byProgId->QueryInterface(served, reinterpret_cast<void**>(servedInterface.GetAddressOf())), S_OK)
            << "the object behind the ProgID serves its own type information";
    }
}

TEST_F(RegistrationFreeTest, CallsThroughTheInterfaceTableAndByName)
{
    ComPtr<IDovraRanges5> ranges;
    ASSERT_EQ(CoCreateInstance(CLSID_DovraRanges, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRanges5,
                               reinterpret_cast<void**>(ranges.GetAddressOf())),
              S_OK);
    BSTR text = SysAllocString(L"The cat sat on the mat.");
    BSTR words = SysAllocString(L"quietly ");
    EXPECT_EQ(ranges->put_Text(text), S_OK);
    ComPtr<IDovraRange> mat;
    ASSERT_EQ(ranges->AddRange(-1, mat.GetAddressOf()), S_OK);
    // Units 19 to 21 of the text are "mat". Inserting the eight units of "quietly " at 8, ahead of
    // the range, must move its start to 19 + 8 = 27.
    EXPECT_EQ(mat->put_Start(19), S_OK);
    EXPECT_EQ(mat->put_Length(3), S_OK);
    EXPECT_EQ(ranges->InsertString(8, words), S_OK);
    LONG start = 0;
    EXPECT_EQ(mat->get_Start(&start), S_OK);
    EXPECT_EQ(start, 27);
    SysFreeString(words);
    SysFreeString(text);

    // By name, as a scripting host calls: the range's Start, the collection's RangeText.
    ComPtr<IDispatch> rangeByName;
    ASSERT_EQ(mat.As(&rangeByName), S_OK);
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallByName(rangeByName.Get(), L"Start", DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), 27);

    ComPtr<IDispatch> rangesByName;
    ASSERT_EQ(ranges.As(&rangesByName), S_OK);
    VARIANT index;
    V_VT(&index) = VT_I4;
    V_I4(&index) = 0;
    // The result still holds the VT_I4 from the call before, which owns nothing, so it can be
    // reused without clearing. The BSTR received here does need the VariantClear below.
    ASSERT_EQ(CallByName(rangesByName.Get(), L"RangeText", DISPATCH_PROPERTYGET, {index}, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&result)), L"mat");
    VariantClear(&result);

    VARIANT newText;
    V_VT(&newText) = VT_BSTR;
    V_BSTR(&newText) = SysAllocString(L"put by name");
    EXPECT_EQ(CallByName(rangesByName.Get(), L"Text", DISPATCH_PROPERTYPUT, {newText}, nullptr), S_OK);
    // Frees the string allocated for the argument, whether or not the put succeeded.
    VariantClear(&newText);
    BSTR readBack = nullptr;
    EXPECT_EQ(ranges->get_Text(&readBack), S_OK);
    // A null BSTR is a valid empty string in COM, but std::wstring cannot be built from a null
    // pointer.
    EXPECT_EQ(std::wstring(readBack ? readBack : L""), L"put by name");
    SysFreeString(readBack);
}

}  // namespace

int main(int argc, char** argv) { return RunHostTests(argc, argv); }
