// regsvr32 and regsvr32 /u of dist/<arch>/DvrRange.dll in the test prefix, with
// the keys read back from this architecture's registry view. The suite always
// leaves the library unregistered: other suites check the unregistered state.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "tests/hosts/LibraryClasses.h"
#include "tests/hosts/ServerLibrary.h"
#include "tests/support/RegistryKeys.h"

namespace {

// What the library writes goes to the machine's classes, in this
// architecture's own view.
RegistryKey Key(const std::wstring& path) { return RegistryKey(HKEY_CLASSES_ROOT, path); }
// The temporary RegistryKey closes its handle before this returns, so a check leaves no key open
// for a later deletion to meet.
bool Exists(const std::wstring& path) { return KeyExists(HKEY_CLASSES_ROOT, path); }

// Missing parents are created on the way, so one call can make a key several levels down.
// ASSERT_EQ leaves this helper only: after a failure the calling test is marked failed but runs
// on.
void CreateKey(const std::wstring& path)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE | kOwnView, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// A key that cannot be opened counts as already gone. With a null subkey RegDeleteTreeW empties
// the key but leaves the key itself, so RegDeleteKeyExW must follow; it refuses a key that still
// has subkeys, which fixes the order. The view is named again because that call starts from the
// root, not from the opened handle.
void DeleteTree(const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS | kOwnView, &key) != ERROR_SUCCESS) return;
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(HKEY_CLASSES_ROOT, path.c_str(), kOwnView, 0);
}

std::wstring ClassKey(const LibraryClass& row) { return L"CLSID\\" + GuidText(*row.classId); }
// For a 64-bit build the path ends in \1.0\0\win64, for a 32-bit one in \1.0\0\win32: version,
// locale 0, platform.
std::wstring TypeLibKey() { return L"TypeLib\\" + GuidText(LIBID_DVRRANGELib) + L"\\1.0\\0\\" + kTypeLibPlatform; }

class RegistrationTest : public ::testing::Test {
protected:
    // Runs once after the last test, also when an ASSERT left a test halfway with the library
    // registered. The result is ignored because there may be nothing left to remove.
    static void TearDownTestSuite() { Regsvr32(Dll(), true); }
    void TearDown() override
    {
        // The test body's ComPtr locals are destroyed before TearDown, so an object still alive
        // here has leaked. Without a loaded module there is nothing to ask.
        const ServerLibrary& server = ServerLibrary::Instance();
        if (server.Module()) {
            EXPECT_EQ(server.CanUnloadNow(), S_OK);
        }
    }

    static std::wstring Dll() { return EnvironmentText(L"DVR_DLL"); }

    static void ExpectUnregistered(const char* why)
    {
        SCOPED_TRACE(why);
        for (const LibraryClass& row : kLibraryClasses) {
            EXPECT_FALSE(Exists(ClassKey(row))) << ClassKey(row).c_str();
            EXPECT_FALSE(Exists(row.progId));
        }
        // The shared CLSID root has to survive: an unregistration that deleted too much would
        // satisfy the other checks.
        EXPECT_TRUE(Exists(L"CLSID"));
        EXPECT_FALSE(Exists(TypeLibKey()));
    }
};

TEST_F(RegistrationTest, UnregisteringWhatIsNotRegisteredSucceeds)
{
    // The first call brings any earlier state down to unregistered; the DllUnregisterServer call
    // below is then certain to meet missing keys.
    ASSERT_EQ(Regsvr32(Dll(), true), 0u);
    ExpectUnregistered("after regsvr32 /u");
    ASSERT_NE(ServerLibrary::Instance().Module(), nullptr);
    EXPECT_EQ(ServerLibrary::Instance().Unregister(), S_OK);
    ExpectUnregistered("after a second DllUnregisterServer");
}

TEST_F(RegistrationTest, RegistrationWritesTheKeysOfEachClass)
{
    // ForceRemove: whatever stood under the class key before is gone afterwards.
    const LibraryClass& stale = kLibraryClasses[2];
    CreateKey(ClassKey(stale) + L"\\Stale");
    // This one lies beneath a subkey that registration writes itself, so the list of the class
    // key's direct subkeys would not reveal it; the check that Programmable is empty does.
    CreateKey(ClassKey(stale) + L"\\Programmable\\Stale");

    ASSERT_EQ(Regsvr32(Dll()), 0u);
    const std::wstring path = FullPath(Dll());
    for (const LibraryClass& row : kLibraryClasses) {
        SCOPED_TRACE(row.progId);
        const std::wstring guid = GuidText(*row.classId);

        RegistryKey progId = Key(row.progId);
        ASSERT_TRUE(progId);
        EXPECT_EQ(progId.String(), row.displayName);
        EXPECT_EQ(progId.Subkeys(), std::vector<std::wstring>{L"CLSID"});
        EXPECT_EQ(Key(std::wstring(row.progId) + L"\\CLSID").String(), guid);

        RegistryKey classKey = Key(ClassKey(row));
        ASSERT_TRUE(classKey);
        EXPECT_EQ(classKey.String(), row.displayName);
        // The default value is counted too: one means the display name and nothing else.
        // InprocServer32 has two, the path and ThreadingModel.
        EXPECT_EQ(classKey.ValueCount(), 1u);
        std::vector<std::wstring> subkeys = classKey.Subkeys();
        // The registry promises no order of enumeration, so the names are sorted before they are
        // compared with an alphabetical list.
        std::sort(subkeys.begin(), subkeys.end());
        EXPECT_EQ(subkeys, (std::vector<std::wstring>{L"InprocServer32", L"ProgID", L"Programmable"}));
        EXPECT_EQ(Key(ClassKey(row) + L"\\ProgID").String(), row.progId);
        EXPECT_TRUE(Key(ClassKey(row) + L"\\Programmable").Subkeys().empty());
        RegistryKey server = Key(ClassKey(row) + L"\\InprocServer32");
        EXPECT_TRUE(SamePath(server.String(), path));
        EXPECT_EQ(server.String(L"ThreadingModel"), L"Both");
        EXPECT_EQ(server.ValueCount(), 2u);

        // The registration is one a host can use.
        CLSID found;
        EXPECT_EQ(CLSIDFromProgID(row.progId, &found), S_OK);
        EXPECT_TRUE(InlineIsEqualGUID(found, *row.classId));
        ComPtr<IDispatch> object;
        EXPECT_EQ(CoCreateInstance(*row.classId, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                   object.ReceiveVoid()),
                  S_OK);
    }
    // The type library is embedded in the DLL, so the registered file is the DLL itself, not a
    // .tlb.
    EXPECT_TRUE(SamePath(Key(TypeLibKey()).String(), path));
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadRegTypeLib(LIBID_DVRRANGELib, 1, 0, 0, library.Receive()), S_OK);

    ASSERT_EQ(Regsvr32(Dll(), true), 0u);
    ExpectUnregistered("after regsvr32 /u");
}

TEST_F(RegistrationTest, UnregistrationLeavesWhatOthersPutBeneathItsKeys)
{
    ASSERT_EQ(Regsvr32(Dll()), 0u);
    const LibraryClass& row = kLibraryClasses[0];
    // Under a plain key of the script, a foreign subkey survives; under a ForceRemove key it does not.
    CreateKey(std::wstring(row.progId) + L"\\Foreign");
    // InprocServer32 lies within the class key, which goes as a whole; the ProgID key above is the
    // plain one.
    CreateKey(ClassKey(row) + L"\\InprocServer32\\Foreign");

    ASSERT_EQ(Regsvr32(Dll(), true), 0u);
    RegistryKey progId = Key(row.progId);
    EXPECT_TRUE(progId);
    EXPECT_EQ(progId.Subkeys(), std::vector<std::wstring>{L"Foreign"});
    EXPECT_EQ(progId.String(), std::nullopt) << "the script's default value goes";
    EXPECT_FALSE(Exists(ClassKey(row)));
    // The surviving ProgID key is now the test's to remove, or the check below and later tests
    // would find it.
    DeleteTree(row.progId);
    ExpectUnregistered("after removing the foreign key");
}

// A copy of the library whose embedded type library cannot be loaded. (Wine keeps
// a resource that UpdateResource is asked to delete, so it is overwritten instead.)
class SpoiledCopy {
public:
    SpoiledCopy()
    {
        wchar_t directory[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, directory);
        m_directory = std::wstring(directory) + L"\\registration_fallback";
        CreateDirectoryW(m_directory.c_str(), nullptr);
        m_dll = m_directory + L"\\DvrRange.dll";
        m_tlb = m_directory + L"\\DvrRange.tlb";
        // A .tlb left by an interrupted run would let the first registration succeed where the
        // test expects it to fail.
        DeleteFileW(m_tlb.c_str());
        if (!CopyFileW(EnvironmentText(L"DVR_DLL").c_str(), m_dll.c_str(), FALSE)) return;
        m_ready = SpoilTypeLibrary();
    }
    // regsvr32 has to load the copy to unregister it, so that comes before the files are deleted.
    // The directory goes last because only an empty one can be removed.
    ~SpoiledCopy()
    {
        Regsvr32(m_dll, true);
        DeleteFileW(m_dll.c_str());
        DeleteFileW(m_tlb.c_str());
        RemoveDirectoryW(m_directory.c_str());
    }

    bool Ready() const { return m_ready; }
    const std::wstring& Dll() const { return m_dll; }
    const std::wstring& Tlb() const { return m_tlb; }
    bool PlaceTlbBeside() const
    {
        return CopyFileW((EnvironmentText(L"DVR_DIST_DIR") + L"\\DvrRange.tlb").c_str(), m_tlb.c_str(), FALSE);
    }

private:
    // The last parameter carries the address of the caller's WORD. Returning FALSE ends the
    // enumeration, so the first language found stays.
    static BOOL CALLBACK FirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR out)
    {
        *reinterpret_cast<WORD*>(out) = found;
        return FALSE;
    }

    // A resource is identified by type, name and language together. Writing under another language
    // would add a second resource and leave the good one in place, so the existing language is
    // looked up first.
    bool SpoilTypeLibrary()
    {
        HMODULE image = LoadLibraryExW(m_dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        if (!image) return false;
        WORD language = 0;
        EnumResourceLanguagesW(image, L"TYPELIB", MAKEINTRESOURCEW(1), &FirstLanguage,
                               reinterpret_cast<LONG_PTR>(&language));
        // The image must be released before the update, which has to write to the same file.
        FreeLibrary(image);
        HANDLE update = BeginUpdateResourceW(m_dll.c_str(), FALSE);
        if (!update) return false;
        char junk[] = "not a type library";
        if (!UpdateResourceW(update, L"TYPELIB", MAKEINTRESOURCEW(1), language, junk, sizeof junk)) {
            // TRUE discards the pending change; the FALSE below is what writes the file.
            EndUpdateResourceW(update, TRUE);
            return false;
        }
        return EndUpdateResourceW(update, FALSE) != FALSE;
    }

    std::wstring m_directory, m_dll, m_tlb;
    bool m_ready = false;
};

TEST_F(RegistrationTest, TypeLibraryComesFromTheTlbBesideWhenTheLibrarysOwnFails)
{
    SpoiledCopy copy;
    ASSERT_TRUE(copy.Ready());
    ComPtr<ITypeLib> library;
    // Proves the premise: the copy's own type library really fails to load, so a later success
    // must come from the .tlb.
    ASSERT_TRUE(FAILED(LoadTypeLibEx(copy.Dll().c_str(), REGKIND_NONE, library.Receive())));

    EXPECT_NE(Regsvr32(copy.Dll()), 0u) << "no type library anywhere: registration fails";
    // Also clears whatever the failed registration may have written before it gave up.
    EXPECT_EQ(Regsvr32(copy.Dll(), true), 0u);

    ASSERT_TRUE(copy.PlaceTlbBeside());
    ASSERT_EQ(Regsvr32(copy.Dll()), 0u);
    // The two paths now differ: the type library key names the .tlb, while InprocServer32 still
    // names the DLL.
    EXPECT_TRUE(SamePath(Key(TypeLibKey()).String(), FullPath(copy.Tlb())));
    EXPECT_TRUE(SamePath(Key(ClassKey(kLibraryClasses[1]) + L"\\InprocServer32").String(), FullPath(copy.Dll())));
    ASSERT_EQ(Regsvr32(copy.Dll(), true), 0u);
    ExpectUnregistered("after regsvr32 /u of the copy");
}

}  // namespace
