// How collections scale across threads: eight collections on eight threads,
// one each, against one thread doing all of the same work, as a speed-up
// (one thread's time / eight threads' time; 8 means perfect scaling).
//
// The edits row is measured three ways in one run:
//   - collections made one after another on this thread, as a host does that
//     hands its documents to worker threads: whatever the allocator puts side
//     by side lies side by side;
//   - the same collections with another collection made between each two, so
//     that no two of the eight are neighbours in memory;
//   - the same edits on a private text and private spans of each thread's
//     own, pages apart, with no object and no call: the machine's ceiling at
//     that moment.
// Beside the first two: how many cache lines the collection objects and
// their ranges share with another collection's. Then the small cycle a host
// runs per text segment, and the platform's own allocations
// (SysAllocString/SysFreeString) measured the same way.
//
//   threads_bench [pairs per collection, default 200000] [rounds, default 5]

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SmallCycle.h"
#include "com/Module.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"

namespace {

using bench::Check;

constexpr int kThreads = 8;
constexpr LONG kRanges = 4;
constexpr uintptr_t kLine = 64;
const wchar_t kText[] = L"The cat sat.";
const wchar_t kPiece[] = L"abc";
constexpr LONG kPieceLength = 3;

using Collections = std::vector<ComPtr<IDovraRanges5>>;

ComPtr<IDovraRanges5> NewCollection()
{
    ComPtr<IDovraRanges5> collection;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, collection.ReceiveVoid()), "create");
    BSTR text = SysAllocString(kText);
    Check(collection->put_Text(text), "Text");
    SysFreeString(text);
    for (LONG i = 0; i < kRanges; ++i) {
        ComPtr<IDovraRange> range;
        Check(collection->AddRange(-1, range.Receive()), "AddRange");
        Check(range->put_Start(i * 3), "Start");
        Check(range->put_Length(2), "Length");
    }
    return collection;
}

// kThreads collections; with spacers, another collection (kept in spacers)
// is made before each one.
Collections MakeCollections(Collections* spacers)
{
    Collections made;
    for (int i = 0; i < kThreads; ++i) {
        if (spacers) spacers->push_back(NewCollection());
        made.push_back(NewCollection());
    }
    return made;
}

// The cache lines that the objects of one collection (itself and its
// ranges) cover and that another of these collections' objects cover too.
int SharedLines(const Collections& collections)
{
    std::map<uintptr_t, std::set<size_t>> owners;
    auto cover = [&](const void* object, size_t size, size_t owner) {
        const uintptr_t begin = reinterpret_cast<uintptr_t>(object);
        for (uintptr_t line = begin / kLine; line <= (begin + size - 1) / kLine; ++line) owners[line].insert(owner);
    };
    for (size_t owner = 0; owner < collections.size(); ++owner) {
        IDovraRanges5* collection = collections[owner].Get();
        cover(CDovraRanges::FromInterface(collection), sizeof(ComObject<CDovraRanges>), owner);
        for (LONG i = 0; i < kRanges; ++i) {
            ComPtr<IDovraRange> range;
            Check(collection->get_item(i, range.Receive()), "item");
            cover(CDovraRange::FromInterface(range.Get()), sizeof(ComObject<CDovraRange>), owner);
        }
    }
    return static_cast<int>(std::count_if(owners.begin(), owners.end(), [](const auto& line) {
        return line.second.size() > 1;
    }));
}

bench::SpeedUpTimes EditSpeedUp(const Collections& collections, int pairs, int rounds)
{
    BSTR piece = SysAllocString(kPiece);
    const bench::SpeedUpTimes times = bench::SpeedUp(kThreads, [&](int index) {
        IDovraRanges5* collection = collections[static_cast<size_t>(index)].Get();
        for (int i = 0; i < pairs; ++i) {
            Check(collection->InsertString(0, piece), "InsertString");
            Check(collection->RemoveString(0, kPieceLength), "RemoveString");
        }
    }, rounds);
    SysFreeString(piece);
    return times;
}

// One thread's private copy of the same state: the text's units and the
// ranges' spans, on pages of its own.
struct PrivateText {
    OLECHAR units[64];
    UINT length;
    RangeSpan spans[kRanges];
};

void MoveSpans(PrivateText& state, const RangeEdit& edit)
{
    for (RangeSpan& span : state.spans) {
        const RangeAdjustment moved = AdjustRange(edit, span.start, span.length);
        span = {moved.start, moved.length};
    }
}

void PrivateEditPairs(PrivateText& state, int pairs)
{
    for (int i = 0; i < pairs; ++i) {
        std::memmove(state.units + kPieceLength, state.units, state.length * sizeof(OLECHAR));
        std::memcpy(state.units, kPiece, kPieceLength * sizeof(OLECHAR));
        state.length += kPieceLength;
        MoveSpans(state, {EditKind::Insertion, 0, kPieceLength});
        state.length -= kPieceLength;
        std::memmove(state.units, state.units + kPieceLength, state.length * sizeof(OLECHAR));
        MoveSpans(state, {EditKind::Removal, 0, kPieceLength});
    }
}

bench::SpeedUpTimes CeilingSpeedUp(int pairs, int rounds)
{
    std::vector<PrivateText*> states;
    for (int i = 0; i < kThreads; ++i) {
        auto* state = static_cast<PrivateText*>(
            VirtualAlloc(nullptr, sizeof(PrivateText), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        if (!state) Check(E_OUTOFMEMORY, "VirtualAlloc");
        state->length = static_cast<UINT>(wcslen(kText));
        std::memcpy(state->units, kText, state->length * sizeof(OLECHAR));
        for (LONG r = 0; r < kRanges; ++r) state->spans[r] = {r * 3, 2};
        states.push_back(state);
    }
    const bench::SpeedUpTimes times = bench::SpeedUp(kThreads, [&](int index) {
        PrivateEditPairs(*states[static_cast<size_t>(index)], pairs);
    }, rounds);
    for (PrivateText* state : states) VirtualFree(state, 0, MEM_RELEASE);
    return times;
}

void EditRow(const char* label, const bench::SpeedUpTimes& times, int pairs, const char* lines)
{
    std::printf("  %-30s %9.3f us %9.3f us %8.2fx  %s\n", label, times.alone * 1e6 / (static_cast<double>(pairs) * kThreads),
                times.together * 1e6 / pairs, times.Ratio(), lines);
}

}  // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("threads_bench %s, %u cores, %d threads, load %s (1, 5, 15 min), best of %d\n", bench::Arch(),
                bench::CoreCount(), kThreads, bench::LoadAverage().c_str(), rounds);
    std::printf("edits: InsertString(0, \"abc\") / RemoveString(0, 3) on \"The cat sat.\" with %ld ranges, "
                "%d pairs per collection\n", static_cast<long>(kRanges), pairs);
    std::printf("  %-30s %12s %12s %9s  %s\n", "", "one thread", "each thread", "speed-up",
                "lines shared between collections");
    {
        // Made first, while the heap is as a host's would be at its start.
        const Collections adjacent = MakeCollections(nullptr);
        Collections spacers;
        const Collections spaced = MakeCollections(&spacers);
        char adjacentLines[32], spacedLines[32];
        std::snprintf(adjacentLines, sizeof adjacentLines, "%d", SharedLines(adjacent));
        std::snprintf(spacedLines, sizeof spacedLines, "%d", SharedLines(spaced));

        // Measured in turn, each round, so that the machine's load falls on all three alike.
        bench::SpeedUpTimes one{1e30, 1e30}, apart{1e30, 1e30}, ceiling{1e30, 1e30};
        auto keep = [](bench::SpeedUpTimes& best, const bench::SpeedUpTimes& t) {
            best.alone = std::min(best.alone, t.alone);
            best.together = std::min(best.together, t.together);
        };
        for (int round = 0; round < rounds; ++round) {
            keep(one, EditSpeedUp(adjacent, pairs, 1));
            keep(apart, EditSpeedUp(spaced, pairs, 1));
            keep(ceiling, CeilingSpeedUp(pairs * 10, 1));
        }
        EditRow("made one after another", one, pairs, adjacentLines);
        EditRow("spaced apart", apart, pairs, spacedLines);
        EditRow("private arrays (ceiling, x10)", ceiling, pairs * 10, "-");
        std::printf("  one after another: %.2fx the ceiling, %.2fx the spaced collections\n",
                    one.Ratio() / ceiling.Ratio(), one.Ratio() / apart.Ratio());
    }
    {
        const int cycles = 2000;
        bench::SmallCycle cycle;
        const bench::SpeedUpTimes times = bench::SpeedUp(kThreads, [&](int) {
            for (int i = 0; i < cycles; ++i) cycle.Run();
        });
        std::printf("small cycle: %.2f us per cycle alone, %.2f us on %d threads; speed-up %.2fx\n",
                    times.alone * 1e6 / (cycles * kThreads), times.together * 1e6 / cycles, kThreads, times.Ratio());
        const int strings = 20000;
        const bench::SpeedUpTimes platform = bench::SpeedUp(kThreads, [&](int) {
            for (int i = 0; i < strings; ++i) bench::SmallCycle::Strings();
        });
        std::printf("platform SysAllocString/SysFreeString (x%d): %.3f us alone, %.3f us on %d threads; speed-up %.2fx\n",
                    bench::SmallCycle::kStrings, platform.alone * 1e6 / (strings * kThreads),
                    platform.together * 1e6 / strings, kThreads, platform.Ratio());
    }
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
