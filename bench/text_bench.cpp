// What an edit costs as the text grows, and what a long text costs in memory.
//
// Each figure is a ratio measured in this one process:
//   - an InsertString/RemoveString pair at random places over 1,000 ranges of
//     this server, on a 1,000,000-unit text against a 1,000-unit one;
//   - typing at one place (one-unit insertions one after another, the place
//     moving on by one each time) over the same ranges, the same two texts;
//   - Text get of a 1,000,000-unit text against a new string filled by memcpy;
//   - the bytes the text store holds per unit of a 1,000,000-unit text after
//     100,000 random edits (insertions and removals of 1 to 8 units).
// Each timing is the best of several rounds, the two texts taking turns.
//
//   text_bench [rounds]     rounds of each timing (5 unless told)

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "range/DovraRanges.h"
#include "range/TextStore.h"
#include "com/Module.h"

namespace {

using bench::Check;

constexpr LONG kRanges = 1000;

ComPtr<IDovraRanges5> Collection(LONG textLength)
{
    ComPtr<IDovraRanges5> ranges;
    Check(ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges5, ranges.ReceiveVoid()), "CreateInstance");
    const std::wstring text(static_cast<size_t>(textLength), L'x');
    Bstr t = Bstr::FromUnits(text.data(), static_cast<UINT>(text.size()));
    Check(ranges->put_Text(t.Get()), "Text");
    std::mt19937 random(7);
    for (LONG i = 0; i < kRanges; ++i) {
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        const LONG start = static_cast<LONG>(static_cast<long long>(i) * textLength / kRanges);
        range->put_Start(start);
        range->put_Length(std::min<LONG>(1 + static_cast<LONG>(random() % 16), textLength - start));
    }
    return ranges;
}

// Seconds per pair: K InsertString/RemoveString pairs at random places.
double PairTime(IDovraRanges5* ranges, LONG textLength, int pairs, unsigned seed)
{
    std::mt19937 random(seed);
    const Bstr inserted = Bstr::FromText(L"abcdefgh");
    std::vector<Bstr> pieces;
    for (UINT n = 0; n <= 8; ++n) pieces.push_back(Bstr::FromUnits(inserted.Get(), n));
    std::vector<std::pair<LONG, LONG>> places;
    for (int k = 0; k < pairs; ++k)
        places.push_back({static_cast<LONG>(random() % (static_cast<unsigned>(textLength) + 1)),
                          1 + static_cast<LONG>(random() % 8)});
    const double begin = bench::Now();
    for (const auto& [pos, count] : places) {
        Check(ranges->InsertString(pos, pieces[static_cast<size_t>(count)].Get()), "InsertString");
        Check(ranges->RemoveString(pos, count), "RemoveString");
    }
    return (bench::Now() - begin) / pairs;
}

// Seconds per keystroke: runs of one-unit insertions at one place, each run
// at a random place and taken out again (untimed) after it.
double TypingTime(IDovraRanges5* ranges, LONG textLength, int runs, int keys, unsigned seed)
{
    std::mt19937 random(seed);
    const Bstr key = Bstr::FromText(L"k");
    double total = 0;
    for (int r = 0; r < runs; ++r) {
        const LONG start = static_cast<LONG>(random() % (static_cast<unsigned>(textLength) + 1));
        const double begin = bench::Now();
        for (LONG i = 0; i < keys; ++i) Check(ranges->InsertString(start + i, key.Get()), "InsertString");
        total += bench::Now() - begin;
        Check(ranges->RemoveString(start, keys), "RemoveString");
    }
    return total / (static_cast<double>(runs) * keys);
}

void EditCosts(int rounds)
{
    ComPtr<IDovraRanges5> shortText = Collection(1000), longText = Collection(1000000);
    double pairShort = 1e30, pairLong = 1e30, typeShort = 1e30, typeLong = 1e30;
    for (int r = 0; r < rounds; ++r) {
        pairShort = std::min(pairShort, PairTime(shortText.Get(), 1000, 20000, 11 + r));
        pairLong = std::min(pairLong, PairTime(longText.Get(), 1000000, 20000, 11 + r));
        typeShort = std::min(typeShort, TypingTime(shortText.Get(), 1000, 40, 500, 13 + r));
        typeLong = std::min(typeLong, TypingTime(longText.Get(), 1000000, 40, 500, 13 + r));
    }
    std::printf("InsertString/RemoveString pair, 1,000 ranges: T = 1,000: %.2f us, T = 1,000,000: %.2f us, "
                "%.2fx (target <= 3x)\n",
                pairShort * 1e6, pairLong * 1e6, pairLong / pairShort);
    std::printf("typing at one place, 1,000 ranges:             T = 1,000: %.2f us, T = 1,000,000: %.2f us, "
                "%.2fx (target <= 1.5x)\n",
                typeShort * 1e6, typeLong * 1e6, typeLong / typeShort);
}

// Text get of a 1,000,000-unit text against a new string of as many units
// filled by one memcpy; the text set whole, then after random edits.
void TextGet(int rounds)
{
    constexpr LONG kUnits = 1000000;
    ComPtr<IDovraRanges5> ranges = Collection(kUnits);
    const std::wstring flat(kUnits, L'x');
    auto floor = [&] {
        Bstr copy = Bstr::Uninitialised(kUnits);
        std::memcpy(copy.Data(), flat.data(), kUnits * sizeof(OLECHAR));
    };
    auto get = [&] {
        Bstr text;
        Check(ranges->get_Text(text.Receive()), "Text");
    };
    double floorTime = 1e30, getTime = 1e30;
    for (int r = 0; r < 4 * rounds; ++r) {
        floorTime = std::min(floorTime, bench::Best(floor, 1));
        getTime = std::min(getTime, bench::Best(get, 1));
    }
    PairTime(ranges.Get(), kUnits, 20000, 5);
    double editedTime = 1e30;
    for (int r = 0; r < 4 * rounds; ++r) editedTime = std::min(editedTime, bench::Best(get, 1));
    std::printf("Text get, 1,000,000 units: %.0f us as set, %.0f us after 20,000 edit pairs; "
                "a new string + memcpy %.0f us: %.2fx, %.2fx\n",
                getTime * 1e6, editedTime * 1e6, floorTime * 1e6, getTime / floorTime, editedTime / floorTime);
}

void Memory()
{
    constexpr UINT kUnits = 1000000;
    const std::wstring text(kUnits, L'x');
    TextStore store;
    store.Assign(text.data(), kUnits);
    const size_t fresh = store.Bytes();
    std::mt19937 random(17);
    const wchar_t units[] = L"abcdefgh";
    for (int k = 0; k < 100000; ++k) {
        const UINT count = 1 + random() % 8;
        const UINT length = store.Length();
        if (k % 2 == 0) {
            store.Splice(static_cast<UINT>(random() % (length + 1)), 0, units, count);
        } else {
            const UINT pos = static_cast<UINT>(random() % length);
            store.Splice(pos, std::min(count, length - pos), nullptr, 0);
        }
    }
    std::printf("memory of a 1,000,000-unit text: %.2f bytes per unit as set, %.2f after 100,000 random edits "
                "(%u units, %u chunks; target <= 3)\n",
                static_cast<double>(fresh) / kUnits, static_cast<double>(store.Bytes()) / store.Length(),
                store.Length(), store.Chunks());
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("text_bench %s, %u cores, best of %d rounds\n", bench::Arch(), bench::CoreCount(), rounds);
    Memory();
    TextGet(rounds);
    EditCosts(rounds);
    ServerModule::Instance().Term();
    CoUninitialize();
    return 0;
}
