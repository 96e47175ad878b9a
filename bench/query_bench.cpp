// What a range query costs, against the floors it is compared with.
//
// A collection of N ranges of this server, spread over a text of N code units,
// each 1 to 16 units long, a third of them with a property "kind". Timed, in
// the same process, for N = 1,000, 100,000 and 1,000,000:
//   - RangesAt and RangesIn (over 64 units) at 1,000 places spread over the
//     text, each with the array it hands back, against a sorted array of the
//     same positions searched by binary search, the hits collected into a
//     new vector (the floor: what any index must at least do);
//   - one edit walk (an InsertString) and the first RangesAt after it;
//   - for N = 100,000: every query against one edit walk, as before,
//     EnumRanges against RangesWith on the same filter, and the edit walk of
//     a collection whose index is kept against a twin's that has none;
//   - for N = 1,000,000: the memory the first query of each pair leaves
//     behind, per range.
// Printed: nanoseconds per query, the hits, and each ratio.
//
//   query_bench [--quick]     --quick: N = 1,000 and 100,000, fewer repeats

#include <windows.h>
#include <objbase.h>
#include <psapi.h>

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

constexpr LONG kLongest = 16;
constexpr LONG kStretch = 64;
constexpr int kPlaces = 1000;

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

struct Placed {
    LONG start;
    LONG end;
    void* range;
};

ComPtr<IDovraRanges5> Collection(LONG count, std::vector<Placed>& placed)
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "CreateInstance");
    const std::wstring text(static_cast<size_t>(count), L'x');
    Check(ranges->put_Text(Bstr::FromUnits(text.data(), static_cast<UINT>(text.size())).Get()), "Text");
    Check(ranges->put_OriginText(Bstr::FromUnits(text.data(), static_cast<UINT>(text.size())).Get()), "OriginText");
    std::mt19937 random(7);
    const Bstr kind = Bstr::FromText(L"kind");
    const Variant noun = String(L"noun"), verb = String(L"verb");
    placed.clear();
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        const LONG length = std::min<LONG>(1 + static_cast<LONG>(random() % kLongest), count - i);
        range->put_Start(i);
        range->put_Length(length);
        range->put_OriginStart(i);
        range->put_OriginLength(length);
        if (i % 3 == 0) range->put_Property(kind.Get(), (i % 2 ? noun : verb).Get());
        placed.push_back({i, i + length, range.Get()});
    }
    return ranges;
}

// The floor: the ranges sorted by start, a binary search for the last start
// the query can take, then back over the starts within the longest length.
std::vector<void*> FloorQuery(const std::vector<Placed>& sorted, LONG pos, LONG count)
{
    std::vector<void*> hits;
    hits.reserve(2 * kLongest + count);
    const LONG last = pos + count;
    auto it = std::upper_bound(sorted.begin(), sorted.end(), last,
                               [](LONG p, const Placed& r) { return p < r.start; });
    while (it != sorted.begin()) {
        --it;
        if (it->start < pos - kLongest) break;
        if (it->end > pos && (count == 0 ? it->start <= pos : it->start < last)) hits.push_back(it->range);
    }
    return hits;
}

ULONG Found(Variant& result) { return V_ARRAY(&result)->rgsabound[0].cElements; }

struct Timing {
    double seconds;  // per call, best run
    double hits;     // per call
};

// Best per-call time over `repeats` runs of a call at every place; a call
// that reads every range is run at as many of the places as fit 50 ms a run.
Timing PerPlace(const std::vector<LONG>& all, int repeats, const std::function<ULONG(LONG)>& call)
{
    const double probeBegin = Seconds();
    for (size_t i = 0; i < 10; ++i) call(all[i]);
    const double probe = (Seconds() - probeBegin) / 10;
    const size_t used = std::clamp<size_t>(static_cast<size_t>(0.05 / std::max(probe, 1e-9)), 10, all.size());
    const std::vector<LONG> places(all.begin(), all.begin() + static_cast<ptrdiff_t>(used));
    double best = 1e30;
    ULONG hits = 0;
    for (int r = 0; r < repeats; ++r) {
        hits = 0;
        const double begin = Seconds();
        for (LONG pos : places) hits += call(pos);
        best = std::min(best, Seconds() - begin);
    }
    return {best / static_cast<double>(places.size()), static_cast<double>(hits) / static_cast<double>(places.size())};
}

// The process's commit charge (PagefileUsage; Wine leaves PrivateUsage 0).
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

struct Growth {
    double at = 0, in = 0, floorAt = 0, floorIn = 0;
};

Growth Run(LONG count, int repeats)
{
    std::vector<Placed> placed;
    const SIZE_T bare = PrivateBytes();
    ComPtr<IDovraRanges5> ranges = Collection(count, placed);
    const SIZE_T made = PrivateBytes();
    ComPtr<IDovraRangeQuery> query;
    Check(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, query.ReceiveVoid()), "query");
    std::mt19937 random(3);
    std::vector<LONG> places;
    for (int i = 0; i < kPlaces; ++i) places.push_back(static_cast<LONG>(random() % static_cast<unsigned>(count)));

    std::printf("N = %ld\n", static_cast<long>(count));
    // The first query of each pair makes that pair's index.
    for (VARIANT_BOOL origin : {VARIANT_FALSE, VARIANT_TRUE}) {
        Variant result;
        Check(query->RangesAt(ranges.Get(), count / 2, origin, &result), "RangesAt");
    }
    if (count >= 1000000) {
        const SIZE_T indexed = PrivateBytes();
        std::printf("  memory: %.1f bytes per range for the collection, %.1f more for both pairs' indexes\n",
                    static_cast<double>(made - bare) / count, static_cast<double>(indexed - made) / count);
    }

    const Timing at = PerPlace(places, repeats, [&](LONG pos) {
        Variant result;
        Check(query->RangesAt(ranges.Get(), pos, VARIANT_FALSE, &result), "RangesAt");
        return Found(result);
    });
    const Timing in = PerPlace(places, repeats, [&](LONG pos) {
        Variant result;
        Check(query->RangesIn(ranges.Get(), pos, kStretch, VARIANT_FALSE, &result), "RangesIn");
        return Found(result);
    });
    const Timing originAt = PerPlace(places, repeats, [&](LONG pos) {
        Variant result;
        Check(query->RangesAt(ranges.Get(), pos, VARIANT_TRUE, &result), "RangesAt origin");
        return Found(result);
    });
    const Timing floorAt = PerPlace(places, repeats, [&](LONG pos) {
        return static_cast<ULONG>(FloorQuery(placed, pos, 0).size());
    });
    const Timing floorIn = PerPlace(places, repeats, [&](LONG pos) {
        return static_cast<ULONG>(FloorQuery(placed, pos, kStretch).size());
    });
    std::printf("  %-28s %10s %8s %10s %8s\n", "query", "ns", "hits", "floor ns", "ratio");
    auto row = [](const char* name, Timing t, Timing floor) {
        std::printf("  %-28s %10.1f %8.1f %10.1f %7.1fx\n", name, t.seconds * 1e9, t.hits, floor.seconds * 1e9,
                    t.seconds / floor.seconds);
    };
    row("RangesAt", at, floorAt);
    row("RangesAt, origin pair", originAt, floorAt);
    row("RangesIn 64 units", in, floorIn);

    // One edit walk, and the first query after it, which brings the index up to date.
    const Bstr inserted = Bstr::FromText(L"abc");
    double edit = 1e30, first = 1e30;
    for (int r = 0; r < std::max(repeats, 5); ++r) {
        const LONG pos = places[static_cast<size_t>(r) % places.size()];
        const double begin = Seconds();
        Check(ranges->InsertString(pos, inserted.Get()), "InsertString");
        const double edited = Seconds();
        Variant result;
        Check(query->RangesAt(ranges.Get(), pos, VARIANT_FALSE, &result), "RangesAt");
        const double answered = Seconds();
        edit = std::min(edit, edited - begin);
        first = std::min(first, answered - edited);
        Check(ranges->RemoveString(pos, 3), "RemoveString");
        result.Clear();
        Check(query->RangesAt(ranges.Get(), pos, VARIANT_FALSE, &result), "RangesAt");
    }
    std::printf("  InsertString %.1f us; the first RangesAt after it %.1f us: %.2fx the edit\n", edit * 1e6,
                first * 1e6, first / edit);

    if (count == 100000) {
        // As before: each query, per range of the collection, against one edit walk.
        const Variant kind = String(L"kind"), noun = String(L"noun"), missing = Missing();
        struct Row {
            const char* name;
            std::function<HRESULT(VARIANT*)> call;
        };
        const LONG middle = count / 2;
        const Row rows[] = {
            {"RangesAt", [&](VARIANT* r) { return query->RangesAt(ranges.Get(), middle, VARIANT_FALSE, r); }},
            {"RangesIn 64 units",
             [&](VARIANT* r) { return query->RangesIn(ranges.Get(), middle, kStretch, VARIANT_FALSE, r); }},
            {"RangesWith name",
             [&](VARIANT* r) { return query->RangesWith(ranges.Get(), kind.Get(), missing.Get(), r); }},
            {"RangesWith name, value",
             [&](VARIANT* r) { return query->RangesWith(ranges.Get(), kind.Get(), noun.Get(), r); }},
            {"RangesWith all",
             [&](VARIANT* r) { return query->RangesWith(ranges.Get(), missing.Get(), missing.Get(), r); }},
        };
        const double per = 1e9 / static_cast<double>(count);
        std::printf("  per range of the collection, against one edit walk (%.2f ns per range):\n", edit * per);
        std::printf("  %-28s %8s %10s %8s %12s\n", "query", "found", "ns/range", "ratio", "release ns");
        double with[2] = {};
        int withRow = 0;
        for (const Row& r : rows) {
            ULONG found = 0;
            double call = 1e30, release = 1e30;
            for (int k = 0; k < repeats; ++k) {
                Variant result;
                const double begin = Seconds();
                Check(r.call(&result), r.name);
                const double answered = Seconds();
                found = Found(result);
                result.Clear();
                const double released = Seconds();
                call = std::min(call, answered - begin);
                release = std::min(release, released - answered);
            }
            if (std::strncmp(r.name, "RangesWith name", 15) == 0 && withRow < 2) with[withRow++] = call;
            std::printf("  %-28s %8lu %10.2f %7.2fx %12.2f\n", r.name, static_cast<unsigned long>(found),
                        call * per, call / edit, release * per);
        }
        // EnumRanges reads the same filter; its enumerator is made after the lock.
        const VARIANT* values[] = {&missing.Get(), &noun.Get()};
        const char* names[] = {"EnumRanges name", "EnumRanges name, value"};
        for (int k = 0; k < 2; ++k) {
            double call = 1e30;
            for (int j = 0; j < repeats; ++j) {
                IUnknown* enumerator = nullptr;
                const double begin = Seconds();
                Check(ranges->get_EnumRanges(kind.Get(), *values[k], &enumerator), "EnumRanges");
                call = std::min(call, Seconds() - begin);
                enumerator->Release();
            }
            std::printf("  %-28s %8s %10.2f %7.2fx   %.2fx RangesWith\n", names[k], "", call * per, call / edit,
                        call / with[k]);
        }

        // What keeping the index costs the edit walk: the same edits on this
        // collection, whose index hears of each, and on a twin that was never
        // asked a position query, taking turns; a query between two rounds
        // brings the index up to date, untimed.
        std::vector<Placed> twinPlaced;
        ComPtr<IDovraRanges5> twin = Collection(count, twinPlaced);
        constexpr int kEditPairs = 20;
        double kept = 1e30, none = 1e30;
        for (int round = 0; round < std::max(repeats, 5); ++round) {
            for (IDovraRanges5* edited : {ranges.Get(), twin.Get()}) {
                const double begin = Seconds();
                for (int k = 0; k < kEditPairs; ++k) {
                    Check(edited->InsertString(places[static_cast<size_t>(k)], inserted.Get()), "InsertString");
                    Check(edited->RemoveString(places[static_cast<size_t>(k)], 3), "RemoveString");
                }
                double& best = edited == ranges.Get() ? kept : none;
                best = std::min(best, Seconds() - begin);
            }
            Variant result;
            Check(query->RangesAt(ranges.Get(), middle, VARIANT_FALSE, &result), "RangesAt");
        }
        std::printf("  edit walk with the index kept %.2f ns per range, with no index %.2f: %.2fx\n",
                    kept * per / (2 * kEditPairs), none * per / (2 * kEditPairs), kept / none);
    }
    std::fflush(stdout);
    return {at.seconds, in.seconds, floorAt.seconds, floorIn.seconds};
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("query_bench %s, %u cores\n", bench::Arch(), bench::CoreCount());
    // The largest first, while the heap holds nothing freed by earlier runs.
    Growth large{};
    if (!quick) large = Run(1000000, 5);
    const Growth middle = Run(100000, quick ? 5 : 20);
    const Growth small = Run(1000, quick ? 5 : 50);
    if (!quick) {
        std::printf("growth from N = 1,000 to 1,000,000: RangesAt %.2fx (floor %.2fx), RangesIn %.2fx (floor %.2fx)\n",
                    large.at / small.at, large.floorAt / small.floorAt, large.in / small.in,
                    large.floorIn / small.floorIn);
    }
    (void)middle;
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
