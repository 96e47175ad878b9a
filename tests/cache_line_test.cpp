// What one thread's calls write lies on cache lines of its own: the blocks of
// one line that ranges are made in, whole-line storage for texts and arrays,
// and collections and ranges made one after another sharing no line.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "com/CacheLine.h"
#include "com/LineSlots.h"
#include "range/TextStore.h"
#include "tests/support/ComTest.h"

namespace {

using CacheLineTest = ComTest;
using LineSlotsTest = ComTest;

uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
bool OnALine(const void* p) { return Address(p) % kCacheLine == 0; }

// Writes a whole block with a pattern of its owner; Holds checks it.
void Stamp(void* block, unsigned owner, size_t size = kCacheLine)
{
    // Only the low byte of owner is kept, so block 300 is filled with 44. Holds masks the same
    // way, and callers can pass a running index of any size.
    std::memset(block, static_cast<int>(owner & 0xFF), size);
}
bool Holds(const void* block, unsigned owner, size_t size = kCacheLine)
{
    const auto* bytes = static_cast<const unsigned char*>(block);
    return std::all_of(bytes, bytes + size, [owner](unsigned char b) { return b == (owner & 0xFF); });
}

TEST_F(LineSlotsTest, BlocksAreAlignedLinesThatNoOtherBlockOverlaps)
{
    struct Case {
        unsigned lines;
        unsigned perRun;  // a run is 64 KB, its first line the header
    };
    // Where the counts come from: with 64-byte lines, 64 KB is 1024 lines, and the header leaves
    // 1023. Blocks of two lines fit 511 times, with one line left over.
    for (const Case& c : {Case{1, 1023}, Case{2, 511}}) {
        LineSlots slots{c.lines};
        const size_t bytes = slots.BlockBytes();
        ASSERT_EQ(bytes, c.lines * kCacheLine);
        std::vector<void*> blocks;
        // Exactly three runs' worth, 3069 or 1533 blocks, which is what lets RunsHeld be checked
        // against 3 below.
        for (unsigned i = 0; i < 3 * c.perRun; ++i) {
            void* block = slots.Take();
            ASSERT_NE(block, nullptr);
            ASSERT_TRUE(OnALine(block));
            Stamp(block, i, bytes);
            blocks.push_back(block);
        }
        EXPECT_EQ(std::set<void*>(blocks.begin(), blocks.end()).size(), blocks.size());
        // Checked only after every block has been stamped, so that a later stamp reaching into an
        // earlier block shows up here.
        for (unsigned i = 0; i < blocks.size(); ++i) ASSERT_TRUE(Holds(blocks[i], i, bytes)) << "block " << i << " overwritten";
        EXPECT_EQ(slots.RunsHeld(), 3u) << c.lines << " lines";

        // A block given back is taken again before a new one is used.
        void* again = blocks[c.perRun + 7];
        LineSlots::Give(again);
        // Getting the same block back also keeps the blocks list exact: each entry is still held
        // once, so the loop below gives each back once.
        EXPECT_EQ(slots.Take(), again);

        for (void* block : blocks) LineSlots::Give(block);
        EXPECT_EQ(slots.RunsHeld(), 1u) << "a run all free goes back, but the bin's last";
        slots.ReleaseUnused();
        EXPECT_EQ(slots.RunsHeld(), 0u);
    }
    // A null block is accepted and ignored. Give is static, so otherwise it has only the block
    // itself to go by.
    LineSlots::Give(nullptr);
}

TEST_F(LineSlotsTest, ThreadsTakeBlocksAtOnceAndGiveBackEachOthers)
{
    // 12000 blocks in all, more than eleven runs of 1023 hold, so new runs have to be made while
    // the threads compete.
    constexpr unsigned kThreads = 8, kEach = 1500;
    LineSlots slots{1};
    std::vector<std::vector<void*>> taken(kThreads), later(kThreads);
    // One int per thread rather than vector<bool>, whose packed bits would make neighbouring
    // threads write the same memory.
    std::vector<int> intact(kThreads, 0);
    // Runs body(t) on every thread and joins them all before returning, so the test thread may
    // then read what they wrote without a lock. Each body writes only to its own element of the
    // vectors.
    auto run = [&](auto&& body) {
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
        for (auto& thread : threads) thread.join();
    };
    run([&](unsigned t) {
        for (unsigned i = 0; i < kEach; ++i) {
            void* block = slots.Take();
            // A failed Take ends the thread early; the short list is then reported by the size
            // check after the join.
            if (!block) return;
            Stamp(block, t);
            taken[t].push_back(block);
        }
    });
    std::set<void*> all;
    for (unsigned t = 0; t < kThreads; ++t) {
        ASSERT_EQ(taken[t].size(), kEach);
        all.insert(taken[t].begin(), taken[t].end());
        for (void* block : taken[t]) ASSERT_TRUE(Holds(block, t)) << "thread " << t;
    }
    EXPECT_EQ(all.size(), size_t{kThreads} * kEach);

    // Each thread gives back its neighbour's blocks while it takes new ones.
    run([&](unsigned t) {
        // The wrap-around pairs thread 7 with thread 0's blocks, so each block of the first round
        // is given back exactly once, and by a thread that did not take it.
        const std::vector<void*>& neighbours = taken[(t + 1) % kThreads];
        for (unsigned i = 0; i < kEach; ++i) {
            LineSlots::Give(neighbours[i]);
            if (i % 2 == 0) {
                void* block = slots.Take();
                if (!block) return;
                // Stamps 100 to 107 differ from the first round's 0 to 7, so a leftover old
                // pattern cannot pass for a new one.
                Stamp(block, t + 100);
                later[t].push_back(block);
            }
        }
        intact[t] = std::all_of(later[t].begin(), later[t].end(), [t](void* b) { return Holds(b, t + 100); });
    });
    for (unsigned t = 0; t < kThreads; ++t) {
        EXPECT_EQ(later[t].size(), kEach / 2);
        EXPECT_TRUE(intact[t]) << "thread " << t << ": a block was handed out twice";
        for (void* block : later[t]) LineSlots::Give(block);
    }
    slots.ReleaseUnused();
    EXPECT_EQ(slots.RunsHeld(), 0u);
}

TEST_F(CacheLineTest, LineStorageStartsOnALineAndFillsWholeLines)
{
    // Sizes on both sides of a line's end: 1, 63 and 64 take one line, 65 takes two, and 1000
    // takes sixteen, or 1024 bytes.
    for (size_t bytes : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000}}) {
        void* block = AllocateLines(bytes);
        ASSERT_NE(block, nullptr) << bytes;
        EXPECT_TRUE(OnALine(block)) << bytes;
        std::memset(block, 0xAB, WholeLines(bytes));  // the whole last line is the block's
        FreeLines(block);
    }
    // Rounding the largest size up to whole lines would wrap round to a tiny number, so the
    // request must fail instead. The allocator below faces the same when count times sizeof(int)
    // overflows.
    EXPECT_EQ(AllocateLines(static_cast<size_t>(-1)), nullptr);
    std::vector<int, LineAllocator<int>> numbers{1, 2, 3};
    EXPECT_TRUE(OnALine(numbers.data()));
    EXPECT_THROW(LineAllocator<int>().allocate(static_cast<size_t>(-1) / 2), std::bad_alloc);
}

// Every chunk of a text is a block of whole lines of its own, starting on a
// line, and a short text is one block of one line.
TEST_F(CacheLineTest, TextStorageStaysOnWholeLinesThroughEdits)
{
    auto onWholeLines = [](const TextStore& text) {
        bool whole = true;
        size_t bytes = 0;
        UINT units = 0;
        text.ForEachBlock([&](const void* block, size_t size, UINT length) {
            // The strict comparison demands room for at least one more unit: a 64-byte block
            // passes with up to 31 units. The sums are then held against the totals the text
            // itself reports.
            whole = whole && OnALine(block) && size % kCacheLine == 0 && length * sizeof(OLECHAR) < size;
            bytes += size;
            units += length;
        });
        return whole && bytes == text.Bytes() && units == text.Length();
    };
    auto units = [](const TextStore& text) {
        const Bstr copy = text.Copy();
        return std::wstring(copy.Get(), copy.Length());
    };
    TextStore text;
    text.Assign(L"The cat sat.", 12);
    EXPECT_TRUE(onWholeLines(text));
    EXPECT_EQ(text.Bytes(), kCacheLine) << "a short text is one line";
    EXPECT_EQ(units(text), L"The cat sat.");
    const std::wstring longer(100, L'x');
    // Replaces "cat" with 100 units, giving 12 - 3 + 100 = 109 units, or 218 bytes.
    text.Splice(4, 3, longer.data(), static_cast<UINT>(longer.size()));  // outgrows one line
    EXPECT_TRUE(onWholeLines(text));
    EXPECT_EQ(units(text), L"The " + longer + L" sat.");
    const std::wstring chunks(3 * TextStore::kMaxUnits + 5, L'y');
    text.Splice(4, 0, chunks.data(), static_cast<UINT>(chunks.size()));  // several chunks
    EXPECT_GT(text.Chunks(), 3u);
    EXPECT_TRUE(onWholeLines(text));
    EXPECT_EQ(units(text), L"The " + chunks + longer + L" sat.");
    text.Assign(L"dog", 3);
    EXPECT_EQ(text.Chunks(), 1u);
    EXPECT_TRUE(onWholeLines(text));
    EXPECT_EQ(units(text), L"dog");

    TextStore empty;
    empty.Assign(Bstr::FromUnits(L"", 0));
    EXPECT_FALSE(empty.IsNull()) << "empty, not unset";
    EXPECT_EQ(empty.Bytes(), 0u) << "an empty text holds no block";
    empty.Assign(Bstr());
    EXPECT_TRUE(empty.IsNull());
}

// The fault: collections made one after another on one thread, then edited
// each by a thread of its own, shared lines with their neighbours.
TEST_F(CacheLineTest, CollectionsMadeOneAfterAnotherShareNoLine)
{
    constexpr int kCollections = 8;
    constexpr LONG kRanges = 4;
    std::vector<ComPtr<IDovraRanges5>> collections;
    for (int c = 0; c < kCollections; ++c) {
        collections.push_back(NewRanges());
        ASSERT_EQ(collections.back()->put_Text(B(L"The cat sat.").Get()), S_OK);
        for (LONG i = 0; i < kRanges; ++i) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(collections.back()->AddRange(-1, range.Receive()), S_OK);
        }
    }
    std::vector<std::set<uintptr_t>> lines(kCollections);
    auto cover = [&](int c, const void* object, size_t size) {
        EXPECT_TRUE(OnALine(object)) << "collection " << c;
        for (uintptr_t line = Address(object) / kCacheLine; line <= (Address(object) + size - 1) / kCacheLine; ++line)
            lines[static_cast<size_t>(c)].insert(line);
    };
    for (int c = 0; c < kCollections; ++c) {
        // Measured from the implementation object, since an interface pointer need not be its
        // start, and over the size of the whole ComObject.
        cover(c, CDovraRanges::FromInterface(collections[static_cast<size_t>(c)].Get()), sizeof(ComObject<CDovraRanges>));
        for (LONG i = 0; i < kRanges; ++i) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(collections[static_cast<size_t>(c)]->get_item(i, range.Receive()), S_OK);
            cover(c, CDovraRange::FromInterface(range.Get()), sizeof(ComObject<CDovraRange>));
        }
    }
    // Visits each of the 28 pairs once. The collections are still held here, so no address in the
    // sets can have been reused.
    for (int a = 0; a < kCollections; ++a)
        for (int b = a + 1; b < kCollections; ++b)
            for (uintptr_t line : lines[static_cast<size_t>(a)])
                EXPECT_EQ(lines[static_cast<size_t>(b)].count(line), 0u) << "collections " << a << " and " << b;
}

}  // namespace
