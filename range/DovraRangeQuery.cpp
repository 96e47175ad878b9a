#include "range/DovraRangeQuery.h"

#include <climits>
#include <utility>
#include <vector>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/PositionCriterion.h"
#include "range/PropertyFilter.h"
#include "range/RangeCriterion.h"
#include "range/RangeResult.h"
#include "com/MethodWrapper.h"

namespace {

using Chosen = std::vector<ComPtr<IDovraRange>>;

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

// A host's collection is read through Count and item, one call at a time,
// with a failure of either returned as it is.
Chosen SelectThroughInterface(IDovraRanges* ranges, const RangeCriterion& criterion)
{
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

// A collection of this server is read under its own lock in one pass.
Chosen Select(IDovraRanges* ranges, const RangeCriterion& criterion)
{
    if (CDovraRanges* own = CDovraRanges::FromInterface(ranges)) return own->SelectRanges(criterion);
    return SelectThroughInterface(ranges, criterion);
}

// The same for a position query: a collection of this server answers through
// its position index.
Chosen Select(IDovraRanges* ranges, const PositionCriterion& criterion)
{
    if (CDovraRanges* own = CDovraRanges::FromInterface(ranges)) return own->SelectByPosition(criterion);
    return SelectThroughInterface(ranges, criterion);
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
