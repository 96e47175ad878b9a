// How collections scale across threads: eight collections on eight threads,
// one each, against one thread doing all of the same work, as a speed-up
// (1 thread's time / 8 threads' time; 8 means perfect scaling).
//
// Rows: InsertString/RemoveString pairs and Count reads; the small cycle a
// host runs per text segment; and beside it the platform's own allocations
// (SysAllocString/SysFreeString) measured the same way.
//
//   threads_bench

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstdio>
#include <functional>
#include <vector>

#include "bench/BenchSupport.h"
#include "bench/SmallCycle.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "com/Module.h"

namespace {

using bench::Check;

const int kThreads = 8;

// Best speed-up over a few runs: work(index) is one collection's share.
double SpeedUp(const std::function<void(int)>& work, double* oneThread = nullptr, double* eightThreads = nullptr)
{
    double single = 1e30, parallel = 1e30;
    for (int run = 0; run < 3; ++run) {
        single = std::min(single, bench::OnThreads(1, [&](int) {
            for (int i = 0; i < kThreads; ++i) work(i);
        }));
        parallel = std::min(parallel, bench::OnThreads(kThreads, work));
    }
    if (oneThread) *oneThread = single;
    if (eightThreads) *eightThreads = parallel;
    return single / parallel;
}

}  // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("threads_bench %s, %u cores, %d threads\n", bench::Arch(), bench::CoreCount(), kThreads);
    {
        std::vector<ComPtr<IDovraRanges5>> collections(kThreads);
        BSTR text = SysAllocString(L"a text of some fifty code units for the edits here");
        BSTR piece = SysAllocString(L"ab");
        for (auto& c : collections) {
            Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, c.ReceiveVoid()), "create");
            Check(c->put_Text(text), "Text");
            for (LONG i = 0; i < 10; ++i) {
                ComPtr<IDovraRange> range;
                Check(c->AddRange(-1, range.Receive()), "AddRange");
                range->put_Start(i * 5);
                range->put_Length(3);
            }
        }
        const int pairs = 50000;
        double one = 0, eight = 0;
        const double speedUp = SpeedUp([&](int index) {
            IDovraRanges5* c = collections[static_cast<size_t>(index)].Get();
            LONG count = 0;
            for (int i = 0; i < pairs; ++i) {
                const LONG pos = (i * 7) % 40;
                Check(c->InsertString(pos, piece), "InsertString");
                Check(c->RemoveString(pos, 2), "RemoveString");
                Check(c->get_Count(&count), "Count");
            }
        }, &one, &eight);
        std::printf("InsertString/RemoveString + Count: %.3f us per pair alone, %.3f us on %d threads; speed-up %.2fx\n",
                    one * 1e6 / (pairs * kThreads), eight * 1e6 / pairs, kThreads, speedUp);
        SysFreeString(piece);
        SysFreeString(text);

        // The same edits by the rule on a plain array of each thread's own,
        // no object and no platform call: how far this machine lets eight
        // threads scale work that shares nothing.
        // Each array apart from the others' cache lines.
        std::vector<std::vector<RangeSpan>> plain(kThreads, std::vector<RangeSpan>(64));
        volatile LONG sink = 0;
        const double plainSpeedUp = SpeedUp([&](int index) {
            RangeSpan* spans = plain[static_cast<size_t>(index)].data() + 24;
            for (LONG i = 0; i < 10; ++i) spans[i] = {i * 5, 3};
            for (int i = 0; i < pairs * 20; ++i) {
                const LONG pos = (i * 7) % 40;
                for (const RangeEdit edit : {RangeEdit{EditKind::Insertion, pos, 2}, RangeEdit{EditKind::Removal, pos, 2}})
                    for (RangeSpan* span = spans; span != spans + 10; ++span) {
                        const RangeAdjustment moved = AdjustRange(edit, span->start, span->length);
                        *span = {moved.start, moved.length};
                    }
            }
            sink = sink + spans[0].start;
        }, &one, &eight);
        std::printf("  the same edits on a plain array of each thread's own (x20): speed-up %.2fx\n", plainSpeedUp);
    }
    {
        const int cycles = 2000;
        bench::SmallCycle cycle;
        double one = 0, eight = 0;
        const double speedUp = SpeedUp([&](int) { for (int i = 0; i < cycles; ++i) cycle.Run(); }, &one, &eight);
        std::printf("small cycle: %.2f us per cycle alone, %.2f us on %d threads; speed-up %.2fx\n",
                    one * 1e6 / (cycles * kThreads), eight * 1e6 / cycles, kThreads, speedUp);
        const int rounds = 20000;
        const double strings = SpeedUp([&](int) { for (int i = 0; i < rounds; ++i) bench::SmallCycle::Strings(); },
                                       &one, &eight);
        std::printf("platform SysAllocString/SysFreeString (x%d): %.3f us alone, %.3f us on %d threads; speed-up %.2fx\n",
                    bench::SmallCycle::kStrings, one * 1e6 / (rounds * kThreads), eight * 1e6 / rounds, kThreads,
                    strings);
    }
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
