// The registrar's script reader and its two directions, on keys of this test's
// own under the classes root of the test prefix.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "server/Registrar.h"
#include "tests/hosts/LibraryClasses.h"
#include "tests/hosts/ServerLibrary.h"
#include "tests/support/ComTest.h"
#include "tests/support/RegistryKeys.h"

namespace {

// Every key these tests write lies under this one, so deleting it removes all their traces. The
// scripts spell the name out, and the two must agree.
const wchar_t kRoot[] = L"DvrRangeRegistrarTest";

// Reads the default value when name is null. A missing key, a missing value and a value that is
// not REG_SZ all give nullopt, which keeps "no value" apart from an empty string.
std::optional<std::wstring> ReadString(const std::wstring& path, const wchar_t* name = nullptr)
{
    wchar_t buffer[512];
    // RegGetValueW counts in bytes, not characters, and overwrites this with the size it returned.
    DWORD bytes = sizeof buffer;
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return std::wstring(buffer);
}

bool Exists(const std::wstring& path)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Missing parent keys are created on the way, so a single call can build a deep path. A key that
// already exists is just opened.
void CreateKey(const std::wstring& path)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class RegistrarTest : public ComTest {
protected:
    // Clears what an interrupted earlier run may have left, since several tests take the absence
    // of the root as proof that nothing was written. The result is ignored because the key is
    // normally not there.
    void SetUp() override { RegDeleteTreeW(HKEY_CLASSES_ROOT, kRoot); }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CLASSES_ROOT, kRoot);
        ComTest::TearDown();
    }

    // Gives a registrar that knows one replacement, which scripts write as %MODULE%. Any other
    // name between percent signs makes a script fail, as the malformed scripts below show.
    CRegistrar WithModule(const wchar_t* path)
    {
        CRegistrar registrar;
        registrar.AddReplacement(L"MODULE", path);
        return registrar;
    }
};

// The shape of our class scripts, under a root of the test's own.
const wchar_t kScript[] = LR"(
HKCR
{
    NoRemove DvrRangeRegistrarTest
    {
        Plain = s 'Plain ''quoted'' value'
        {
            CLSID = s '{0EE86D78-E55A-4A54-9BE0-B0165EAF067B}'
        }
        'Quoted Name' = s 'x'
        ForceRemove {0EE86D78-E55A-4A54-9BE0-B0165EAF067B} = s 'Owned'
        {
            ForceRemove Flag
            Server = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
                val Percent = s '100%%'
            }
        }
    }
}
)";

// The key that the script marks ForceRemove: it is replaced whole on registration and deleted with
// everything under it on unregistration.
const wchar_t kOwned[] = L"DvrRangeRegistrarTest\\{0EE86D78-E55A-4A54-9BE0-B0165EAF067B}";

TEST_F(RegistrarTest, RegistersKeysValuesAndReplacements)
{
    // The module path goes in as it is, quotes and braces included: it is never read as script.
    const wchar_t* path = L"C:\\O'Brien's {files}\\%x%\\DvrRange.dll";
    ASSERT_EQ(WithModule(path).RunScript(kScript, true), S_OK);

    // A doubled quote inside a quoted string stands for one quote.
    EXPECT_EQ(ReadString(L"DvrRangeRegistrarTest\\Plain"), L"Plain 'quoted' value");
    EXPECT_EQ(ReadString(L"DvrRangeRegistrarTest\\Plain\\CLSID"), L"{0EE86D78-E55A-4A54-9BE0-B0165EAF067B}");
    EXPECT_EQ(ReadString(L"DvrRangeRegistrarTest\\Quoted Name"), L"x");
    EXPECT_EQ(ReadString(kOwned), L"Owned");
    EXPECT_TRUE(Exists(std::wstring(kOwned) + L"\\Flag"));
    EXPECT_EQ(ReadString(std::wstring(kOwned) + L"\\Flag"), std::nullopt) << "a key without a value has none";
    // The %x% and the braces come back untouched, so replaced text is not searched again for
    // replacements.
    EXPECT_EQ(ReadString(std::wstring(kOwned) + L"\\Server"), path);
    EXPECT_EQ(ReadString(std::wstring(kOwned) + L"\\Server", L"ThreadingModel"), L"Both");
    // A doubled percent sign is the escape for one, so 100%% is stored as 100%.
    EXPECT_EQ(ReadString(std::wstring(kOwned) + L"\\Server", L"Percent"), L"100%");
}

TEST_F(RegistrarTest, ForceRemoveReplacesTheKeyWhole)
{
    // Seeds keys that the script does not name: two below ForceRemove keys, which must vanish, and
    // one below a plain key, which must survive.
    CreateKey(std::wstring(kOwned) + L"\\Old\\Deeper");
    CreateKey(std::wstring(kOwned) + L"\\Flag\\Old");
    CreateKey(L"DvrRangeRegistrarTest\\Plain\\Kept");
    ASSERT_EQ(WithModule(L"m.dll").RunScript(kScript, true), S_OK);
    EXPECT_FALSE(Exists(std::wstring(kOwned) + L"\\Old"));
    EXPECT_FALSE(Exists(std::wstring(kOwned) + L"\\Flag\\Old"));
    EXPECT_TRUE(Exists(L"DvrRangeRegistrarTest\\Plain\\Kept")) << "a plain key is written into, not replaced";
}

TEST_F(RegistrarTest, UnregistersWhatTheScriptWrote)
{
    CRegistrar registrar = WithModule(L"m.dll");
    ASSERT_EQ(registrar.RunScript(kScript, true), S_OK);
    // The same script text drives both directions; only the flag differs.
    ASSERT_EQ(registrar.RunScript(kScript, false), S_OK);
    EXPECT_TRUE(Exists(kRoot)) << "NoRemove";
    EXPECT_FALSE(Exists(L"DvrRangeRegistrarTest\\Plain"));
    EXPECT_FALSE(Exists(L"DvrRangeRegistrarTest\\Quoted Name"));
    EXPECT_FALSE(Exists(kOwned));

    // Again, with nothing left to remove, and with foreign keys about.
    EXPECT_EQ(registrar.RunScript(kScript, false), S_OK);
    ASSERT_EQ(registrar.RunScript(kScript, true), S_OK);
    // The three foreign keys cover a plain key, a ForceRemove key and the NoRemove root, each of
    // which treats unknown subkeys by its own rule.
    CreateKey(L"DvrRangeRegistrarTest\\Plain\\Foreign");
    CreateKey(std::wstring(kOwned) + L"\\Server\\Foreign");
    CreateKey(L"DvrRangeRegistrarTest\\Unnamed");
    ASSERT_EQ(registrar.RunScript(kScript, false), S_OK);
    EXPECT_TRUE(Exists(L"DvrRangeRegistrarTest\\Plain\\Foreign"));
    // Plain itself stays because it holds a foreign subkey, but it loses the default value and the
    // CLSID subkey that the script wrote.
    EXPECT_EQ(ReadString(L"DvrRangeRegistrarTest\\Plain"), std::nullopt);
    EXPECT_FALSE(Exists(L"DvrRangeRegistrarTest\\Plain\\CLSID"));
    EXPECT_FALSE(Exists(kOwned)) << "a ForceRemove key goes with everything under it";
    EXPECT_TRUE(Exists(L"DvrRangeRegistrarTest\\Unnamed")) << "only keys the script names are deleted";
}

TEST_F(RegistrarTest, KeywordsIgnoreCase)
{
    // Varies the case of the root name, the keywords, the string type and the replacement name:
    // %module% finds MODULE. The script also stands on one line, so line breaks carry no meaning.
    ASSERT_EQ(WithModule(L"m.dll").RunScript(
                  L"hkcr { noremove DvrRangeRegistrarTest { forceremove A = S 'a' { VAL v = s '%module%' } } }", true),
              S_OK);
    EXPECT_EQ(ReadString(L"DvrRangeRegistrarTest\\A"), L"a");
    EXPECT_EQ(ReadString(L"DvrRangeRegistrarTest\\A", L"v"), L"m.dll");
}

TEST_F(RegistrarTest, MalformedScriptsFailAndWriteNothing)
{
    // One brace here and 100 in the loop are closed by the 101 below. The braces balance and each
    // level has a name, so the nesting depth is all that is left to reject.
    std::wstring deep = L"HKCR { DvrRangeRegistrarTest ";
    for (int i = 0; i < 100; ++i) deep += L"{ K ";
    for (int i = 0; i < 101; ++i) deep += L"} ";

    const std::vector<std::wstring> scripts = {
        L"HKCR",
        L"HKCR {",
        L"HKCR { DvrRangeRegistrarTest",
        L"HKCR { DvrRangeRegistrarTest { }",
        L"HKCR { DvrRangeRegistrarTest } }",
        L"HKCR DvrRangeRegistrarTest { }",
        L"HKLM { DvrRangeRegistrarTest }",
        L"HKCR { DvrRangeRegistrarTest = s 'unterminated }",
        L"HKCR { DvrRangeRegistrarTest = s unquoted }",
        L"HKCR { DvrRangeRegistrarTest = d '5' }",
        L"HKCR { DvrRangeRegistrarTest = }",
        L"HKCR { DvrRangeRegistrarTest = s }",
        L"HKCR { DvrRangeRegistrarTest { val = s 'x' } }",
        L"HKCR { DvrRangeRegistrarTest { val V s 'x' } }",
        L"HKCR { val V = s 'x' }",
        L"HKCR { NoRemove }",
        L"HKCR { ForceRemove { } }",
        L"HKCR { '' }",
        L"HKCR { 'DvrRangeRegistrarTest\\Path' }",
        L"HKCR { DvrRangeRegistrarTest = s '%UNKNOWN%' }",
        L"HKCR { DvrRangeRegistrarTest = s '%MODULE' }",
        // Well-formed up to a fault near the end: nothing of the first part is written.
        L"HKCR { DvrRangeRegistrarTest = s 'written?' } HKCR {",
        deep,
    };
    // One registrar runs every script in both directions, so a failed run must not affect the
    // next.
    CRegistrar registrar = WithModule(L"m.dll");
    for (const std::wstring& script : scripts) {
        SCOPED_TRACE(std::string(script.begin(), script.end()).substr(0, 80));
        for (bool install : {true, false}) {
            // Unregistering has to reject a bad script with the same error as registering.
            EXPECT_EQ(registrar.RunScript(script, install), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
            // SetUp removed the root, so its absence shows that a script is read to its end before
            // the first key is written.
            EXPECT_FALSE(Exists(kRoot));
        }
    }
}

TEST_F(RegistrarTest, MissingScriptResourceFails)
{
    // The module is the test program itself. Just failure is required here, not a particular error
    // code.
    HRESULT hr = WithModule(L"m.dll").RunResource(GetModuleHandleW(nullptr), 102, true);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
}

// The script every class of the library has registered with, one class's
// ProgID, class identifier and description put in.
std::string ClassScript(const LibraryClass& row)
{
    // Narrows character by character, which keeps the text intact as long as it is plain ASCII.
    auto narrow = [](const std::wstring& text) { return std::string(text.begin(), text.end()); };
    // The result is compared with the resource as a whole, so spacing and line ends in this
    // literal count as well.
    std::string script = R"(HKCR
{
    PROGID = s 'DESCRIPTION'
    {
        CLSID = s 'CLASSID'
    }
    NoRemove CLSID
    {
        ForceRemove CLASSID = s 'DESCRIPTION'
        {
            ProgID = s 'PROGID'
            ForceRemove Programmable
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Both'
            }
        }
    }
}
)";
    // The search is case-sensitive: PROGID is filled in while the key name ProgID stays, and
    // CLASSID does not match CLSID.
    const std::pair<std::string, std::string> fields[] = {
        {"PROGID", narrow(row.progId)}, {"DESCRIPTION", narrow(row.displayName)}, {"CLASSID", narrow(GuidText(*row.classId))}};
    for (const auto& field : fields)
        for (size_t at = script.find(field.first); at != std::string::npos; at = script.find(field.first, at))
            script.replace(at, field.first.size(), field.second);
    return script;
}

// The vector arrives through the LONG_PTR parameter. A resource name is either a small number or a
// pointer to a string; string names are skipped, and TRUE keeps the enumeration going.
BOOL CALLBACK AddResourceNumber(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR numbers)
{
    if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<WORD>*>(numbers)->push_back(LOWORD(name));
    return TRUE;
}

// The library's registration scripts, in the order of their resource numbers.
std::vector<std::string> LibraryScripts(HMODULE library)
{
    std::vector<WORD> numbers;
    EnumResourceNamesW(library, L"REGISTRY", &AddResourceNumber, reinterpret_cast<LONG_PTR>(&numbers));
    // Sorted by number because the caller pairs the scripts with the class table by position and
    // should not depend on the order of enumeration.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> scripts;
    for (WORD number : numbers) {
        HRSRC found = FindResourceW(library, MAKEINTRESOURCEW(number), L"REGISTRY");
        HGLOBAL loaded = found ? LoadResource(library, found) : nullptr;
        const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        // A resource that cannot be loaded still adds an empty string, so the later scripts keep
        // their positions. The text is copied with its explicit size, as resource data has no
        // terminator.
        scripts.push_back(text ? std::string(text, SizeofResource(library, found)) : std::string());
    }
    return scripts;
}

TEST_F(RegistrarTest, TheLibraryCarriesOneScriptPerClassInTheShapeEveryClassHas)
{
    HMODULE library = LoadLibraryExW(EnvironmentText(L"DVR_DLL").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(library, nullptr) << "DVR_DLL";
    const std::vector<std::string> scripts = LibraryScripts(library);
    // The scripts are copies, so they remain valid after the library is unmapped.
    FreeLibrary(library);
    // Has to stop the test on a mismatch, because the loop below indexes the table by script
    // number.
    ASSERT_EQ(scripts.size(), std::size(kLibraryClasses));
    for (size_t i = 0; i < scripts.size(); ++i) {
        SCOPED_TRACE(std::string(kLibraryClasses[i].progId, kLibraryClasses[i].progId + wcslen(kLibraryClasses[i].progId)));
        // The table has to list the classes in the order of their script resource numbers for this
        // comparison to hold.
        EXPECT_EQ(scripts[i], ClassScript(kLibraryClasses[i]));
    }
}

}  // namespace
