// The consumer project's program, myhost.exe: creates a collection by class id and the
// query by ProgID (registration-free, through myhost.exe.manifest), calls
// through the interface table and by name, and loads the DvrRange.tlb that
// came with the package for this architecture. Prints "consumer checks
// passed" when everything held.
#include <windows.h>
#include <oleauto.h>
#include <cstdio>
#include <string>

#include "DvrRange.h"

namespace {

// Counts the failed checks. A failure is printed and the run goes on, so one run reports as much
// as it can, and main turns a count above zero into exit status 1.
int failures = 0;

void Check(bool held, const char* what)
{
    if (!held) {
        std::printf("FAIL: %s\n", what);
        ++failures;
    }
}

std::wstring BesideThisProgram(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1) + name;
}

void CheckTypeLibrary()
{
    ITypeLib* library = nullptr;
    // REGKIND_NONE loads the library without writing to the registry, which keeps this check
    // registration-free.
    const HRESULT hr = LoadTypeLibEx(BesideThisProgram(L"DvrRange.tlb").c_str(), REGKIND_NONE, &library);
    Check(SUCCEEDED(hr), "LoadTypeLibEx(DvrRange.tlb)");
    if (FAILED(hr)) return;
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attributes))) {
        Check(IsEqualGUID(attributes->guid, LIBID_DVRRANGELib), "the type library is DVRRANGELib");
        Check(attributes->syskind == (sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32),
              "the type library is the one of this architecture");
        // The attributes belong to the library, so they go back through ReleaseTLibAttr while the
        // library is still held.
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
    // The order of the && chain matters: mat is used only after AddRange has succeeded. In the
    // text, "mat" starts at index 19 and is 3 long.
    Check(SUCCEEDED(ranges->put_Text(text)) && SUCCEEDED(ranges->AddRange(-1, &mat)) &&
              SUCCEEDED(mat->put_Start(19)) && SUCCEEDED(mat->put_Length(3)),
          "a range over 'mat'");
    BSTR words = SysAllocString(L"quietly ");
    // Index 8 is the start of "sat" and "quietly " has 8 characters, so a range starting at 19
    // behind the insertion must move to 27.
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
    // One range was added above, so Count must come back as a VT_I4 holding 1. The && chain
    // invokes only with an id that the name lookup delivered.
    Check(SUCCEEDED(ranges->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &count)) &&
              SUCCEEDED(ranges->Invoke(count, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result,
                                       nullptr, nullptr)) &&
              V_VT(&result) == VT_I4 && V_I4(&result) == 1,
          "Count by name");
    VariantClear(&result);
    // mat is still null when put_Text or AddRange failed.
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
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    CheckTypeLibrary();
    CheckClasses();
    // Each check function releases its interfaces before it returns, so none is held when COM is
    // shut down here.
    CoUninitialize();
    if (failures) return 1;
    std::printf("consumer checks passed\n");
    return 0;
}
