// What a batch of edits through the range editor costs against the same edits
// made one by one, against one InsertString, and against a floor.
//
// Two collections alike, each a text of 1,000,000 code units with 100,000
// ranges of this server spread over it (1 to 16 units each), and 10,000 edits
// at random places, each replacing 3 units by 4, listed in no order. Timed in
// the same process: the batch through ApplyEdits (best of 5, on a collection
// of its own that each run edits further: the places stay inside its text),
// the same batch with its edits listed from the highest place down (best of
// 5), the same batch on a third collection whose ranges were added in random
// order (best of 5), the same edits one by one on the other collection
// (RemoveString and InsertString at each, from the highest place down; run
// once, it takes seconds), and one InsertString of 4 units into the first
// collection (best of 5, each undone), and the floor (BatchFloor below, best
// of 5). Both collections are then compared range by range.
// Targets (x64): the batch at least 500 times faster than the edits one by
// one, and at most 5 times one InsertString.
//
//   editor_bench [--quick]     --quick: 1,000 edits one by one, scaled up

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/BenchSupport.h"
#include "com/Module.h"
#include "com/SafeArrayData.h"
#include "com/Variant.h"
#include "range/DovraRangeEditor.h"
#include "range/DovraRanges.h"

namespace {

using bench::Check;

constexpr LONG kTextLength = 1000000;
constexpr LONG kRanges = 100000;
constexpr LONG kEdits = 10000;

struct Span {
    LONG start;
    LONG length;
};

// The ranges of both collections: spread evenly over the text, in its order.
std::vector<Span> Spans()
{
    std::mt19937 random(7);
    std::vector<Span> spans;
    for (LONG i = 0; i < kRanges; ++i) {
        const LONG start = static_cast<LONG>(static_cast<long long>(i) * kTextLength / kRanges);
        spans.push_back({start, std::min<LONG>(1 + static_cast<LONG>(random() % 16), kTextLength - start)});
    }
    return spans;
}

// shuffled: the ranges added in random order, so that the array's order is
// not the text's.
ComPtr<IDovraRanges5> Collection(bool shuffled = false)
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "CreateInstance");
    const std::wstring text(static_cast<size_t>(kTextLength), L'x');
    Check(ranges->put_Text(Bstr::FromUnits(text.data(), static_cast<UINT>(text.size())).Get()), "Text");
    std::vector<Span> spans = Spans();
    if (shuffled) {
        std::mt19937 random(13);
        std::shuffle(spans.begin(), spans.end(), random);
    }
    for (const Span& span : spans) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        range->put_Start(span.start);
        range->put_Length(span.length);
    }
    return ranges;
}

// A floor for the batch, on structures of this program's own: the units the
// batch must move, moved by one memmove of the whole text as far as the edits
// add, and every range's line read, shifted and written once after the walk's
// two checks, its shift counted by a cursor over the sorted places that
// follows the ranges (they lie in the order of the text). No host's array is
// read, nothing is sorted, the text is not cut into its 10,000 stretches and
// no range meets the rule: what no batch can go below. Each run makes the
// edits once more on what the run before left.
class BatchFloor {
public:
    BatchFloor(const std::vector<Span>& spans, std::vector<LONG> places)
        : m_places(std::move(places)), m_text(static_cast<size_t>(kTextLength) + 16 * kEdits, L'x'),
          m_length(kTextLength), m_lines(spans.size())
    {
        std::sort(m_places.begin(), m_places.end());
        for (size_t i = 0; i < spans.size(); ++i) {
            m_lines[i].pair = bench::LineRecord::Pack(spans[i].start, spans[i].length);
            m_order.push_back(&m_lines[i]);
        }
    }

    void Run()
    {
        const size_t count = m_places.size();
        std::memmove(&m_text[count], &m_text[0], m_length * sizeof(wchar_t));
        m_length += count;

        size_t below = 0;
        for (bench::LineRecord* r : m_order) {
            if (!r->MovedByWalk()) continue;
            const uint64_t word = r->pair.load(std::memory_order_acquire);
            const int32_t start = static_cast<int32_t>(word);
            while (below < count && m_places[below] + 3 <= start) ++below;
            r->pair.store(bench::LineRecord::Pack(start + static_cast<int32_t>(below), static_cast<int32_t>(word >> 32)),
                          std::memory_order_release);
        }
    }

private:
    std::vector<LONG> m_places;
    std::vector<wchar_t> m_text;
    size_t m_length;
    std::vector<bench::LineRecord> m_lines;
    std::vector<bench::LineRecord*> m_order;
};

// One place in each stretch of 100 units, so that no two edits overlap.
std::vector<LONG> Places()
{
    std::mt19937 random(11);
    const LONG cell = kTextLength / kEdits;
    std::vector<LONG> places;
    for (LONG i = 0; i < kEdits; ++i) places.push_back(i * cell + static_cast<LONG>(random() % (cell - 3)));
    std::shuffle(places.begin(), places.end(), random);
    return places;
}

Variant EditsArray(const std::vector<LONG>& places)
{
    SafeArray array = SafeArray::Vector(VT_VARIANT, static_cast<ULONG>(3 * places.size()), E_OUTOFMEMORY);
    {
        SafeArrayData data(array.Get(), E_FAIL);
        VARIANT* slots = data.Data<VARIANT>();
        for (size_t i = 0; i < places.size(); ++i) {
            V_VT(&slots[3 * i]) = VT_I4;
            V_I4(&slots[3 * i]) = places[i];
            V_VT(&slots[3 * i + 1]) = VT_I4;
            V_I4(&slots[3 * i + 1]) = 3;
            V_VT(&slots[3 * i + 2]) = VT_BSTR;
            V_BSTR(&slots[3 * i + 2]) = Bstr::FromText(L"abcd").Detach();
        }
    }
    Variant v;
    V_VT(&v) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&v) = array.Detach();
    return v;
}

bool SameRanges(IDovraRanges* a, IDovraRanges* b)
{
    Bstr textA, textB;
    Check(a->get_Text(textA.Receive()), "Text");
    Check(b->get_Text(textB.Receive()), "Text");
    if (!SameUnits(textA.Get(), textB.Get())) return false;
    for (LONG i = 0; i < kRanges; ++i) {
        ComPtr<IDovraRange> ra, rb;
        Check(a->get_item(i, ra.Receive()), "item");
        Check(b->get_item(i, rb.Receive()), "item");
        LONG sa = 0, la = 0, sb = 0, lb = 0;
        ra->get_Start(&sa);
        ra->get_Length(&la);
        rb->get_Start(&sb);
        rb->get_Length(&lb);
        if (sa != sb || la != lb) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        ComPtr<IDovraRangeEditor> editor;
        Check(ComObject<CDovraRangeEditor>::CreateInstance(IID_IDovraRangeEditor, editor.ReceiveVoid()), "editor");
        ComPtr<IDovraRanges5> batched = Collection();
        ComPtr<IDovraRanges5> oneByOne = Collection();
        std::vector<LONG> places = Places();
        BatchFloor floor(Spans(), places);
        const Variant edits = EditsArray(places);

        auto applyBatch = [&] {
            VARIANT emptied;
            Check(editor->ApplyEdits(batched.Get(), edits.Get(), VARIANT_FALSE, &emptied), "ApplyEdits");
            VariantClear(&emptied);
        };
        // The first run leaves the collection to compare with the edits one by one.
        double batch = bench::Best(applyBatch, 1);

        std::sort(places.begin(), places.end(), [](LONG a, LONG b) { return a > b; });
        const size_t made = quick ? places.size() / 10 : places.size();
        const Bstr inserted = Bstr::FromText(L"abcd");
        const double begin = bench::Now();
        for (size_t i = 0; i < made; ++i) {
            Check(oneByOne->RemoveString(places[i], 3), "RemoveString");
            Check(oneByOne->InsertString(places[i], inserted.Get()), "InsertString");
        }
        const double oneByOneTime =
            (bench::Now() - begin) * static_cast<double>(places.size()) / static_cast<double>(made);
        const bool same = quick || SameRanges(batched.Get(), oneByOne.Get());

        batch = std::min(batch, bench::Best(applyBatch, 4));
        // The same edits listed from the highest place down, as a host that
        // makes them in the order they take effect lists them.
        std::vector<LONG> descending = places;
        std::sort(descending.begin(), descending.end(), [](LONG a, LONG b) { return a > b; });
        const Variant orderedEdits = EditsArray(descending);
        const double ordered = bench::Best([&] {
            VARIANT emptied;
            Check(editor->ApplyEdits(batched.Get(), orderedEdits.Get(), VARIANT_FALSE, &emptied), "ApplyEdits");
            VariantClear(&emptied);
        }, 5);
        // The same batch on ranges in random array order.
        ComPtr<IDovraRanges5> shuffled = Collection(true);
        const double randomOrder = bench::Best([&] {
            VARIANT emptied;
            Check(editor->ApplyEdits(shuffled.Get(), edits.Get(), VARIANT_FALSE, &emptied), "ApplyEdits");
            VariantClear(&emptied);
        }, 5);
        shuffled.Reset();
        double insertion = 1e30;
        for (int i = 0; i < 5; ++i) {
            const double start = bench::Now();
            Check(oneByOne->InsertString(kTextLength / 2, inserted.Get()), "InsertString");
            insertion = std::min(insertion, bench::Now() - start);
            Check(oneByOne->RemoveString(kTextLength / 2, 4), "RemoveString");
        }

        const double floorTime = bench::Best([&] { floor.Run(); }, 5);

        std::printf("editor_bench (%s, %u cores): %ld ranges, a text of %ld units, %ld edits of 3 units to 4\n",
                    bench::Arch(), bench::CoreCount(), static_cast<long>(kRanges), static_cast<long>(kTextLength),
                    static_cast<long>(kEdits));
        std::printf("  batch (ApplyEdits), best of 5      %10.3f ms\n", batch * 1e3);
        std::printf("  the same batch listed highest first %9.3f ms\n", ordered * 1e3);
        std::printf("  the same batch, ranges in random array order %.3f ms: %.2f floors\n", randomOrder * 1e3,
                    randomOrder / floorTime);
        std::printf("  the same edits one by one          %10.1f ms%s: %.0f times the batch (target >= 500)\n",
                    oneByOneTime * 1e3, quick ? " (a tenth made, scaled)" : "", oneByOneTime / batch);
        std::printf("  one InsertString of 4, best of 5   %10.3f ms: the batch costs %.2f of them (target <= 5)\n",
                    insertion * 1e3, batch / insertion);
        std::printf("  floor: the text once, each range once %7.3f ms: %.2f InsertStrings; the batch costs %.2f floors\n",
                    floorTime * 1e3, floorTime / insertion, batch / floorTime);
        if (!quick) std::printf("  the same text and ranges after both: %s\n", same ? "yes" : "NO");
        if (!same) return 1;
    }
    CoUninitialize();
    return ServerModule::Instance().LockCount() == 0 ? 0 : 1;
}
