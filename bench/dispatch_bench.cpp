// Calls by name across threads: eight collections on eight threads, one each,
// each doing InsertString/RemoveString pairs through IDispatch the way a
// late-bound host does (GetIDsOfNames, then Invoke), against one thread doing
// all eight collections' pairs. Beside it, the same pairs made through the
// platform's own type information (ITypeInfo::GetIDsOfNames and ::Invoke on
// the object's interface table), which is what the server's dispatch adds to.
// Printed: time per pair and the speed-up of eight threads over one.
//
// The type library is registered for the current user while it runs (calls by
// name need it) and unregistered at the end.
//
//   dispatch_bench [pairs per collection, default 20000]

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "range/DovraRanges.h"
#include "com/Bstr.h"
#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/Module.h"

// Exported by oleaut32 but missing from the cross compiler's headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib*, OLECHAR*, OLECHAR*);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND);

namespace {

using bench::Check;

constexpr int kThreads = 8;

// The build's type library: DvrRange.tlb in the directory above this program's.
std::wstring TypeLibraryPath()
{
    wchar_t path[MAX_PATH];
    DWORD size = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring program(path, size);
    std::wstring bench = program.substr(0, program.find_last_of(L"\\/"));
    return bench.substr(0, bench.find_last_of(L"\\/")) + L"\\DvrRange.tlb";
}

// One pair by name: InsertString(0, "xy") then RemoveString(0, 2), each name
// looked up before its call, as a host without early binding does.
struct ByName {
    virtual ~ByName() = default;
    virtual HRESULT Ids(LPOLESTR* name, DISPID* id) = 0;
    virtual HRESULT Call(DISPID id, DISPPARAMS* params) = 0;

    // namesEachCall false: the ids are looked up once, as an early-bound
    // host would; callsToo false: names only, no call.
    void Pairs(int count, bool namesEachCall = true, bool callsToo = true)
    {
        LPOLESTR insertName = const_cast<LPOLESTR>(L"InsertString");
        LPOLESTR removeName = const_cast<LPOLESTR>(L"RemoveString");
        Bstr piece = Bstr::FromText(L"xy");
        DISPID insertId, removeId;
        Check(Ids(&insertName, &insertId), "GetIDsOfNames");
        Check(Ids(&removeName, &removeId), "GetIDsOfNames");
        for (int i = 0; i < count; ++i) {
            DISPID id = insertId;
            if (namesEachCall) Check(Ids(&insertName, &id), "GetIDsOfNames");
            if (!callsToo) {
                Check(Ids(&removeName, &id), "GetIDsOfNames");
                continue;
            }
            VARIANT insertArgs[2];  // in reverse order
            V_VT(&insertArgs[0]) = VT_BSTR;
            V_BSTR(&insertArgs[0]) = piece.Get();
            V_VT(&insertArgs[1]) = VT_I4;
            V_I4(&insertArgs[1]) = 0;
            DISPPARAMS insert{insertArgs, nullptr, 2, 0};
            Check(Call(id, &insert), "InsertString");

            id = removeId;
            if (namesEachCall) Check(Ids(&removeName, &id), "GetIDsOfNames");
            VARIANT removeArgs[2];
            V_VT(&removeArgs[0]) = VT_I4;
            V_I4(&removeArgs[0]) = 2;
            V_VT(&removeArgs[1]) = VT_I4;
            V_I4(&removeArgs[1]) = 0;
            DISPPARAMS remove{removeArgs, nullptr, 2, 0};
            Check(Call(id, &remove), "RemoveString");
        }
    }
};

// Through the server's IDispatch.
struct ServerDispatch : ByName {
    explicit ServerDispatch(IDovraRanges5* ranges) : object(ranges) {}
    HRESULT Ids(LPOLESTR* name, DISPID* id) override
    {
        return object->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, id);
    }
    HRESULT Call(DISPID id, DISPPARAMS* params) override
    {
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
    }
    IDovraRanges5* object;
};

// Through the platform's type information, straight on the interface table.
struct PlatformTypeInfo : ByName {
    PlatformTypeInfo(IDovraRanges5* ranges, ITypeInfo* typeInfo) : object(ranges), info(typeInfo) {}
    HRESULT Ids(LPOLESTR* name, DISPID* id) override { return info->GetIDsOfNames(name, 1, id); }
    HRESULT Call(DISPID id, DISPPARAMS* params) override
    {
        return info->Invoke(object, id, DISPATCH_METHOD, params, nullptr, nullptr, nullptr);
    }
    IDovraRanges5* object;
    ITypeInfo* info;
};

struct Collections {
    std::vector<ComPtr<IDovraRanges5>> ranges;
    ComPtr<ITypeInfo> info;

    Collections()
    {
        for (int i = 0; i < kThreads; ++i) {
            ComPtr<IDovraRanges5> r;
            Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, r.ReceiveVoid()), "create");
            Check(r->put_Text(Bstr::FromText(L"sixteen units...").Get()), "Text");
            ranges.push_back(r);
        }
        Check(ranges[0]->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Receive()), "GetTypeInfo");
    }
};

// The byte offset in the interface table of the method with the given id,
// looked for in the interface and its bases.
ULONG_PTR TableOffset(ITypeInfo* start, MEMBERID id)
{
    ComPtr<ITypeInfo> info(start);
    while (info) {
        TYPEATTR* attr = nullptr;
        Check(info->GetTypeAttr(&attr), "GetTypeAttr");
        WORD count = attr->cFuncs, bases = attr->cImplTypes;
        info->ReleaseTypeAttr(attr);
        for (WORD i = 0; i < count; ++i) {
            FUNCDESC* desc = nullptr;
            Check(info->GetFuncDesc(i, &desc), "GetFuncDesc");
            bool found = desc->memid == id && desc->invkind == INVOKE_FUNC;
            ULONG_PTR offset = static_cast<ULONG_PTR>(desc->oVft);
            info->ReleaseFuncDesc(desc);
            if (found) return offset;
        }
        HREFTYPE ref;
        ComPtr<ITypeInfo> base;
        if (bases == 0 || FAILED(info->GetRefTypeOfImplType(0, &ref)) || FAILED(info->GetRefTypeInfo(ref, base.Receive())))
            break;
        info = base;
    }
    Check(E_FAIL, "TableOffset");
    return 0;
}

using Runner = std::function<void(IDovraRanges5*, ITypeInfo*, int)>;

// Best of three: one thread doing every collection's pairs in turn, and one
// thread per collection at once; only the pairs are timed.
bench::SpeedUpTimes Measure(Collections& c, int pairs, const Runner& run)
{
    return bench::SpeedUp(kThreads, [&](int index) { run(c.ranges[static_cast<size_t>(index)].Get(), c.info.Get(), pairs); });
}

void Report(const char* label, const bench::SpeedUpTimes& times, int pairs)
{
    const double all = static_cast<double>(pairs) * kThreads;
    printf("  %-34s %8.2f us %10.2f us %9.2fx\n", label, times.alone / all * 1e6, times.together / pairs * 1e6,
           times.Ratio());
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 20000;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::wstring tlb = TypeLibraryPath();
    {
        ComPtr<ITypeLib> library;
        Check(LoadTypeLibEx(tlb.c_str(), REGKIND_NONE, library.Receive()), "LoadTypeLibEx");
        Check(RegisterTypeLibForUser(library.Get(), const_cast<OLECHAR*>(tlb.c_str()), nullptr),
              "RegisterTypeLibForUser");
    }
    printf("dispatch_bench %s, %u cores, %d threads, %d pairs per collection, load %s (1, 5, 15 min)\n",
           bench::Arch(), bench::CoreCount(), kThreads, pairs, bench::LoadAverage().c_str());
    printf("  %-34s %11s %13s %10s\n", "InsertString/RemoveString by name", "one thread", "eight threads",
           "speed-up");
    {
        Collections collections;
        Report("server IDispatch", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo*, int n) {
                   ServerDispatch(r).Pairs(n);
               }), pairs);
        Report("platform ITypeInfo, names + Invoke", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo* i, int n) {
                   PlatformTypeInfo(r, i).Pairs(n);
               }), pairs);
        printf("  parts of it:\n");
        Report("server GetIDsOfNames alone", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo*, int n) {
                   ServerDispatch(r).Pairs(n, true, false);
               }), pairs);
        Report("server Invoke, ids looked up once", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo*, int n) {
                   ServerDispatch(r).Pairs(n, false);
               }), pairs);
        Report("platform ITypeInfo::Invoke alone", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo* i, int n) {
                   PlatformTypeInfo(r, i).Pairs(n, false);
               }), pairs);
        Report("platform DispCallFunc alone", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo* i, int n) {
                   ULONG_PTR insertAt = TableOffset(i, 0x18), removeAt = TableOffset(i, 0x19);
                   Bstr piece = Bstr::FromText(L"xy");
                   VARTYPE types[2] = {VT_I4, VT_BSTR};
                   VARTYPE removeTypes[2] = {VT_I4, VT_I4};
                   for (int k = 0; k < n; ++k) {
                       VARIANT pos, text, length, result;
                       V_VT(&pos) = VT_I4; V_I4(&pos) = 0;
                       V_VT(&text) = VT_BSTR; V_BSTR(&text) = piece.Get();
                       V_VT(&length) = VT_I4; V_I4(&length) = 2;
                       VARIANTARG* insertArgs[2] = {&pos, &text};
                       VARIANTARG* removeArgs[2] = {&pos, &length};
                       Check(DispCallFunc(r, insertAt, CC_STDCALL, VT_ERROR, 2, types, insertArgs, &result), "call");
                       Check(V_ERROR(&result), "InsertString");
                       Check(DispCallFunc(r, removeAt, CC_STDCALL, VT_ERROR, 2, removeTypes, removeArgs, &result), "call");
                       Check(V_ERROR(&result), "RemoveString");
                   }
               }), pairs);
        Report("interface table, no dispatch", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo*, int n) {
                   Bstr piece = Bstr::FromText(L"xy");
                   for (int k = 0; k < n; ++k) {
                       Check(r->InsertString(0, piece.Get()), "InsertString");
                       Check(r->RemoveString(0, 2), "RemoveString");
                   }
               }), pairs);
    }
    printf("  (one thread: time per pair; eight threads: time per pair on each thread)\n");
    ServerModule::Instance().Term();
    for (SYSKIND kind : {SYS_WIN32, SYS_WIN64}) UnRegisterTypeLibForUser(LIBID_DVRRANGELib, 1, 0, 0, kind);
    CoUninitialize();
    return 0;
}
