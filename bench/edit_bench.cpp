// How fast the edits keep ranges aligned, and what a range costs in memory.
//
// A collection gets a text of T code units and N ranges spread over it; then K
// pairs of InsertString/RemoveString at random places are timed. Printed per
// range and edit, in nanoseconds: ranges of this server, a host's own
// IDovraRange objects, and the same rule on a plain array of four 32-bit
// integers per range (the baseline, in this process), with each ratio to it;
// and the same rule over records of one cache line each reached through an
// array of pointers, with the checks the walk makes per range: the floor of
// the way the server holds its ranges, each object on a line of its own.
// Then the process memory that N = 1,000,000 ranges take, per range, before
// and after the first edit (which makes the own ranges' structure).
//
// Last, single edits over a 1,000,000-unit text with N own ranges added in
// random order: microseconds per InsertString or RemoveString at a random
// place, against a binary search over a sorted array of the N starts (in
// this process) and against the same edit at N = 1,000; and the cost of
// reading one random range's Start and Length after an edit. Then the same
// edits at N = 1,000,000 with 10 host's ranges among the own ranges, against
// the same without them and against the 10 host's ranges alone.
//
//   edit_bench [--quick | --single | --memory]   --quick stops at N = 100,000;
//       --single runs the single edits alone, --memory the memory figures alone

#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/RangeAdjust.h"
#include "com/Module.h"
#include "testkit/HostRange.h"

namespace {

using bench::Check;
using bench::LineRecord;
const auto Seconds = bench::Now;

// A host's range as a host program would write it: four fields, no lock.
class HostRange final : public HostRangeBase {
public:
    STDMETHODIMP get_Start(LONG* v) override { return Get(m_start, v); }
    STDMETHODIMP put_Start(LONG v) override { m_start = v; return S_OK; }
    STDMETHODIMP get_Length(LONG* v) override { return Get(m_length, v); }
    STDMETHODIMP put_Length(LONG v) override { m_length = v; return S_OK; }
    STDMETHODIMP get_OriginStart(LONG* v) override { return Get(m_originStart, v); }
    STDMETHODIMP put_OriginStart(LONG v) override { m_originStart = v; return S_OK; }
    STDMETHODIMP get_OriginLength(LONG* v) override { return Get(m_originLength, v); }
    STDMETHODIMP put_OriginLength(LONG v) override { m_originLength = v; return S_OK; }

private:
    static HRESULT Get(LONG field, LONG* out)
    {
        if (!out) return E_POINTER;
        *out = field;
        return S_OK;
    }

    LONG m_start = 0, m_length = 0, m_originStart = 0, m_originLength = 0;
};

struct Quad {
    int32_t start, length, originStart, originLength;
};

struct Span {
    LONG start, length;
};

// N ranges spread evenly over a text of T units, each 1 to 16 units long.
std::vector<Span> Spread(LONG textLength, LONG count)
{
    std::mt19937 random(7);
    std::vector<Span> spans(static_cast<size_t>(count));
    for (LONG i = 0; i < count; ++i) {
        LONG start = static_cast<LONG>(static_cast<long long>(i) * textLength / count);
        LONG length = std::min<LONG>(1 + static_cast<LONG>(random() % 16), textLength - start);
        spans[static_cast<size_t>(i)] = {start, length};
    }
    return spans;
}

// K insertions, each followed by the removal of what it inserted.
std::vector<RangeEdit> EditPairs(LONG textLength, int pairs)
{
    std::mt19937 random(11);
    std::vector<RangeEdit> edits;
    for (int k = 0; k < pairs; ++k) {
        LONG pos = static_cast<LONG>(random() % (static_cast<unsigned>(textLength) + 1));
        LONG count = 1 + static_cast<LONG>(random() % 8);
        edits.push_back({EditKind::Insertion, pos, count});
        edits.push_back({EditKind::Removal, pos, count});
    }
    return edits;
}

ComPtr<IDovraRanges5> NewRanges()
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "CreateInstance");
    return ranges;
}

ComPtr<IDovraRanges5> Collection(const std::wstring& text)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    Bstr t = Bstr::FromUnits(text.data(), static_cast<UINT>(text.size()));
    Check(ranges->put_Text(t.Get()), "Text");
    return ranges;
}

void AddServerRanges(IDovraRanges5* ranges, const std::vector<Span>& spans)
{
    for (const Span& s : spans) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        range->put_Start(s.start);
        range->put_Length(s.length);
    }
}

void AddHostRanges(IDovraRanges5* ranges, const std::vector<Span>& spans)
{
    LONG index = 0;
    for (const Span& s : spans) {
        ComPtr<IDovraRange> range = ComPtr<IDovraRange>::Attach(new HostRange);
        range->put_Start(s.start);
        range->put_Length(s.length);
        Check(ranges->put_item(index++, range.Get()), "item");
    }
}

// Seconds for the edits on a collection.
double TimeCollection(IDovraRanges5* ranges, const std::vector<RangeEdit>& edits)
{
    const Bstr inserted = Bstr::FromText(L"abcdefgh");
    std::vector<Bstr> pieces;
    for (LONG n = 0; n <= 8; ++n) pieces.push_back(Bstr::FromUnits(inserted.Get(), static_cast<UINT>(n)));
    const double begin = Seconds();
    for (const RangeEdit& e : edits) {
        if (e.kind == EditKind::Insertion)
            Check(ranges->InsertString(e.pos, pieces[static_cast<size_t>(e.count)].Get()), "InsertString");
        else
            Check(ranges->RemoveString(e.pos, e.count), "RemoveString");
    }
    return Seconds() - begin;
}

// Seconds for the same rule over a plain array, writing what the rule writes.
double TimeBaseline(std::vector<Quad>& quads, const std::vector<RangeEdit>& edits)
{
    const double begin = Seconds();
    for (const RangeEdit& e : edits) {
        for (Quad& q : quads) {
            const RangeAdjustment a = AdjustRange(e, q.start, q.length);
            if (a.writes != RangeWrites::None) {
                q.start = a.start;
                q.length = a.length;
            }
        }
    }
    return Seconds() - begin;
}

// Seconds for the same rule over line records through pointers, with the
// walk's two checks before each move (the lock free, one entry holding it).
double TimeLines(const std::vector<LineRecord*>& records, const std::vector<RangeEdit>& edits)
{
    const double begin = Seconds();
    for (const RangeEdit& e : edits) {
        for (LineRecord* r : records) {
            if (!r->MovedByWalk()) continue;
            const uint64_t word = r->pair.load(std::memory_order_acquire);
            const int32_t start = static_cast<int32_t>(word);
            const int32_t length = static_cast<int32_t>(word >> 32);
            const RangeAdjustment a = AdjustRange(e, start, length);
            if (a.start == start && a.length == length) continue;
            r->pair.store(LineRecord::Pack(a.start, a.length), std::memory_order_release);
        }
    }
    return Seconds() - begin;
}

void RunSpeed(LONG textLength, LONG count)
{
    const std::wstring text(static_cast<size_t>(textLength), L'x');
    const std::vector<Span> spans = Spread(textLength, count);
    // About 2e7 range adjustments per measurement, within 10 to 2,000 pairs.
    const int pairs = static_cast<int>(std::clamp<long long>(10000000LL / count, 10, 2000));
    const std::vector<RangeEdit> edits = EditPairs(textLength, pairs);

    std::vector<Quad> quads;
    for (const Span& s : spans) quads.push_back({s.start, s.length, 0, 0});
    const double baseline = TimeBaseline(quads, edits);

    std::vector<LineRecord> lines(spans.size());
    std::vector<LineRecord*> lineOrder;
    for (size_t i = 0; i < spans.size(); ++i) {
        lines[i].pair = LineRecord::Pack(spans[i].start, spans[i].length);
        lineOrder.push_back(&lines[i]);
    }
    const double lineTime = TimeLines(lineOrder, edits);

    // What building the new text costs, per edit, without any range.
    ComPtr<IDovraRanges5> bare = Collection(text);
    const double textTime = TimeCollection(bare.Get(), edits);
    bare.Reset();

    ComPtr<IDovraRanges5> server = Collection(text);
    AddServerRanges(server.Get(), spans);
    const double serverTime = TimeCollection(server.Get(), edits);
    server.Reset();

    ComPtr<IDovraRanges5> host = Collection(text);
    AddHostRanges(host.Get(), spans);
    const double hostTime = TimeCollection(host.Get(), edits);
    host.Reset();

    const double per = 1e9 / (static_cast<double>(count) * static_cast<double>(edits.size()));
    std::printf("%9ld %9ld %6d %8.1f %9.2f %8.2f %6.1fx %8.2f %6.1fx %6.1fx %8.2f %6.1fx\n",
                static_cast<long>(textLength), static_cast<long>(count), pairs,
                textTime * 1e6 / static_cast<double>(edits.size()), baseline * per, lineTime * per,
                lineTime / baseline, serverTime * per, serverTime / baseline, serverTime / lineTime, hostTime * per,
                hostTime / baseline);
    std::fflush(stdout);
}

// The process's commit charge. PagefileUsage is that figure on Windows (equal
// to PrivateUsage); Wine fills in PagefileUsage and leaves PrivateUsage 0.
SIZE_T PrivateBytes()
{
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return counters.PagefileUsage;
}

void RunMemory(LONG count)
{
    const std::wstring text(1000000, L'x');
    const std::vector<Span> spans = Spread(static_cast<LONG>(text.size()), count);
    struct Kind {
        const char* name;
        void (*add)(IDovraRanges5*, const std::vector<Span>&);
    };
    for (const Kind& kind : {Kind{"server ranges", &AddServerRanges}, Kind{"host ranges", &AddHostRanges}}) {
        ComPtr<IDovraRanges5> ranges = Collection(text);
        const SIZE_T before = PrivateBytes();
        kind.add(ranges.Get(), spans);
        const SIZE_T after = PrivateBytes();
        std::printf("%-14s N = %ld: %.1f bytes per range (%.1f MB in all, the array included)\n", kind.name,
                    static_cast<long>(count), static_cast<double>(after - before) / count,
                    static_cast<double>(after - before) / 1e6);
    }
    {
        ComPtr<IDovraRanges5> ranges = Collection(text);
        const SIZE_T before = PrivateBytes();
        AddServerRanges(ranges.Get(), spans);
        Check(ranges->InsertString(0, Bstr::FromText(L"x").Get()), "InsertString");
        Check(ranges->InsertOriginString(0, Bstr::FromText(L"x").Get()), "InsertOriginString");
        const SIZE_T after = PrivateBytes();
        std::printf("%-14s N = %ld: %.1f bytes per range after an edit of each text\n", "server ranges",
                    static_cast<long>(count), static_cast<double>(after - before) / count);
    }
    std::printf("plain array    %u bytes per range\n", static_cast<unsigned>(sizeof(Quad)));
}

// One collection of N own ranges over a text of textLength units, added in
// random order, and the ranges' interfaces.
struct SingleEdits {
    ComPtr<IDovraRanges5> ranges;
    std::vector<ComPtr<IDovraRange>> items;
};

SingleEdits MakeSingleEdits(LONG textLength, LONG count)
{
    SingleEdits made;
    made.ranges = Collection(std::wstring(static_cast<size_t>(textLength), L'x'));
    std::vector<Span> spans = Spread(textLength, count);
    std::shuffle(spans.begin(), spans.end(), std::mt19937(3));
    made.items.reserve(spans.size());
    for (const Span& s : spans) {
        ComPtr<IDovraRange> range;
        Check(made.ranges->AddRange(-1, range.Receive()), "AddRange");
        range->put_Start(s.start);
        range->put_Length(s.length);
        made.items.push_back(std::move(range));
    }
    return made;
}

struct SingleFigures {
    double editMicros;   // per InsertString or RemoveString
    double readNanos;    // one random range's Start and Length, after an edit
    double searchNanos;  // a binary search over the sorted starts
};

SingleFigures TimeSingleEdits(LONG textLength, LONG count, int pairs)
{
    SingleEdits made = MakeSingleEdits(textLength, count);
    const std::vector<RangeEdit> edits = EditPairs(textLength, pairs);
    TimeCollection(made.ranges.Get(), {edits[0], edits[1]});  // the first edit makes the structure
    SingleFigures figures{};
    figures.editMicros = TimeCollection(made.ranges.Get(), edits) * 1e6 / static_cast<double>(edits.size());

    // Reads after each edit: the edit untimed, a few random ranges read.
    std::mt19937 random(5);
    constexpr int kReads = 8;
    double reading = 0;
    long reads = 0;
    LONG sink = 0;
    for (size_t e = 0; e + 1 < edits.size() && e < 400; e += 2) {
        TimeCollection(made.ranges.Get(), {edits[e], edits[e + 1]});
        IDovraRange* picked[kReads];
        for (IDovraRange*& p : picked) p = made.items[random() % made.items.size()].Get();
        const double begin = Seconds();
        for (IDovraRange* p : picked) {
            LONG start = 0, length = 0;
            p->get_Start(&start);
            p->get_Length(&length);
            sink += start + length;
        }
        reading += Seconds() - begin;
        reads += kReads;
    }
    figures.readNanos = reading * 1e9 / static_cast<double>(reads);

    std::vector<int32_t> starts;
    for (const Span& s : Spread(textLength, count)) starts.push_back(s.start);
    std::sort(starts.begin(), starts.end());
    constexpr int kSearches = 200000;
    std::vector<int32_t> keys(kSearches);
    for (int32_t& k : keys) k = static_cast<int32_t>(random() % static_cast<unsigned>(textLength));
    const double begin = Seconds();
    for (int32_t k : keys) sink += static_cast<LONG>(std::lower_bound(starts.begin(), starts.end(), k) - starts.begin());
    figures.searchNanos = (Seconds() - begin) * 1e9 / kSearches;
    if (sink == 42) std::printf(" ");
    return figures;
}

void RunSingleEdits(bool quick)
{
    constexpr LONG kText = 1000000;
    std::printf("\nsingle edits, T = %ld, own ranges added in random order\n", static_cast<long>(kText));
    std::printf("%9s %10s %10s %10s %12s %10s\n", "N", "edit us", "search ns", "÷search", "read ns", "÷N=1000");
    const SingleFigures small = TimeSingleEdits(kText, 1000, 2000);
    std::printf("%9d %10.2f %10.1f %9.0fx %12.1f %10s\n", 1000, small.editMicros, small.searchNanos,
                small.editMicros * 1e3 / small.searchNanos, small.readNanos, "");
    for (LONG count : {100000, 1000000}) {
        if (quick && count > 100000) break;
        const SingleFigures big = TimeSingleEdits(kText, count, 1000);
        std::printf("%9ld %10.2f %10.1f %9.0fx %12.1f %9.1fx\n", static_cast<long>(count), big.editMicros,
                    big.searchNanos, big.editMicros * 1e3 / big.searchNanos, big.readNanos,
                    big.editMicros / small.editMicros);
    }
    std::fflush(stdout);
}

// A host's ranges among many own ranges: one collection of N own ranges timed
// by the same edits as above, then again with 10 of its entries given to
// host's ranges by item put; against a collection that holds the 10 host's
// ranges alone over the same text, and one that holds no range (the text's
// own cost). The host's ranges should cost what they cost alone.
void RunHostsAmongOwn(bool quick)
{
    constexpr LONG kText = 1000000;
    constexpr LONG kHosts = 10;
    constexpr int kPairs = 1000;
    const LONG count = quick ? 100000 : 1000000;
    const std::vector<RangeEdit> edits = EditPairs(kText, kPairs);
    auto perEdit = [&](IDovraRanges5* ranges) {
        TimeCollection(ranges, {edits[0], edits[1]});  // the first edit makes the structure
        return TimeCollection(ranges, edits) * 1e6 / static_cast<double>(edits.size());
    };
    // The slots the host's ranges took: random ones of the first `among`,
    // or the first ones when there are none.
    auto putHosts = [&](IDovraRanges5* ranges, LONG among) {
        std::mt19937 random(13);
        std::vector<Span> spans = Spread(kText, kHosts);
        std::vector<LONG> slots;
        for (LONG h = 0; h < kHosts; ++h) {
            ComPtr<IDovraRange> range = ComPtr<IDovraRange>::Attach(new HostRange);
            range->put_Start(spans[static_cast<size_t>(h)].start);
            range->put_Length(spans[static_cast<size_t>(h)].length);
            const LONG at = among > 0 ? static_cast<LONG>(random() % static_cast<unsigned>(among)) : h;
            Check(ranges->put_item(at, range.Get()), "item");
            slots.push_back(at);
        }
        return slots;
    };

    // The own ranges alone timed before and after the host's ranges (put
    // back in their slots then): the edits' first round over a fresh
    // structure costs more than the next ones.
    SingleEdits made = MakeSingleEdits(kText, count);
    const double ownFirst = perEdit(made.ranges.Get());
    const std::vector<LONG> slots = putHosts(made.ranges.Get(), count);
    const double mixed = perEdit(made.ranges.Get());
    for (LONG slot : slots) Check(made.ranges->put_item(slot, made.items[static_cast<size_t>(slot)].Get()), "item");
    const double own = perEdit(made.ranges.Get());
    made = SingleEdits();

    ComPtr<IDovraRanges5> alone = Collection(std::wstring(static_cast<size_t>(kText), L'x'));
    putHosts(alone.Get(), 0);
    const double hosts = perEdit(alone.Get());
    alone.Reset();
    ComPtr<IDovraRanges5> bare = Collection(std::wstring(static_cast<size_t>(kText), L'x'));
    const double text = perEdit(bare.Get());
    bare.Reset();

    std::printf("\nsingle edits, T = %ld, N = %ld own ranges with %ld host's ranges among them (us per edit)\n",
                static_cast<long>(kText), static_cast<long>(count), static_cast<long>(kHosts));
    std::printf("%10s %10s %10s %10s %11s %10s %14s\n", "own first", "own alone", "with hosts", "÷own", "hosts alone",
                "no range", "hosts' share");
    // The hosts' share: what they add among the own ranges, against what
    // they cost alone over the text's own cost.
    std::printf("%10.2f %10.2f %10.2f %9.2fx %11.2f %10.2f %6.2f / %5.2f\n", ownFirst, own, mixed, mixed / own, hosts,
                text, mixed - own, hosts - text);
    std::fflush(stdout);
}

unsigned CoreCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#ifdef _WIN64
    std::printf("edit_bench x64, %u cores\n", CoreCount());
#else
    std::printf("edit_bench x86, %u cores\n", CoreCount());
#endif
    // Memory first, while the heap holds nothing freed by earlier runs.
    const bool memoryOnly = argc > 1 && std::strcmp(argv[1], "--memory") == 0;
    if (!quick && !(argc > 1 && std::strcmp(argv[1], "--single") == 0)) RunMemory(1000000);
    if (memoryOnly) {
        ServerModule::Instance().Term();
        CoUninitialize();
        return 0;
    }

    std::printf("\nns per range per edit (K pairs of InsertString/RemoveString)\n");
    std::printf("(text: microseconds per edit for building the new text alone, with no range)\n");
    std::printf("(lines: the rule over records of a cache line each, through pointers, with the walk's checks)\n");
    std::printf("%9s %9s %6s %8s %9s %8s %7s %8s %7s %7s %8s %7s\n", "T", "N", "K", "text", "baseline", "lines",
                "ratio", "server", "ratio", "÷lines", "host", "ratio");
    const bool singleOnly = argc > 1 && std::strcmp(argv[1], "--single") == 0;
    const LONG counts[] = {10, 100, 1000, 10000, 100000, 1000000};
    if (!singleOnly)
        for (LONG textLength : {1000, 1000000})
            for (LONG count : counts)
                if (!quick || count <= 100000) RunSpeed(textLength, count);
    RunSingleEdits(quick);
    RunHostsAmongOwn(quick);

    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
