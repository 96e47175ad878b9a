#include "range/DovraRangeQuery.h"

#include <climits>
#include <utility>
#include <vector>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/PositionMatch.h"
#include "range/PropertyFilter.h"
#include "range/RangeCriterion.h"
#include "range/RangeResult.h"
#include "com/MethodWrapper.h"

namespace {

using Chosen = std::vector<ComPtr<IDovraRange>>;

// RangesAt (the covering rule) and RangesIn (the overlap rule), on one pair.
class PositionCriterion final : public RangeCriterion {
public:
    static PositionCriterion At(LONG pos, VARIANT_BOOL origin) noexcept { return {pos, 0, false, origin}; }
    static PositionCriterion In(LONG pos, LONG count, VARIANT_BOOL origin) noexcept
    {
        return {pos, count, true, origin};
    }

    bool Matches(const CDovraRange& own) const override
    {
        const RangeSpan span = own.Span(m_pair);
        return Test(span.start, span.length);
    }
    bool Matches(IDovraRange* range) const override
    {
        const RangePairAccessors& pair = RangePairAccessors::Of(m_pair);
        LONG start = 0;
        LONG length = 0;
        if (FAILED((range->*pair.getStart)(&start)) || FAILED((range->*pair.getLength)(&length))) return false;
        return Test(start, length);
    }

private:
    PositionCriterion(LONG pos, LONG count, bool stretch, VARIANT_BOOL origin) noexcept
        : m_pos(pos), m_count(count), m_stretch(stretch),
          m_pair(origin != VARIANT_FALSE ? RangePair::Origin : RangePair::Text)
    {
    }

    bool Test(LONG start, LONG length) const noexcept
    {
        return m_stretch ? MeetsStretch(start, length, m_pos, m_count) : CoversPosition(start, length, m_pos);
    }

    LONG m_pos;
    LONG m_count;
    bool m_stretch;
    RangePair m_pair;
};

// RangesWith: EnumRanges' own filter.
class PropertyCriterion final : public RangeCriterion {
public:
    explicit PropertyCriterion(const PropertyFilter& filter) noexcept : m_filter(filter) {}

    bool Matches(const CDovraRange& own) const override { return m_filter.Qualifies(own); }
    bool Matches(IDovraRange* range) const override { return m_filter.Qualifies(range); }

private:
    const PropertyFilter& m_filter;
};

// A scripting host passes a variable by reference (VT_BYREF | VT_VARIANT):
// the query takes the value it refers to. A reference that cannot be followed
// is refused like a value that cannot be copied.
Variant ValueOf(const VARIANT& argument)
{
    Variant value;
    HRESULT hr = VariantCopyInd(&value, const_cast<VARIANT*>(&argument));
    if (hr == E_OUTOFMEMORY) Raise(hr);
    if (FAILED(hr)) Raise(E_INVALIDARG);
    return value;
}

// A collection of this server is read under its own lock in one pass; any
// other through Count and item, one call at a time, with a failure of either
// returned as it is.
Chosen Select(IDovraRanges* ranges, const RangeCriterion& criterion)
{
    if (CDovraRanges* own = CDovraRanges::FromInterface(ranges)) return own->SelectRanges(criterion);
    Chosen chosen;
    LONG count = 0;
    RaiseIfFailed(ranges->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        RaiseIfFailed(ranges->get_item(i, range.Receive()));
        // A host's collection that answers success without a range gives nothing to choose.
        if (range && criterion.Matches(range.Get())) chosen.push_back(std::move(range));
    }
    return chosen;
}

}  // namespace

STDMETHODIMP CDovraRangeQuery::RangesAt(IDovraRanges* Ranges, LONG Pos, VARIANT_BOOL Origin, VARIANT* pResult)
{
    return Method(*this, [&] { RequireResult(pResult); RequirePointer(Ranges); },
                  [&] { GiveRanges(Select(Ranges, PositionCriterion::At(Pos, Origin)), pResult); });
}

STDMETHODIMP CDovraRangeQuery::RangesIn(IDovraRanges* Ranges, LONG Pos, LONG Length, VARIANT_BOOL Origin,
                                        VARIANT* pResult)
{
    return Method(*this,
        [&] {
            RequireResult(pResult);
            RequirePointer(Ranges);
            if (Length < 0) Raise(E_INVALIDARG);
        },
        [&] { GiveRanges(Select(Ranges, PositionCriterion::In(Pos, Length, Origin)), pResult); });
}

STDMETHODIMP CDovraRangeQuery::RangesWith(IDovraRanges* Ranges, VARIANT Name, VARIANT Value, VARIANT* pResult)
{
    PropertyFilter filter;
    return Method(*this,
        [&] {
            RequireResult(pResult);
            RequirePointer(Ranges);
            filter = PropertyFilter(ValueOf(Name).Get(), ValueOf(Value).Get());
        },
        [&] { GiveRanges(Select(Ranges, PropertyCriterion(filter)), pResult); });
}
