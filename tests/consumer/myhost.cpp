// The consumer project's program, myhost.exe: creates a collection by class id and the
// query by ProgID (registration-free, through the manifest that
// dvrrange_add_manifest embedded), calls through the interface table and by
// name, and loads the DvrRange.tlb that came with the package for this
// architecture. Checks that its manifest depends on exactly the assembly
// the DLL beside it is. Prints "consumer checks passed" when everything held.
#include <windows.h>
#include <oleauto.h>
#include <cctype>
#include <cstdio>
#include <string>

#include "DvrRange.h"

namespace {

// Counts the failed checks of the whole run. main turns a count other than 0 into exit status 1.
int failures = 0;

// Reports and counts a failed check but does not stop the run, so one run can show several
// failures. A caller whose next step needs the checked result has to return by itself.
void Check(bool held, const char* what)
{
    if (!held) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}

// Builds the path from the running program's own path, so the working directory plays no part. The
// cut keeps the last backslash; if there were none, npos + 1 is 0 and the bare name is returned.
std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1) + name;
}

// Resource 1 of type RT_MANIFEST (24) of a module: its manifest.
std::string ManifestOf(HMODULE module)
{
    // Each step runs only when the one before it succeeded, so a module without the resource gives
    // an empty string. The length comes from SizeofResource because resource data has no
    // terminating null, and the returned string is a copy that outlives the module.
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    const char* text = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return text ? std::string(text, SizeofResource(module, resource)) : std::string();
}

// The value of an attribute of the first <assemblyIdentity> at or after `from`.
std::string IdentityAttribute(const std::string& manifest, size_t from, const char* attribute)
{
    // A plain text search, not an XML parse: the element is taken to end at the first "/>" after
    // its start, so it has to be self-closing.
    const size_t begin = manifest.find("<assemblyIdentity", from);
    if (begin == std::string::npos) return std::string();
    const std::string element = manifest.substr(begin, manifest.find("/>", begin) - begin);
    const std::string key = std::string(attribute) + "=\"";
    // The element begins with "<assemblyIdentity", so a match is never at position 0 and the
    // character before it can be read. Only a match after white space is an attribute name of its
    // own.
    for (size_t at = element.find(key); at != std::string::npos; at = element.find(key, at + 1)) {
        if (!std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;  // a longer name ending in it
        const size_t value = at + key.size();
        return element.substr(value, element.find('"', value) - value);
    }
    return std::string();
}

void CheckManifest()
{
    const std::string own = ManifestOf(GetModuleHandleW(nullptr));
    Check(!own.empty(), "myhost.exe carries its manifest");
    // This position is where the later lookups start, so they read the identity inside the
    // dependency and not one that stands before it.
    const size_t dependency = own.find("<dependentAssembly");
    Check(dependency != std::string::npos, "the manifest has a dependency");
    if (dependency == std::string::npos) return;

    // Loading as a data file gives access to the resources without running the DLL's code or
    // loading its imports.
    HMODULE dll = LoadLibraryExW(BesideThisProgram(L"DvrRange.dll").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Check(dll != nullptr, "DvrRange.dll beside myhost.exe");
    if (!dll) return;
    const std::string assembly = ManifestOf(dll);
    FreeLibrary(dll);
    const char* architecture = sizeof(void*) == 8 ? "amd64" : "x86";
    Check(IdentityAttribute(own, dependency, "processorArchitecture") == architecture,
          "the dependency is for this program's architecture");
    for (const char* attribute : {"name", "version", "processorArchitecture"}) {
        // The test for an empty value comes first because two missing attributes would both read
        // as empty strings and compare equal.
        Check(!IdentityAttribute(assembly, 0, attribute).empty() &&
                  IdentityAttribute(own, dependency, attribute) == IdentityAttribute(assembly, 0, attribute),
              (std::string("the dependency's ") + attribute + " is the DLL's assembly's").c_str());
    }
}

void CheckTypeLibrary()
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without registering it, so the check leaves the registry as
    // it was.
    const HRESULT hr = LoadTypeLibEx(BesideThisProgram(L"DvrRange.tlb").c_str(), REGKIND_NONE, &library);
    Check(SUCCEEDED(hr), "LoadTypeLibEx(DvrRange.tlb)");
    if (FAILED(hr)) return;
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attributes))) {
        Check(IsEqualGUID(attributes->guid, LIBID_DVRRANGELib), "the type library is DVRRANGELib");
        Check(attributes->syskind == (sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32),
              "the type library is the one of this architecture");
        // The attributes belong to the library and go back to it before its own Release.
        library->ReleaseTLibAttr(attributes);
    }
    ITypeInfo* info = nullptr;
    Check(SUCCEEDED(library->GetTypeInfoOfGuid(IID_IDovraRanges5, &info)), "IDovraRanges5 in the type library");
    if (info) info->Release();
    library->Release();
}

void CheckClasses()
{
    IDovraRanges* ranges = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_DovraRanges, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRanges,
                                  reinterpret_cast<void**>(&ranges));
    Check(SUCCEEDED(hr), "CoCreateInstance(CLSID_DovraRanges)");
    if (FAILED(hr)) return;
    BSTR text = SysAllocString(L"The cat sat on the mat.");
    IDovraRange* mat = nullptr;
    LONG start = 0;
    // In the text "mat" starts at position 19 and has 3 characters. The chain stops at the first
    // failure, so mat is used only after AddRange has succeeded.
    Check(SUCCEEDED(ranges->put_Text(text)) && SUCCEEDED(ranges->AddRange(-1, &mat)) &&
              SUCCEEDED(mat->put_Start(19)) && SUCCEEDED(mat->put_Length(3)),
          "a range over 'mat'");
    BSTR words = SysAllocString(L"quietly ");
    // Eight characters go in at position 8, before the range, so its start moves from 19 to 27.
    // mat is tested because the chain above may have ended before it was set.
    Check(SUCCEEDED(ranges->InsertString(8, words)) && mat && SUCCEEDED(mat->get_Start(&start)) && start == 27,
          "the range follows the insertion");
    SysFreeString(words);
    SysFreeString(text);

    // By name, through the type library the DLL's assembly names.
    DISPID count = 0;
    LPOLESTR name = const_cast<LPOLESTR>(L"Count");
    DISPPARAMS none{};
    VARIANT result;
    VariantInit(&result);
    // One range was added, so Count is 1. The VARIANT's type is tested before its value is read.
    Check(SUCCEEDED(ranges->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &count)) &&
              SUCCEEDED(ranges->Invoke(count, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                       nullptr, nullptr)) &&
              V_VT(&result) == VT_I4 && V_I4(&result) == 1,
          "Count by name");
    VariantClear(&result);
    if (mat) mat->Release();
    ranges->Release();

    CLSID query{};
    Check(SUCCEEDED(CLSIDFromProgID(L"DvrRange.RangeQuery.R1", &query)), "CLSIDFromProgID(DvrRange.RangeQuery.R1)");
    IDovraRangeQuery* q = nullptr;
    Check(SUCCEEDED(CoCreateInstance(query, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRangeQuery,
                                     reinterpret_cast<void**>(&q))),
          "the query created by ProgID");
    if (q) q->Release();
}

}  // namespace

int main()
{
    // COM is initialised before the first check and closed only after each function has released
    // its interfaces. Exit status 1 stands for a failed start as well as for failed checks.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    CheckManifest();
    CheckTypeLibrary();
    CheckClasses();
    CoUninitialize();
    if (failures) return 1;
    std::printf("consumer checks passed\n");
    return 0;
}
