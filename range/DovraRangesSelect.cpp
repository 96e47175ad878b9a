// The ranges of this collection that meet a range query's criterion, and the
// position index that answers RangesAt and RangesIn.

#include <new>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/PositionCriterion.h"
#include "range/PositionChanges.h"
#include "range/RangeCriterion.h"
#include "com/MethodWrapper.h"

CDovraRanges* CDovraRanges::FromInterface(IDovraRanges* ranges) noexcept
{
    return PlainObjectOf<CDovraRanges>(ranges);
}

std::vector<ComPtr<IDovraRange>> CDovraRanges::SelectRanges(const RangeCriterion& criterion)
{
    std::vector<ComPtr<IDovraRange>> chosen;
    RaiseIfFailed(LockedCall(*this, [&] {
        // Room for every range up front: the growing vector's copies were a
        // visible part of a query that keeps many ranges (bench/query_bench).
        chosen.reserve(static_cast<size_t>(m_ranges.Count()));
        WalkRanges(
            [&](const CDovraRange& own, IDovraRange* entry) {
                if (criterion.Matches(own)) chosen.emplace_back(entry);
            },
            [&](ComPtr<IDovraRange> range) {
                if (criterion.Matches(range.Get())) chosen.push_back(std::move(range));
            });
    }));
    return chosen;
}

std::vector<ComPtr<IDovraRange>> CDovraRanges::SelectByPosition(const PositionCriterion& criterion)
{
    std::vector<ComPtr<IDovraRange>> chosen;
    bool answered = false;
    RaiseIfFailed(LockedCall(*this, [&] {
        // A host's range can move without a sign: those collections are read whole.
        if (m_ranges.ForeignEntries() > 0) return;
        try {
            if (!m_positionIndex) m_positionIndex = std::make_unique<PositionIndexes>();
            std::vector<LONG>& slots = m_positionIndex->found;
            m_positionIndex->Of(criterion.Pair()).Find(m_ranges, criterion.Question(), slots);
            chosen.reserve(slots.size());
            for (LONG slot : slots) chosen.emplace_back(m_ranges.Peek(slot));
            if (slots.capacity() > PositionIndexes::kKeptFound) std::vector<LONG>().swap(slots);
            answered = true;
        } catch (const std::bad_alloc&) {
            // No room for the index: the reading of every range needs none.
            m_positionIndex.reset();
            chosen.clear();
        }
    }));
    if (!answered) return SelectRanges(criterion);
    return chosen;
}

void CDovraRanges::RangesMoved(RangePair pair, RangeEdits edits, LONG skipIndex, bool movedShared,
                               bool foreignSeen) noexcept
{
    if (movedShared) PositionChanges::Advance();
    if (!m_positionIndex) return;
    PositionIndex& index = m_positionIndex->Of(pair);
    // A host's accessor may have called back and made the index mid-walk,
    // when some ranges had moved and others not.
    if (foreignSeen)
        index.Forget();
    else
        index.RangesMoved(edits, skipIndex);
}

void CDovraRanges::BatchMoved(RangePair pair, bool movedShared) noexcept
{
    if (movedShared) PositionChanges::Advance();
    if (m_positionIndex) m_positionIndex->Of(pair).Forget();
}
