// What a batch of edits through the range editor costs against the same edits
// made one by one, and against one InsertString.
//
// Two collections alike, each a text of 1,000,000 code units with 100,000
// ranges of this server spread over it (1 to 16 units each), and 10,000 edits
// at random places, each replacing 3 units by 4, listed in no order. Timed in
// the same process: the batch through ApplyEdits (best of 5, on a collection
// of its own that each run edits further: the places stay inside its text),
// the same batch with its edits listed from the highest place down (best of
// 5), the same edits one by one on the other collection (RemoveString and
// InsertString at each, from the highest place down; run once, it takes
// seconds), and one InsertString of 4 units into the first collection (best
// of 5, each undone). Both collections are then compared range by range.
// Targets (x64): the batch at least 500 times faster than the edits one by
// one, and at most 5 times one InsertString.
//
//   editor_bench [--quick]     --quick: 1,000 edits one by one, scaled up

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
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

ComPtr<IDovraRanges5> Collection()
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "CreateInstance");
    const std::wstring text(static_cast<size_t>(kTextLength), L'x');
    Check(ranges->put_Text(Bstr::FromUnits(text.data(), static_cast<UINT>(text.size())).Get()), "Text");
    std::mt19937 random(7);
    for (LONG i = 0; i < kRanges; ++i) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        const LONG start = static_cast<LONG>(static_cast<long long>(i) * kTextLength / kRanges);
        range->put_Start(start);
        range->put_Length(std::min<LONG>(1 + static_cast<LONG>(random() % 16), kTextLength - start));
    }
    return ranges;
}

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
        double insertion = 1e30;
        for (int i = 0; i < 5; ++i) {
            const double start = bench::Now();
            Check(oneByOne->InsertString(kTextLength / 2, inserted.Get()), "InsertString");
            insertion = std::min(insertion, bench::Now() - start);
            Check(oneByOne->RemoveString(kTextLength / 2, 4), "RemoveString");
        }

        std::printf("editor_bench (%s, %u cores): %ld ranges, a text of %ld units, %ld edits of 3 units to 4\n",
                    bench::Arch(), bench::CoreCount(), static_cast<long>(kRanges), static_cast<long>(kTextLength),
                    static_cast<long>(kEdits));
        std::printf("  batch (ApplyEdits), best of 5      %10.3f ms\n", batch * 1e3);
        std::printf("  the same batch listed highest first %9.3f ms\n", ordered * 1e3);
        std::printf("  the same edits one by one          %10.1f ms%s: %.0f times the batch (target >= 500)\n",
                    oneByOneTime * 1e3, quick ? " (a tenth made, scaled)" : "", oneByOneTime / batch);
        std::printf("  one InsertString of 4, best of 5   %10.3f ms: the batch costs %.2f of them (target <= 5)\n",
                    insertion * 1e3, batch / insertion);
        if (!quick) std::printf("  the same text and ranges after both: %s\n", same ? "yes" : "NO");
        if (!same) return 1;
    }
    CoUninitialize();
    return ServerModule::Instance().LockCount() == 0 ? 0 : 1;
}
