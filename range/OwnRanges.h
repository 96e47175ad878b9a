#pragma once
// A collection's own ranges, pair by pair: those that one entry of this
// collection alone holds, with an ordinary pair, live in the pair's
// structure (range/OwnPositions.h), where an edit costs the chunks it meets;
// the others of this module (held by several entries, odd, locked when they
// came in) are walked by the rule, a list of them only. docs/positions.md
// draws it.
//
// The entries that are not plain ranges of this module (a host's range, an
// aggregated one) are in neither: the collection walks them, and them only,
// through their accessors once the own ranges have moved, in array order,
// from the array's list of their slots (CDovraRanges::WalkForeignRanges).
// So an edit costs the chunks it meets plus the walked list plus the host's
// ranges, whatever the number of own ranges.
//
// A pair's structure is made at its first edit once the collection holds
// kLeastRanges ranges, and given up (every pair back into its range) when
// everything leaves at once, before the range editor's batch when the batch
// cannot go through it (a host's range in the array, a structure not worth
// making, or room that cannot be had), and when memory runs out; the
// collection then walks every entry as before, until the next edit makes the
// structure again. Used only under the collection's lock.

#include <cstddef>
#include <memory>
#include <vector>

#include "range/DovraRange.h"
#include "range/EditBatch.h"
#include "range/OwnPositions.h"
#include "range/RangeAdjust.h"
#include "range/RangeArray.h"

class OwnRanges final : public ArrayWatcher {
public:
    // Below this many ranges the walk over all of them is as cheap.
    static constexpr size_t kLeastRanges = 256;

    OwnRanges() noexcept;
    ~OwnRanges();
    OwnRanges(const OwnRanges&) = delete;
    OwnRanges& operator=(const OwnRanges&) = delete;

    // The one choice, before an edit of pair: true when the structure moves
    // the own ranges and the walked list the other ranges of this module
    // (the host's ranges are then the collection's to walk); false when the
    // walk over the whole array moves them all. Makes the structure when it
    // is worth it.
    bool Ready(RangePair pair, const CRangeArray& ranges) noexcept;

    // The edits, in order, on every own range and walked range but one
    // entry of skip (null: none, or the skipped entry is a host's). After
    // Ready gave true; calls nothing outside this module. True when a range
    // that other entries hold too was moved. False in `done` when memory ran
    // out on the way: the structure is given up with the edits before
    // `from` made, and the caller walks the whole array with the rest.
    struct Outcome {
        bool movedShared;
        size_t done;  // edits made
    };
    Outcome Apply(RangePair pair, RangeEdits edits, CDovraRange* skip) noexcept;

    // The range editor's batch, after Ready gave true. PrepareBatch, before
    // the text changes: dead entries drained onto the walked list and room
    // taken; false when that failed, and the caller gives the structure up.
    // ApplyBatch moves the structure's entries (not the walked list, which
    // the caller moves with the batch's turns): each range it empties is
    // appended to emptied, which has room for every range of the array; a
    // range that other entries hold too and that it moved sets movedShared.
    bool PrepareBatch(RangePair pair) noexcept;
    void ApplyBatch(RangePair pair, const EditBatch& batch, std::vector<CDovraRange*>& emptied,
                    bool& movedShared) noexcept;
    // The walked ranges, once for each entry that holds them.
    const std::vector<CDovraRange*>& WalkedRanges(RangePair pair) const noexcept;

    // Every pair of that structure back into its range; the walk takes over.
    void GiveUp(RangePair pair) noexcept;
    void GiveUpAll() noexcept;

    // ArrayWatcher
    void Entered(CDovraRange& range) noexcept override;
    void Leaving(CDovraRange& range) noexcept override;
    void AllLeaving() noexcept override { GiveUpAll(); }

    // For tests and benches: whether the pair's structure is in use, and how
    // many ranges it and the walked list hold.
    bool InUse(RangePair pair) const noexcept { return static_cast<bool>(m_pairs[Index(pair)]); }
    size_t InStructure(RangePair pair) const noexcept;
    size_t Walked(RangePair pair) const noexcept;
    size_t Bytes() const noexcept;

private:
    struct PairState;
    static size_t Index(RangePair pair) noexcept { return pair == RangePair::Text ? 0 : 1; }
    bool Build(RangePair pair, const CRangeArray& ranges) noexcept;
    // A range into the structure when it may go there, else onto the walked list.
    void Place(PairState& state, CDovraRange& range);
    void TakeBackWalked(PairState& state) noexcept;

    std::unique_ptr<PairState> m_pairs[2];
};
