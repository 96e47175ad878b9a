// The ranges of this collection that meet a range query's criterion.

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/RangeCriterion.h"
#include "server/MethodWrapper.h"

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
        // Count is read on every turn: a host's accessor may call back into
        // this collection and change the array, and the walk then goes on by index.
        for (LONG i = 0; i < m_ranges.Count(); ++i) {
            if (const CDovraRange* own = CDovraRange::FromInterface(m_ranges.Peek(i))) {
                // A range of this module calls nothing back: the array's
                // reference keeps it alive while it is read.
                if (criterion.Matches(*own)) chosen.emplace_back(m_ranges.Peek(i));
                continue;
            }
            // A host's range is held by a reference of its own while its code runs.
            ComPtr<IDovraRange> range = m_ranges.At(i);
            if (criterion.Matches(range.Get())) chosen.push_back(std::move(range));
        }
    }));
    return chosen;
}
