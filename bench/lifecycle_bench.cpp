// What ranges and collections cost to create and release.
//
// Printed, each against a baseline measured in this process:
// - 100,000 ranges made with CreateRange, then released, against 100,000
//   HeapAlloc of 64 bytes, then HeapFree;
// - one empty collection created and released, in microseconds;
// - a collection holding 100,000 ranges released, against 100,000 HeapFree;
// - the small cycle a host runs per text segment (new collection, 12-unit
//   text, 4 ranges, Data get, second collection, Data put, EnumRanges,
//   release all), in microseconds, against SysAllocString/SysFreeString.
//
//   lifecycle_bench

#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SmallCycle.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "com/Module.h"

namespace {

using bench::Best;
using bench::Check;

const int kRanges = 100000;

ComPtr<IDovraRanges5> NewCollection()
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "create");
    return ranges;
}

double HeapBlocks(int count)
{
    std::vector<void*> blocks(static_cast<size_t>(count));
    HANDLE heap = GetProcessHeap();
    return Best([&] {
        for (void*& b : blocks) b = HeapAlloc(heap, 0, 64);
        for (void* b : blocks) HeapFree(heap, 0, b);
    });
}

double HeapFrees(int count)
{
    std::vector<void*> blocks(static_cast<size_t>(count));
    HANDLE heap = GetProcessHeap();
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        for (void*& b : blocks) b = HeapAlloc(heap, 0, 64);
        const double begin = bench::Now();
        for (void* b : blocks) HeapFree(heap, 0, b);
        best = std::min(best, bench::Now() - begin);
    }
    return best;
}

}  // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("lifecycle_bench %s, %u cores\n", bench::Arch(), bench::CoreCount());
    {
        ComPtr<IDovraRanges5> factory = NewCollection();
        std::vector<ComPtr<IDovraRange>> ranges(kRanges);
        const double heap = HeapBlocks(kRanges);
        const double created = Best([&] {
            for (auto& r : ranges) Check(factory->CreateRange(r.Receive()), "CreateRange");
            for (auto& r : ranges) r.Reset();
        }, 3);
        std::printf("create + release %d ranges: %.1f ms; %d HeapAlloc/HeapFree of 64 B: %.2f ms; ratio %.2fx\n",
                    kRanges, created * 1e3, kRanges, heap * 1e3, created / heap);

        const int collections = 10000;
        std::vector<ComPtr<IDovraRanges5>> made(collections);
        const double empty = Best([&] {
            for (auto& c : made) c = NewCollection();
            for (auto& c : made) c.Reset();
        }, 3);
        std::printf("create + release one empty collection: %.3f us\n", empty * 1e6 / collections);

        double released = 1e30;
        for (int run = 0; run < 3; ++run) {
            ComPtr<IDovraRanges5> large = NewCollection();
            for (int i = 0; i < kRanges; ++i) {
                ComPtr<IDovraRange> range;
                Check(large->AddRange(-1, range.Receive()), "AddRange");
            }
            const double begin = bench::Now();
            large.Reset();
            released = std::min(released, bench::Now() - begin);
        }
        const double frees = HeapFrees(kRanges);
        std::printf("release a collection of %d ranges: %.1f ms; %d HeapFree: %.2f ms; ratio %.2fx\n", kRanges,
                    released * 1e3, kRanges, frees * 1e3, released / frees);
    }
    {
        // Many short runs, the best kept: the figure is a time, not a ratio,
        // so other work on the machine is kept out of it as far as it can be.
        const int cycles = 200;
        bench::SmallCycle cycle;
        const double seconds = Best([&] { for (int i = 0; i < cycles; ++i) cycle.Run(); }, 50);
        const double strings = Best([&] {
            for (int i = 0; i < cycles; ++i) bench::SmallCycle::Strings();
        }, 50);
        std::printf("small cycle, one thread: %.2f us per cycle; %d SysAllocString/SysFreeString: %.2f us; ratio %.1fx\n",
                    seconds * 1e6 / cycles, bench::SmallCycle::kStrings, strings * 1e6 / cycles, seconds / strings);
    }
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
