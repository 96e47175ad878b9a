// The ranges of this collection that meet a range query's criterion.

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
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
        // Room for every range up front: measured, the growing vector's
        // copies cost about a tenth of a query that keeps many ranges.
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
