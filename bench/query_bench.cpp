// What a range query costs against the edit walk it is compared with.
//
// A collection of N ranges of this server, spread over a text of N code units,
// each 1 to 16 units long, a third of them with a property "kind". Timed, in
// the same process: one edit walk over them (an InsertString followed by the
// RemoveString that undoes it, halved: one walk each), and each query
// (RangesAt, RangesIn over 64 units, RangesWith by name, RangesWith by name
// and value, RangesWith with no name, which gives every range), each with the
// array it hands back. Printed: nanoseconds per range of the collection and
// the ratio to one edit walk (the target for every query is at most 3x), and
// apart from it what the host's release of the array costs, per range of the
// collection (one Release per range found).
//
//   query_bench [--quick]     --quick: N = 10,000 and fewer repeats

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "range/DovraRangeQuery.h"
#include "range/DovraRanges.h"
#include "com/Module.h"
#include "com/Variant.h"

namespace {

using bench::Check;
const auto Seconds = bench::Now;

Variant String(const wchar_t* text)
{
    Variant v;
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = Bstr::FromText(text).Detach();
    return v;
}

Variant Missing()
{
    Variant v;
    V_VT(&v) = VT_ERROR;
    V_ERROR(&v) = DISP_E_PARAMNOTFOUND;
    return v;
}

ComPtr<IDovraRanges5> Collection(LONG count)
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "CreateInstance");
    const std::wstring text(static_cast<size_t>(count), L'x');
    Check(ranges->put_Text(Bstr::FromUnits(text.data(), static_cast<UINT>(text.size())).Get()), "Text");
    std::mt19937 random(7);
    const Bstr kind = Bstr::FromText(L"kind");
    const Variant noun = String(L"noun"), verb = String(L"verb");
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        range->put_Start(i);
        range->put_Length(std::min<LONG>(1 + static_cast<LONG>(random() % 16), count - i));
        if (i % 3 == 0) range->put_Property(kind.Get(), (i % 2 ? noun : verb).Get());
    }
    return ranges;
}

void Run(LONG count, int repeats)
{
    ComPtr<IDovraRanges5> ranges = Collection(count);
    ComPtr<IDovraRangeQuery> query;
    Check(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, query.ReceiveVoid()), "query");
    const Bstr inserted = Bstr::FromText(L"abc");
    const LONG middle = count / 2;

    // One walk: half of an insertion and the removal that undoes it.
    const double walk = bench::Best([&] {
        Check(ranges->InsertString(middle, inserted.Get()), "InsertString");
        Check(ranges->RemoveString(middle, 3), "RemoveString");
    }, repeats) / 2;

    const Variant kind = String(L"kind"), noun = String(L"noun"), missing = Missing();
    struct Row {
        const char* name;
        std::function<HRESULT(VARIANT*)> call;
    };
    const Row rows[] = {
        {"RangesAt",
         [&](VARIANT* r) { return query->RangesAt(ranges.Get(), middle, VARIANT_FALSE, r); }},
        {"RangesIn 64 units",
         [&](VARIANT* r) { return query->RangesIn(ranges.Get(), middle, 64, VARIANT_FALSE, r); }},
        {"RangesWith name",
         [&](VARIANT* r) { return query->RangesWith(ranges.Get(), kind.Get(), missing.Get(), r); }},
        {"RangesWith name, value",
         [&](VARIANT* r) { return query->RangesWith(ranges.Get(), kind.Get(), noun.Get(), r); }},
        {"RangesWith all",
         [&](VARIANT* r) { return query->RangesWith(ranges.Get(), missing.Get(), missing.Get(), r); }},
    };
    const double per = 1e9 / static_cast<double>(count);
    std::printf("N = %ld: edit walk %.2f ns per range\n", static_cast<long>(count), walk * per);
    // What the platform's array of N VARIANTs costs alone, made and destroyed.
    const double array = bench::Best([&] {
        SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(count));
        if (!a) Check(E_OUTOFMEMORY, "SafeArrayCreateVector");
        SafeArrayDestroy(a);
    }, repeats);
    std::printf("  an empty array of N VARIANTs, made and destroyed: %.2f ns per element\n", array * per);
    std::printf("  %-24s %8s %10s %8s %12s\n", "query", "found", "ns/range", "ratio", "release ns");
    for (const Row& row : rows) {
        ULONG found = 0;
        double call = 1e30, release = 1e30;
        for (int r = 0; r < repeats; ++r) {
            Variant result;
            const double begin = Seconds();
            Check(row.call(&result), row.name);
            const double answered = Seconds();
            found = V_ARRAY(&result)->rgsabound[0].cElements;
            result.Clear();
            const double released = Seconds();
            call = std::min(call, answered - begin);
            release = std::min(release, released - answered);
        }
        std::printf("  %-24s %8lu %10.2f %7.2fx %12.2f\n", row.name, static_cast<unsigned long>(found), call * per,
                    call / walk, release * per);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#ifdef _WIN64
    std::printf("query_bench x64\n");
#else
    std::printf("query_bench x86\n");
#endif
    if (quick)
        Run(10000, 5);
    else
        Run(100000, 20);
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
