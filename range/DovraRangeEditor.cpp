#include "range/DovraRangeEditor.h"

#include <utility>
#include <vector>

#include "com/Bstr.h"
#include "com/MethodWrapper.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/EditList.h"
#include "range/EmptiedRanges.h"
#include "range/RangeResult.h"

namespace {

using RangeList = std::vector<ComPtr<IDovraRange>>;

// A collection that is not a plain one of this module (a host's own, an
// aggregated one) is edited through its interface as a host would edit it:
// RemoveString and InsertString for each edit from the highest position
// down, one call at a time, with no lock held across them. The emptied
// ranges follow the one rule (range/EmptiedRanges.h), by the lengths read
// through their accessors before and after. A failure of any call is
// returned as it is; the edits before it stay made.
HRESULT ApplyThroughInterface(IDovraRanges* ranges, RangePair pair, const std::vector<TextEdit>& edits,
                              RangeList& emptied)
{
    const bool origin = pair == RangePair::Origin;
    Bstr text;
    RaiseIfFailed(origin ? ranges->get_OriginText(text.Receive()) : ranges->get_Text(text.Receive()));
    bool changes = false;
    for (const TextEdit& edit : edits) {
        if (static_cast<unsigned long long>(edit.pos) + edit.removed > text.Length()) Raise(E_INVALIDARG);
        changes = changes || edit.removed > 0 || edit.count > 0;
    }
    if (!changes) return S_FALSE;

    const auto getLength = origin ? &IDovraRange::get_OriginLength : &IDovraRange::get_Length;
    EmptiedRanges lengths;
    LONG count = 0;
    RaiseIfFailed(ranges->get_Count(&count));
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        RaiseIfFailed(ranges->get_item(i, range.Receive()));
        if (!range) continue;
        const EmptiedRanges::Entered entered = lengths.Enter(range.Get());
        LONG before = 0;
        if (entered.first && SUCCEEDED((range.Get()->*getLength)(&before))) lengths.Saw(entered.record, before);
    }
    emptied.reserve(lengths.Records());

    for (size_t i = edits.size(); i-- > 0;) {
        const TextEdit& edit = edits[i];
        const LONG pos = static_cast<LONG>(edit.pos);
        if (edit.removed > 0) {
            const LONG removed = static_cast<LONG>(edit.removed);
            RaiseIfFailed(origin ? ranges->RemoveOriginString(pos, removed) : ranges->RemoveString(pos, removed));
        }
        if (edit.count > 0) {
            Bstr inserted = Bstr::FromUnits(edit.inserted, edit.count);
            RaiseIfFailed(origin ? ranges->InsertOriginString(pos, inserted.Get())
                                 : ranges->InsertString(pos, inserted.Get()));
        }
    }

    for (size_t record = 0; record < lengths.Records(); ++record) {
        LONG after = 0;
        if (lengths.MayBeEmptied(record) && SUCCEEDED((lengths.RangeOf(record)->*getLength)(&after)))
            lengths.Saw(record, after);
    }
    lengths.TakeInto(emptied);
    return S_OK;
}

}  // namespace

STDMETHODIMP CDovraRangeEditor::ApplyEdits(IDovraRanges* Ranges, VARIANT Edits, VARIANT_BOOL Origin,
                                           VARIANT* pEmptied)
{
    std::unique_ptr<EditList> list;
    return Method(*this,
        [&] {
            RequireResult(pEmptied);
            RequirePointer(Ranges);
            list = std::make_unique<EditList>(Edits);
        },
        [&] {
            const RangePair pair = Origin != VARIANT_FALSE ? RangePair::Origin : RangePair::Text;
            RangeList emptied;
            HRESULT result = S_FALSE;
            if (!list->Edits().empty()) {
                if (CDovraRanges* own = CDovraRanges::FromInterface(Ranges))
                    result = RaiseIfFailed(own->ApplyEdits(pair, list->Edits(), emptied));
                else
                    result = ApplyThroughInterface(Ranges, pair, list->Edits(), emptied);
            }
            GiveRanges(std::move(emptied), pEmptied);
            return result;
        });
}
