#pragma once
// A collection's index of one pair of its entries' positions, for RangesAt and
// RangesIn: the entries sorted by start, with the largest end of every block
// of them in a small tree above, so that a query finds the entries that start
// at or before its stretch's end and end at or after its start in log N steps
// plus the entries it finds. Each block of 64 entries holds its starts and
// ends relative to a base of its own, its first start, so that an edit
// shifts every block wholly past it by one add per block and moves by the
// rule only the entries of the blocks it meets (docs/positions.md draws it). Entries whose pair is
// odd (a negative length, an end past INT_MAX, or the empty range at
// INT_MIN: those whose end or last unit wraps in the rule's sums) are kept
// apart in a list that each query reads whole.
//
// It is made at a collection's first position query on that pair and kept
// right without hearing of every change:
//   - the collection's own edit walk hands it the edits (RangesMoved), which
//     it runs on its own copy of the positions at the next query, the way the
//     walk ran them on the ranges: one edit by the blocks' bases, several
//     (or one that skips an entry) block by block;
//   - a change of membership moves the array's count (CRangeArray::Membership);
//   - every other change of a range's positions that a collection holds
//     moves the module's position epoch (range/PositionChanges.h).
// A query after either of the last two reads every entry again. The answer is
// the array slots of the matching entries, in array order, exactly those that
// reading every entry through PositionQuestion::Matches gives.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "range/DovraRange.h"
#include "range/PositionMatch.h"
#include "range/RangeAdjust.h"

class CRangeArray;

class PositionIndex {
public:
    explicit PositionIndex(RangePair pair) noexcept : m_pair(pair) {}
    ~PositionIndex();
    PositionIndex(const PositionIndex&) = delete;
    PositionIndex& operator=(const PositionIndex&) = delete;

    // The walk's hook: edits ran, in order, on every entry but skipIndex.
    void RangesMoved(RangeEdits edits, LONG skipIndex) noexcept;
    // The next query reads every entry again.
    void Forget() noexcept { m_stale = true; }

    // The slots, ascending, of the entries of ranges (plain ranges of this
    // module only) that match question. Under the collection's lock.
    void Find(const CRangeArray& ranges, const PositionQuestion& question, std::vector<LONG>& slots);

    // The memory the index holds, in bytes.
    size_t Bytes() const noexcept;

private:
    struct Pending {
        RangeEdit edit;
        LONG skip;
    };
    struct OddEntry {
        int32_t start;
        int32_t length;
        LONG slot;
    };

    void Refresh(const CRangeArray& ranges);
    void ReadAll(const CRangeArray& ranges, uint64_t epoch);
    void BuildFrom(const std::vector<RangeSpan>& spans);
    void Replay();
    static constexpr size_t kAllMoved = SIZE_MAX;
    size_t ShiftAndMove(const RangeEdit& edit) noexcept;
    template <class Move>
    bool MoveBlock(size_t block, int64_t& last, Move move) noexcept;
    RangeSpan Replayed(RangeSpan span, LONG slot) const noexcept;
    void BuildTree();
    void BuildUpperLevels();
    void UpdateUpperLevels(size_t firstChanged, size_t firstShifted, int32_t shift) noexcept;
    int64_t BaseOf(size_t i) const noexcept { return m_bases[i / kBlock]; }
    LONG SlotAt(size_t i) const noexcept { return m_slots.empty() ? static_cast<LONG>(i) : m_slots[i]; }
    int32_t StartAt(size_t i) const noexcept { return static_cast<int32_t>(BaseOf(i) + m_starts[i]); }
    int32_t EndAt(size_t i) const noexcept { return static_cast<int32_t>(BaseOf(i) + m_ends[i]); }
    int32_t LengthAt(size_t i) const noexcept { return static_cast<int32_t>(m_ends[i] - m_starts[i]); }
    size_t EntriesStartingBy(int64_t lastStart) const noexcept;

    template <class Hit>
    void Collect(size_t level, size_t node, size_t limit, int64_t firstEnd, Hit& hit) const;

    // Entries per leaf block, and nodes per node above, chosen with
    // bench/query_bench at 100,000 and 1,000,000 ranges: a block this size
    // keeps a query's scan within a few cache lines, and the tree and the
    // bases small beside the entries.
    static constexpr size_t kBlock = 64;
    static constexpr size_t kFan = 16;

    RangePair m_pair;
    bool m_live = false;  // counted in PositionChanges::IndexMade
    bool m_built = false;
    bool m_stale = false;
    uint64_t m_epoch = 0;
    uint64_t m_membership = 0;
    LONG m_entries = 0;
    std::vector<Pending> m_pending;

    // Entries of length 0 or more whose end lies in (INT_MIN, INT_MAX],
    // sorted by start. Entry i starts at m_bases[i / kBlock] + m_starts[i]
    // and ends at the same base + m_ends[i]. A base is its block's first
    // start, so every start and end of the block lies between it and
    // INT_MAX: 0 to 2^32 - 1 above it, exact in 32 bits unsigned.
    std::vector<uint32_t> m_starts;
    std::vector<uint32_t> m_ends;  // start + length
    std::vector<int32_t> m_bases;  // one per block
    std::vector<LONG> m_slots;     // empty while entry i is slot i
    std::vector<OddEntry> m_odd;   // the others, in slot order
    // m_levels[0][b]: the largest end of block b; each level above, of kFan
    // nodes of the one below.
    std::vector<std::vector<int32_t>> m_levels;
};

// A collection's two indexes, one per pair; each holds memory only once a
// query has asked about its pair.
struct PositionIndexes {
    PositionIndex text{RangePair::Text};
    PositionIndex origin{RangePair::Origin};

    PositionIndex& Of(RangePair pair) noexcept { return pair == RangePair::Text ? text : origin; }

    // The slots a query found, kept between queries under the collection's
    // lock: a vector grown afresh for each was several heap calls of a
    // query's few hundred nanoseconds (bench/query_bench, the first RangesAt
    // after an edit). Let go once it has held many.
    std::vector<LONG> found;
    static constexpr size_t kKeptFound = 4096;
};
