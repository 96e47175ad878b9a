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
#include <thread>
#include <vector>

#include "range/DovraRanges.h"
#include "server/Bstr.h"
#include "server/ComObject.h"
#include "server/ComPtr.h"
#include "server/Module.h"

// Exported by oleaut32 but missing from the cross compiler's headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib*, OLECHAR*, OLECHAR*);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND);

namespace {

constexpr int kThreads = 8;

double Now()
{
    static LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        fprintf(stderr, "%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
        ExitProcess(1);
    }
}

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

    void Pairs(int count)
    {
        LPOLESTR insertName = const_cast<LPOLESTR>(L"InsertString");
        LPOLESTR removeName = const_cast<LPOLESTR>(L"RemoveString");
        Bstr piece = Bstr::FromText(L"xy");
        for (int i = 0; i < count; ++i) {
            DISPID id;
            Check(Ids(&insertName, &id), "GetIDsOfNames");
            VARIANT insertArgs[2];  // in reverse order
            V_VT(&insertArgs[0]) = VT_BSTR;
            V_BSTR(&insertArgs[0]) = piece.Get();
            V_VT(&insertArgs[1]) = VT_I4;
            V_I4(&insertArgs[1]) = 0;
            DISPPARAMS insert{insertArgs, nullptr, 2, 0};
            Check(Call(id, &insert), "InsertString");

            Check(Ids(&removeName, &id), "GetIDsOfNames");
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

using Runner = std::function<void(IDovraRanges5*, ITypeInfo*, int)>;

// Best of three: one thread doing every collection's pairs in turn, and one
// thread per collection at once.
std::pair<double, double> Measure(Collections& c, int pairs, const Runner& run)
{
    double alone = 1e30, together = 1e30;
    for (int round = 0; round < 3; ++round) {
        double start = Now();
        for (auto& r : c.ranges) run(r.Get(), c.info.Get(), pairs);
        alone = std::min(alone, Now() - start);

        std::vector<std::thread> threads;
        start = Now();
        for (auto& r : c.ranges) {
            IDovraRanges5* object = r.Get();
            ITypeInfo* info = c.info.Get();
            threads.emplace_back([=] {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                run(object, info, pairs);
                CoUninitialize();
            });
        }
        for (auto& t : threads) t.join();
        together = std::min(together, Now() - start);
    }
    return {alone, together};
}

void Report(const char* label, std::pair<double, double> times, int pairs)
{
    const double all = static_cast<double>(pairs) * kThreads;
    printf("  %-34s %8.2f us %10.2f us %9.2fx\n", label, times.first / all * 1e6,
           times.second / pairs * 1e6, times.first / times.second);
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
#ifdef _WIN64
    const char* arch = "x64";
#else
    const char* arch = "x86";
#endif
    printf("dispatch_bench %s, %u cores, %d threads, %d pairs per collection\n", arch,
           std::thread::hardware_concurrency(), kThreads, pairs);
    printf("  %-34s %11s %13s %10s\n", "InsertString/RemoveString by name", "one thread", "eight threads",
           "speed-up");
    {
        Collections collections;
        Report("server IDispatch", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo*, int n) {
                   ServerDispatch(r).Pairs(n);
               }), pairs);
        Report("platform ITypeInfo::Invoke", Measure(collections, pairs, [](IDovraRanges5* r, ITypeInfo* i, int n) {
                   PlatformTypeInfo(r, i).Pairs(n);
               }), pairs);
    }
    printf("  (one thread: time per pair; eight threads: time per pair on each thread)\n");
    ServerModule::Instance().Term();
    for (SYSKIND kind : {SYS_WIN32, SYS_WIN64}) UnRegisterTypeLibForUser(LIBID_DVRRANGELib, 1, 0, 0, kind);
    CoUninitialize();
    return 0;
}
