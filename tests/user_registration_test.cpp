// Registration for the current user only (regsvr32 /n /i:user, DllInstall) and
// DllInstall's machine-wide form, with the keys read back from both registry
// views, and compared whole with those of a machine-wide registration. The
// suite always leaves the library unregistered in both scopes.
//
// What it cannot show: Wine 8's HKEY_CLASSES_ROOT does not show
// HKCU\Software\Classes, so no host here can create an object after a
// per-user registration. That activation is left to Windows.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "com/ComPtr.h"
#include "tests/hosts/LibraryClasses.h"
#include "tests/hosts/ServerLibrary.h"
#include "tests/support/RegistryKeys.h"

namespace {

// Drives regsvr32 or the library's own DllInstall against the real registry and then reads back
// the keys that show what was written or removed. The key helpers give paths relative to a classes
// root, and Scoped adapts them to the root in use, so one set of checks serves both scopes. The
// registry is the state the tests share: a test that registers goes on to unregister and checks
// after each step, because the next test's absence checks need a clean start. If a fatal assertion
// stops a test in between, its keys stay until TearDownTestSuite runs.
const REGSAM kBothViews[] = {KEY_WOW64_64KEY, KEY_WOW64_32KEY};
const wchar_t kUserClasses[] = L"Software\\Classes\\";

std::wstring ClassKey(const LibraryClass& row) { return L"CLSID\\" + GuidText(*row.classId); }
std::wstring TypeLibKey() { return L"TypeLib\\" + GuidText(LIBID_DVRRANGELib); }
// The path follows the type library layout of version, locale and platform; the default value of
// this last key is the file path that ExpectRegisteredIn compares with the DLL.
std::wstring TypeLibFileKey() { return TypeLibKey() + L"\\1.0\\0\\" + kTypeLibPlatform; }
std::wstring InterfaceKey() { return L"Interface\\" + GuidText(IID_IDovraRanges5); }

// The keys of one scope, relative to its classes root.
std::wstring Scoped(HKEY root, const std::wstring& path)
{
    // For HKEY_CURRENT_USER, "TypeLib\X" becomes "Software\Classes\TypeLib\X"; HKEY_CLASSES_ROOT
    // is already a classes root, so the path stays as it is.
    return (root == HKEY_CURRENT_USER ? std::wstring(kUserClasses) : std::wstring()) + path;
}

const REGSAM kOtherView = kOwnView == KEY_WOW64_64KEY ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;

// The keys of the library under a classes root: its ProgIDs, its classes, its
// type library and the interfaces of the type library.
std::vector<std::wstring> LibraryKeys()
{
    std::vector<std::wstring> keys;
    for (const LibraryClass& row : kLibraryClasses) {
        keys.push_back(row.progId);
        keys.push_back(ClassKey(row));
    }
    keys.push_back(TypeLibKey());
    ComPtr<ITypeLib> library;
    EXPECT_EQ(LoadTypeLibEx(EnvironmentText(L"DVR_DLL").c_str(), REGKIND_NONE, library.Receive()), S_OK);
    for (UINT i = 0; library && i < library->GetTypeInfoCount(); ++i) {
        TYPEKIND kind;
        ComPtr<ITypeInfo> info;
        TYPEATTR* attr = nullptr;
        if (FAILED(library->GetTypeInfoType(i, &kind)) || (kind != TKIND_DISPATCH && kind != TKIND_INTERFACE) ||
            FAILED(library->GetTypeInfo(i, info.Receive())) || FAILED(info->GetTypeAttr(&attr)))
            continue;
        keys.push_back(L"Interface\\" + GuidText(attr->guid));
        info->ReleaseTypeAttr(attr);
    }
    EXPECT_GE(keys.size(), 2 * std::size(kLibraryClasses) + 1 + 9);
    return keys;
}

// What the machine's classes (HKLM\Software\Classes) hold of the library in one view.
RegistryTree MachineLibraryTree(REGSAM view = kOwnView)
{
    static const std::vector<std::wstring> keys = LibraryKeys();
    RegistryTree tree;
    for (const std::wstring& key : keys)
        for (auto& [path, values] : ReadTree(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + key, view))
            tree[path.empty() ? key : key + L"\\" + path] = values;
    return tree;
}

// The keys of a tree at and under the top-level key top.
RegistryTree Under(const RegistryTree& tree, const std::wstring& top)
{
    RegistryTree part;
    for (const auto& [path, values] : tree) {
        const std::wstring first = path.substr(0, path.find(L'\\'));
        if (CompareStringOrdinal(first.c_str(), -1, top.c_str(), -1, TRUE) == CSTR_EQUAL) part[path] = values;
    }
    return part;
}

// What one tree has and the other has not, or has with other values, as
// lines: "+" for after, "-" for before. Empty when the two are the same.
std::vector<std::wstring> Differences(const RegistryTree& before, const RegistryTree& after)
{
    std::vector<std::wstring> lines;
    for (const std::wstring& line : TreeLines(AddedOrChanged(before, after))) lines.push_back(L"+ " + line);
    for (const std::wstring& line : TreeLines(AddedOrChanged(after, before))) lines.push_back(L"- " + line);
    return lines;
}

// The user's classes key itself, and the containers of a classes root that
// every machine has and a first per-user registration makes under the user's
// classes; no unregistration removes them.
bool IsContainer(const std::wstring& path, const RegistryValues& values)
{
    for (const wchar_t* container : {L"", L"CLSID", L"Interface", L"TypeLib"})
        if (CompareStringOrdinal(path.c_str(), -1, container, -1, TRUE) == CSTR_EQUAL) return values.empty();
    return false;
}

// All of the user's classes (HKCU\Software\Classes) but for the containers.
// In the test prefix they hold nothing else but what the suites register.
RegistryTree UserClasses()
{
    RegistryTree tree = ReadTree(HKEY_CURRENT_USER, L"Software\\Classes");
    for (auto key = tree.begin(); key != tree.end();)
        key = IsContainer(key->first, key->second) ? tree.erase(key) : std::next(key);
    return tree;
}

class UserRegistrationTest : public ::testing::Test {
protected:
    static void TearDownTestSuite()
    {
        // /n keeps regsvr32 from calling DllUnregisterServer, so this call reaches only the user's
        // scope and the next one the machine's. Exit codes are ignored because either scope may
        // already be empty.
        Regsvr32(Dll(), true, L"/n /i:user");
        Regsvr32(Dll(), true);
    }
    void TearDown() override
    {
        const ServerLibrary& server = ServerLibrary::Instance();
        // The regsvr32 test does not need the module in this process, so a null one only skips the
        // check.
        if (server.Module()) {
            EXPECT_EQ(server.CanUnloadNow(), S_OK);
        }
    }

    static std::wstring Dll() { return EnvironmentText(L"DVR_DLL"); }

    // root is HKEY_CURRENT_USER (its Software\Classes) or HKEY_CLASSES_ROOT
    // (the machine's classes as the platform maps them).
    static void ExpectRegisteredIn(HKEY root)
    {
        const std::wstring path = FullPath(Dll());
        for (const LibraryClass& row : kLibraryClasses) {
            SCOPED_TRACE(row.progId);
            // The link is checked both ways: from the ProgID to the class id here, and from the
            // class key back to the ProgID next.
            EXPECT_EQ(ReadString(root, Scoped(root, std::wstring(row.progId) + L"\\CLSID")), GuidText(*row.classId));
            EXPECT_EQ(ReadString(root, Scoped(root, ClassKey(row) + L"\\ProgID")), row.progId);
            EXPECT_TRUE(KeyExists(root, Scoped(root, ClassKey(row) + L"\\Programmable")));
            const std::wstring server = Scoped(root, ClassKey(row) + L"\\InprocServer32");
            EXPECT_TRUE(SamePath(ReadString(root, server), path));
            EXPECT_EQ(ReadString(root, server, L"ThreadingModel"), L"Both");
        }
        EXPECT_TRUE(SamePath(ReadString(root, Scoped(root, TypeLibFileKey())), path));
        EXPECT_TRUE(KeyExists(root, Scoped(root, InterfaceKey())));
    }

    // Nothing of the library in the scope, in either view.
    static void ExpectNothingIn(HKEY root, const char* why)
    {
        SCOPED_TRACE(why);
        for (REGSAM view : kBothViews) {
            SCOPED_TRACE(view == KEY_WOW64_64KEY ? "64-bit view" : "32-bit view");
            for (const LibraryClass& row : kLibraryClasses) {
                // A subkey cannot exist without its parent, so the absence of the class key also
                // covers ProgID, InprocServer32 and the rest below it.
                EXPECT_FALSE(KeyExists(root, Scoped(root, ClassKey(row)), view)) << row.progId;
                EXPECT_FALSE(KeyExists(root, Scoped(root, row.progId), view)) << row.progId;
            }
            EXPECT_FALSE(KeyExists(root, Scoped(root, TypeLibKey()), view));
        }
    }

    // interfaceKeysOfOtherView: under Wine, the platform's type-library
    // registration in a 64-bit process also writes the interface keys into
    // the 32-bit view, opened with KEY_WOW64_32KEY, which the per-user
    // override of HKEY_CLASSES_ROOT does not cover (seen with Wine 8);
    // unregistration removes them again.
    static void ExpectNothingOfTheMachine(const char* why, bool interfaceKeysOfOtherView = false)
    {
        SCOPED_TRACE(why);
        for (REGSAM view : kBothViews) {
            SCOPED_TRACE(view == KEY_WOW64_64KEY ? "64-bit view" : "32-bit view");
            const bool otherView = view != kOwnView;
            // HKEY_LOCAL_MACHINE is read directly because HKEY_CLASSES_ROOT merges in the user's
            // classes, and a per-user registration would then look like a machine-wide one.
            const std::wstring machine = L"Software\\Classes\\";
            for (const LibraryClass& row : kLibraryClasses) {
                EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine + ClassKey(row), view)) << row.progId;
                EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine + row.progId, view)) << row.progId;
            }
            EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine + TypeLibKey(), view));
            // Only the interface key in the other view is ever excused. With kOwnView equal to
            // KEY_WOW64_64KEY and the flag set, the 64-bit pass still checks it and the 32-bit
            // pass does not.
            if (!(otherView && interfaceKeysOfOtherView)) {
                EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, machine + InterfaceKey(), view));
            }
        }
    }
};

TEST_F(UserRegistrationTest, Regsvr32ForTheUserWritesOnlyUnderTheCurrentUserAndRemovesItAgain)
{
    ASSERT_EQ(Regsvr32(Dll(), false, L"/n /i:user"), 0u);
    ExpectRegisteredIn(HKEY_CURRENT_USER);
    ExpectNothingOfTheMachine("after regsvr32 /n /i:user", true);

    ASSERT_EQ(Regsvr32(Dll(), true, L"/n /i:user"), 0u);
    ExpectNothingIn(HKEY_CURRENT_USER, "after regsvr32 /u /n /i:user");
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID")) << "the CLSID key itself is never removed";
    // The flag is left false here, so the interface keys must be gone from both views.
    ExpectNothingOfTheMachine("after regsvr32 /u /n /i:user");
}

// Registered machine-wide, then for the user: the user's classes get the very
// keys, values, value types and data that the machine's classes got, and
// nothing of the machine changes but for one thing the platform does. Wine's
// type-library registration also writes the interface keys into the other
// registry view, opening that view explicitly; the per-user override of
// HKEY_CLASSES_ROOT does not cover a key opened so, and those interface keys
// land in the machine's classes of the other view, where a machine-wide
// registration writes them too. Each unregistration puts the registry back as
// it was, but for the containers CLSID, Interface and TypeLib of the user's
// classes.
TEST_F(UserRegistrationTest, ForTheUserTheKeysAreThoseOfTheMachineMovedUnderTheUsersClasses)
{
    const std::vector<std::wstring> none;
    const RegistryTree machineBefore = MachineLibraryTree();
    const RegistryTree machineOtherBefore = MachineLibraryTree(kOtherView);
    ASSERT_EQ(machineBefore.size(), 0u) << "the library is registered machine-wide already";
    ASSERT_EQ(TreeLines(UserClasses()), none) << "the user's classes hold more than their containers";

    ASSERT_EQ(Regsvr32(Dll()), 0u);
    const RegistryTree machineWrote = AddedOrChanged(machineBefore, MachineLibraryTree());
    const RegistryTree machineWroteOther = AddedOrChanged(machineOtherBefore, MachineLibraryTree(kOtherView));
    EXPECT_EQ(TreeLines(UserClasses()), none) << "the user's classes after regsvr32";
    ASSERT_EQ(Regsvr32(Dll(), true), 0u);
    EXPECT_EQ(Differences(machineBefore, MachineLibraryTree()), none) << "after regsvr32 /u";
    EXPECT_EQ(Differences(machineOtherBefore, MachineLibraryTree(kOtherView)), none)
        << "after regsvr32 /u, the other view";

    // The comparison below means something only when the machine's keys are all there.
    for (const LibraryClass& row : kLibraryClasses) {
        EXPECT_EQ(machineWrote.count(ClassKey(row) + L"\\InprocServer32"), 1u) << row.progId;
        EXPECT_EQ(machineWrote.count(std::wstring(row.progId) + L"\\CLSID"), 1u) << row.progId;
    }
    EXPECT_EQ(machineWrote.count(TypeLibFileKey()), 1u);
    EXPECT_EQ(machineWrote.count(InterfaceKey()), 1u);

    ASSERT_EQ(Regsvr32(Dll(), false, L"/n /i:user"), 0u);
    EXPECT_EQ(Differences(machineWrote, UserClasses()), none)
        << "\"-\": in the machine's classes only, \"+\": in the user's only";
    EXPECT_EQ(Differences(machineBefore, MachineLibraryTree()), none)
        << "the machine's classes after regsvr32 /n /i:user";
    EXPECT_EQ(Differences(machineOtherBefore, MachineLibraryTree(kOtherView)),
              Differences(RegistryTree(), Under(machineWroteOther, L"Interface")))
        << "the machine's classes of the other view after regsvr32 /n /i:user";

    ASSERT_EQ(Regsvr32(Dll(), true, L"/n /i:user"), 0u);
    EXPECT_EQ(TreeLines(UserClasses()), none) << "left by regsvr32 /u /n /i:user";
    EXPECT_EQ(Differences(machineBefore, MachineLibraryTree()), none) << "after regsvr32 /u /n /i:user";
    EXPECT_EQ(Differences(machineOtherBefore, MachineLibraryTree(kOtherView)), none)
        << "after regsvr32 /u /n /i:user, the other view";
}

TEST_F(UserRegistrationTest, DllInstallTakesUserInAnyCaseAndNothingForTheMachine)
{
    const ServerLibrary& server = ServerLibrary::Instance();
    ASSERT_TRUE(server.Module());

    ASSERT_EQ(server.Install(TRUE, L"USER"), S_OK);
    ExpectRegisteredIn(HKEY_CURRENT_USER);
    ExpectNothingOfTheMachine("after DllInstall(TRUE, \"USER\")", true);
    // The spelling differs from the one that registered, so removal must find the same scope
    // whatever the case.
    EXPECT_EQ(server.Install(FALSE, L"User"), S_OK);
    ExpectNothingIn(HKEY_CURRENT_USER, "after DllInstall(FALSE, \"User\")");
    ExpectNothingOfTheMachine("after DllInstall(FALSE, \"User\")");

    // Null and empty command lines are DllRegisterServer and DllUnregisterServer.
    for (const wchar_t* machine : {static_cast<const wchar_t*>(nullptr), L""}) {
        SCOPED_TRACE(machine ? "empty command line" : "null command line");
        ASSERT_EQ(server.Install(TRUE, machine), S_OK);
        ExpectRegisteredIn(HKEY_CLASSES_ROOT);
        ExpectNothingIn(HKEY_CURRENT_USER, "machine registration");
        // Unregistering inside the loop lets the empty command line start from a clean registry,
        // so its keys cannot be left over from the null one.
        EXPECT_EQ(server.Install(FALSE, machine), S_OK);
        ExpectNothingIn(HKEY_CLASSES_ROOT, "after DllInstall(FALSE, machine)");
    }
    EXPECT_EQ(server.Install(FALSE, nullptr), S_OK) << "unregistering twice is no failure";
}

TEST_F(UserRegistrationTest, DllInstallRefusesAnyOtherCommandLineAndWritesNothing)
{
    const ServerLibrary& server = ServerLibrary::Instance();
    ASSERT_TRUE(server.Module());
    // The near misses show that the whole text must match: "users" rules out a prefix match, and
    // the two with a space rule out trimming.
    for (const wchar_t* line : {L"machine", L"users", L" user", L"user "}) {
        SCOPED_TRACE(testing::Message() << "command line '" << std::string(line, line + wcslen(line)) << "'");
        EXPECT_EQ(server.Install(TRUE, line), E_INVALIDARG);
        EXPECT_EQ(server.Install(FALSE, line), E_INVALIDARG);
        ExpectNothingIn(HKEY_CURRENT_USER, "refused");
        ExpectNothingIn(HKEY_CLASSES_ROOT, "refused");
    }
}

}  // namespace
