#pragma once
// A batch of edits of one text, and how one pair of a range's positions
// follows it: exactly as if each edit were made on its own, from the highest
// position down, as a removal (when it removes anything) and then an
// insertion (when it inserts anything) at its position, each moving the pair
// by the range adjustment (range/RangeAdjust.h).
//
// Two paths give that result. The general one runs the rule for every edit.
// The fast one runs it only for the edits that meet the pair: an edit above
// the pair's last code unit leaves it alone, and once an edit lies wholly
// below the pair, it and every edit below it only shift the pair, by sums
// kept for each edit. Pure: no COM, no allocation after construction.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <utility>
#include <vector>

#include "range/RangeAdjust.h"

struct BatchEdit {
    int32_t pos;       // in the text before the batch
    int32_t removed;   // code units removed from pos on
    int32_t inserted;  // code units inserted at pos
};

struct PairValues {
    int32_t start;
    int32_t length;
};

class EditBatch {
public:
    // The edits sorted by position with their stretches apart: each one's
    // pos + removed at most the next one's pos, no two at one position.
    explicit EditBatch(std::vector<BatchEdit> edits) : m_edits(std::move(edits))
    {
        // Sized first and written field by field: an element built whole
        // and pushed was stored in halves and read back whole, a load the
        // processor cannot forward from those stores, a stall for each edit
        // (bench/editor_bench).
        const size_t n = m_edits.size();
        m_pos.resize(n + 2);
        m_below.resize(n);
        m_steps.resize(n + 1);
        m_pos[0] = INT64_MIN;
        int64_t inserted = 0;
        int64_t removed = 0;
        for (size_t k = 0; k < n; ++k) {
            const BatchEdit& edit = m_edits[k];
            m_steps[k].shiftBelow = static_cast<int32_t>(inserted - removed);
            inserted += edit.inserted;
            removed += edit.removed;
            m_pos[k + 1] = edit.pos;
            // Both fit 32 bits: a stretch ends inside the text, and the text
            // stays within INT_MAX units on the way and at the end.
            m_below[k].end = edit.pos + edit.removed;
            m_below[k].shift = static_cast<int32_t>(inserted - removed);
            m_steps[k].end = edit.pos + edit.removed;
            m_steps[k].pos = edit.pos;
        }
        m_pos[n + 1] = INT64_MAX;
        // Past the last edit: an end below no start and a position below no
        // end (starts and ends are at most INT_MAX).
        m_steps[n].end = INT32_MAX;
        m_steps[n].pos = INT32_MAX;
        m_steps[n].shiftBelow = static_cast<int32_t>(inserted - removed);
        // A pair whose start and last code unit lie in [m_low, m_high] stays
        // inside 32 bits whatever the edits below it shift it by.
        m_low = static_cast<int32_t>(int64_t{INT32_MIN} + removed);
        m_high = static_cast<int32_t>(int64_t{INT32_MAX} - inserted);
    }

    // The pair after the batch, for a range that stands `standing` times in
    // the collection: edit by edit, the walk moves such a range once for each
    // of its entries, which only the general path reproduces. The one place
    // that chooses the path. hint carries the fast path's search from one
    // range to the next (start it at 0).
    PairValues Move(PairValues pair, int standing, size_t& hint) const noexcept
    {
        return standing == 1 ? Fast(pair, hint) : OneByOne(pair, standing);
    }

    // The general path: the rule for every edit, from the highest down; its
    // removal and then its insertion each run `times` times in a row, as the
    // walk after each of them meets the range at each of its entries.
    PairValues OneByOne(PairValues pair, int times = 1) const noexcept
    {
        for (size_t i = m_edits.size(); i-- > 0;) {
            for (int t = 0; t < times; ++t) pair = Remove(m_edits[i], pair);
            for (int t = 0; t < times; ++t) pair = Insert(m_edits[i], pair);
        }
        return pair;
    }

    // The fast path.
    PairValues Fast(PairValues pair, size_t& hint) const noexcept
    {
        using namespace range_arithmetic;
        // The edits above the pair's last code unit (as the rule works it
        // out, wrapped) come first and leave the pair as it is.
        size_t i = hint = EditsUpTo(Minus(Plus(pair.start, pair.length), 1), hint);
        while (i-- > 0) {
            if (ShiftsOnly(i, pair)) {
                pair.start += m_below[i].shift;
                return pair;
            }
            pair = Apply(m_edits[i], pair);
        }
        return pair;
    }

    // Fast for pairs taken in the order of their starts (each start at least
    // the one before), as a structure sorted by start holds them: below
    // carries the count of edits whose stretch ends before the start from one
    // pair to the next (start it at 0). A pair that no edit at or above its
    // start meets only shifts by the edits below it, found without a search;
    // any other goes through Fast.
    PairValues FastInOrder(PairValues pair, size_t& below) const noexcept
    {
        while (below < m_below.size() && m_below[below].end < pair.start) ++below;
        const int64_t last = int64_t{pair.start} + pair.length - 1;
        if (below == m_edits.size() || m_edits[below].pos > last) {
            // Every edit from `below` on lies above the pair's last code unit;
            // every one before ends its stretch below the pair's start.
            if (below == 0) return pair;
            if (pair.start >= m_low && pair.start <= m_high && last >= m_low && last <= m_high) {
                pair.start += m_below[below - 1].shift;
                return pair;
            }
        }
        size_t hint = below;
        return Fast(pair, hint);
    }

    // FastInOrder for up to kInOrderPairs pairs in the order of their
    // starts, each of them Ordinary (range/OwnPositions.h) and none that
    // MayPassIntMax: their starts and ends in, their moved starts and
    // lengths out; below as for FastInOrder. For such pairs FastInOrder's
    // shift needs no check of its bounds: starts of 0 or more lie above
    // m_low, ends of at most m_high below it. Rather than a search or a
    // branch for each pair, each edit whose stretch ends among the starts
    // finds by a search of fixed steps the first pair it passes; a running
    // count then gives every pair the edits below it, and a pass without a
    // branch on the pair shifts each by them and notes those that the next
    // edit up meets; only those go through Fast (a count that fell short
    // would only send its pair there too: the edit it misses meets it).
    static constexpr size_t kInOrderPairs = 128;
    void MoveInOrder(const int32_t* starts, const int32_t* ends, size_t count, int32_t* movedStarts,
                     int32_t* movedLengths, size_t& below) const noexcept
    {
        if (count == 0) return;
        // The edits whose stretches end below the first start, and those
        // that end below the last.
        while (m_steps[below].end < starts[0]) ++below;
        size_t last = below;
        while (m_steps[last].end < starts[count - 1]) ++last;
        // passed[i]: the edits whose stretches end at or past pair i - 1's
        // start and below pair i's. Each such end lies in [starts[0],
        // starts[count - 1]), so the first start above it is one of 1 to count - 1.
        uint32_t passed[kInOrderPairs];
        std::fill(passed, passed + count, 0u);
        for (size_t k = below; k < last; ++k) ++passed[FirstAbove(starts, count, m_steps[k].end)];
        uint32_t met[kInOrderPairs];
        uint32_t metBelow[kInOrderPairs];
        size_t metCount = 0;
        size_t k = below;
        for (size_t i = 0; i < count; ++i) {
            k += passed[i];
            const Step& step = m_steps[k];
            movedStarts[i] = starts[i] + step.shiftBelow;
            movedLengths[i] = ends[i] - starts[i];
            met[metCount] = static_cast<uint32_t>(i);
            metBelow[metCount] = static_cast<uint32_t>(k);
            metCount += step.pos < ends[i];
        }
        below = last;
        for (size_t j = 0; j < metCount; ++j) {
            const size_t i = met[j];
            size_t hint = metBelow[j];
            const PairValues after = Fast({starts[i], ends[i] - starts[i]}, hint);
            movedStarts[i] = after.start;
            movedLengths[i] = after.length;
        }
    }

    // For a run of pairs whose starts are at least low and whose ends are at
    // most high (0 <= low <= high <= INT_MAX): true when the batch moves
    // every one of them by the same shift, given in shift (0: it leaves them
    // alone), which is then what Fast gives each of them. That holds when
    // every edit at or below the run's last code unit ends its stretch
    // below low: each such edit lies below every pair's start and last unit,
    // every other lies above them all. hint as for Fast, for the runs in the
    // order of their starts.
    bool ShiftOfAll(int32_t low, int32_t high, size_t& hint, int32_t& shift) const noexcept
    {
        const size_t below = hint = EditsUpTo(high - 1, hint);
        if (below == 0) {
            shift = 0;
            return true;
        }
        if (m_below[below - 1].end >= low || high - 1 > m_high) return false;
        shift = m_below[below - 1].shift;
        return true;
    }

    // Whether a pair ending at end could be taken past INT_MAX by the
    // batch's insertions.
    bool MayPassIntMax(int64_t end) const noexcept { return end > int64_t{m_high}; }

private:
    static PairValues Apply(const BatchEdit& edit, PairValues pair) noexcept { return Insert(edit, Remove(edit, pair)); }
    static PairValues Remove(const BatchEdit& edit, PairValues pair) noexcept
    {
        if (edit.removed == 0) return pair;
        const RangeAdjustment moved = AdjustRange(EditKind::Removal, pair.start, pair.length, edit.pos, edit.removed);
        return {moved.start, moved.length};
    }
    static PairValues Insert(const BatchEdit& edit, PairValues pair) noexcept
    {
        if (edit.inserted == 0) return pair;
        const RangeAdjustment moved =
            AdjustRange(EditKind::Insertion, pair.start, pair.length, edit.pos, edit.inserted);
        return {moved.start, moved.length};
    }

    // Whether edit i and every edit below it only move the pair by what they
    // insert less what they remove. With S the start and E the last code
    // unit of the pair, P the edit's position, R the units it removes and
    // F = P + R - 1 the last of them: when the edit's stretch ends below both
    // S and E + 1, its removal moves the pair left (S > P, F < S, E >= P) and
    // its insertion right (S - R > P, E - R >= P); after it, S and E still lie above the end of
    // the next edit down, which therefore shifts the pair too. That holds for
    // the rule's 32-bit values only while no sum on the way wraps: E itself,
    // and S and E shifted by any part of the edits' sums.
    bool ShiftsOnly(size_t i, PairValues pair) const noexcept
    {
        const int64_t last = int64_t{pair.start} + pair.length - 1;
        return pair.start >= m_low && pair.start <= m_high && last >= m_low && last <= m_high &&
               m_below[i].end < std::min<int64_t>(pair.start, last + 1);
    }

    // The first of the n sorted values above value (n when none is), by a
    // search whose steps depend on n alone.
    static size_t FirstAbove(const int32_t* sorted, size_t n, int32_t value) noexcept
    {
        size_t low = 0;
        while (n > 1) {
            const size_t half = n / 2;
            low = sorted[low + half - 1] <= value ? low + half : low;
            n -= half;
        }
        return low + (sorted[low] <= value ? 1 : 0);
    }

    // How many edits lie at or below pos. Ranges mostly come in the order of
    // their text, so the answer for the range before (hint) and the ones next
    // to it are tried first, and a binary search finds any other. m_pos holds
    // the positions between two sentinels: the answer a is the one with
    // m_pos[a] <= pos < m_pos[a + 1].
    size_t EditsUpTo(int32_t pos, size_t hint) const noexcept
    {
        const size_t n = m_pos.size() - 2;
        if (hint <= n) {
            if (m_pos[hint] <= pos) {
                if (pos < m_pos[hint + 1]) return hint;
                if (pos < m_pos[hint + 2]) return hint + 1;
                // Further on: steps doubling from the hint, then a search
                // between the last two (the sentinel past the end stops them).
                size_t low = hint + 2;
                size_t step = 1;
                while (low + step <= n + 1 && m_pos[low + step] <= pos) {
                    low += step;
                    step *= 2;
                }
                const size_t high = std::min(low + step, n + 1);
                return static_cast<size_t>(std::upper_bound(m_pos.begin() + static_cast<ptrdiff_t>(low) + 1,
                                                            m_pos.begin() + static_cast<ptrdiff_t>(high),
                                                            int64_t{pos}) -
                                           m_pos.begin()) - 1;
            }
            if (m_pos[hint - 1] <= pos) return hint - 1;
        }
        return static_cast<size_t>(std::upper_bound(m_pos.begin() + 1, m_pos.end() - 1, int64_t{pos}) -
                                   m_pos.begin()) - 1;
    }

    // For edit i: where its stretch ends, and the shift of the edits 0 to i.
    struct Below {
        int32_t end;
        int32_t shift;
    };

    std::vector<BatchEdit> m_edits;
    std::vector<int64_t> m_pos;  // the edits' positions alone, for the search, between sentinels
    std::vector<Below> m_below;
    // For each count k of edits whose stretches end below a start: edit k's
    // stretch end and position, and the shift of the edits below it; one
    // more past the last edit. What MoveInOrder reads for each pair.
    struct Step {
        int32_t end;
        int32_t pos;
        int32_t shiftBelow;
    };
    std::vector<Step> m_steps;
    int32_t m_low = INT32_MIN;
    int32_t m_high = INT32_MAX;
};
