// Registration for the current user only (regsvr32 /n /i:user, DllInstall) and
// DllInstall's machine-wide form, with the keys read back from both registry
// views. The suite always leaves the library unregistered in both scopes.

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <optional>
#include <string>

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
