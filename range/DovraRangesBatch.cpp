// The range editor's batch of edits of one text. Its effect is that of
// making the edits one by one from the highest position down, each a
// RemoveString and then an InsertString at its position. Two paths give it:
// with only ranges of this module in the array, the new text is built once
// and each range moved once (range/EditBatch.h); with a host's range among
// them, the edits are made one by one, so that the host's range sees the
// accessor calls the one-by-one edits make. The choice is made in ApplyEdits.

#include <algorithm>
#include <climits>
#include <utility>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/EditBatch.h"
#include "range/EmptiedRanges.h"
#include "range/PositionChanges.h"
#include "com/MethodWrapper.h"

HRESULT CDovraRanges::ApplyEdits(RangePair pair, const std::vector<TextEdit>& edits, RangeList& emptied)
{
    return LockedCall(*this, [&]() -> HRESULT {
        const UINT length = TextOf(pair).Length();
        for (const TextEdit& edit : edits)
            if (static_cast<unsigned long long>(edit.pos) + edit.removed > length) Raise(E_INVALIDARG);

        // Edits that change nothing are dropped; a list without any, the
        // usual one, is used as it stands (a copy of a large list costs
        // fresh pages, a visible part of the batch in bench/editor_bench).
        auto changesNothing = [](const TextEdit& edit) { return edit.removed == 0 && edit.count == 0; };
        std::vector<TextEdit> kept;
        if (std::any_of(edits.begin(), edits.end(), changesNothing)) {
            std::remove_copy_if(edits.begin(), edits.end(), std::back_inserter(kept), changesNothing);
            if (kept.empty()) return S_FALSE;
        }
        const std::vector<TextEdit>& changes = kept.empty() ? edits : kept;

        // The longest the text is on the way, edit by edit from the top: no
        // 32-bit position could address a text past INT_MAX units, which the
        // one-by-one edits would refuse half-way; the batch refuses it first.
        unsigned long long now = length;
        unsigned long long longest = length;
        for (size_t i = changes.size(); i-- > 0;) {
            now = now - changes[i].removed + changes[i].count;
            longest = std::max(longest, now);
        }
        if (longest > TextStore::UnitLimit()) Raise(E_OUTOFMEMORY);

        // The batch moves every range of the array itself: the structure's
        // pairs go back into their ranges first.
        m_own.GiveUp(pair);
        if (m_ranges.ForeignEntries() > 0)
            ApplyEditsOneByOne(pair, changes, static_cast<UINT>(longest), emptied);
        else
            ApplyEditsAtOnce(pair, changes, emptied);
        return S_OK;
    });
}

void CDovraRanges::ApplyEditsAtOnce(RangePair pair, const std::vector<TextEdit>& edits, RangeList& emptied)
{
    // Everything that can fail comes before the text changes: the batch, and
    // room for the most that the walk can record.
    std::vector<BatchEdit> moves;
    moves.reserve(edits.size());
    for (const TextEdit& edit : edits)
        moves.push_back({static_cast<int32_t>(edit.pos), static_cast<int32_t>(edit.removed),
                         static_cast<int32_t>(edit.count)});
    const EditBatch batch(std::move(moves));
    const size_t count = static_cast<size_t>(m_ranges.Count());
    // The entries whose range other entries hold too, here or in another
    // collection: edit by edit, the walk moves a range once for each entry
    // that holds it, which only the rule for every edit in turn reproduces,
    // so they are moved after the others, each range once, by as many turns
    // as it has entries here. A range whose lock another thread holds waits
    // among them, and is moved once that thread lets go.
    std::vector<std::pair<const IDovraRange*, LONG>> later;
    later.reserve(count);
    std::vector<LONG> emptiedSlots;
    emptiedSlots.reserve(count);
    emptied.reserve(count);

    TextOf(pair).SpliceAll(edits.data(), edits.size());

    bool movedShared = false;
    const uint64_t sharings = PositionChanges::WalkStart();
    // One range moved by its turns of the batch; true when it lost its text.
    auto move = [&](CDovraRange& own, int turns, size_t& hint) {
        RangeSpan before{};
        RangeSpan after{};
        const WalkMove moved = own.Move(WalkPass(), pair, [&](RangeSpan span) {
            before = span;
            const PairValues values = batch.Move({span.start, span.length}, turns, hint);
            after = {values.start, values.length};
            return after;
        });
        if (moved == WalkMove::MovedShared) movedShared = true;
        return EmptiedRanges::Emptied(before.length, after.length);
    };
    // Only ranges of this module stand in the array, and they call nothing
    // back: the walk visits every entry, in order, and nothing else. A range
    // that this entry alone holds, with its lock free, is read, moved by the
    // batch and written here, by a plain store as the edit walk writes it:
    // the loop holds no call and no closure of its own, so the search's hint
    // stays in a register from one range to the next.
    WalkRanges(
        [&, slot = LONG{0}, hint = size_t{0}](CDovraRange& own, IDovraRange* entry) mutable {
            const LONG at = slot++;
            if (own.HeldByOtherEntries() || !own.LockIsFree()) {
                later.push_back({entry, at});
                return;
            }
            const RangeSpan before = own.Span(pair);
            const PairValues after = batch.Fast({before.start, before.length}, hint);
            if (after.start != before.start || after.length != before.length)
                own.ReplaceAlone(WalkPass(), pair, {after.start, after.length});
            if (EmptiedRanges::Emptied(before.length, after.length)) emptiedSlots.push_back(at);
        },
        [](ComPtr<IDovraRange>) {});

    // Sorted by range, then by slot: the entries of one range come together,
    // its first entry first, where the walk would have reported it.
    std::sort(later.begin(), later.end());
    for (size_t i = 0; i < later.size();) {
        size_t next = i + 1;
        while (next < later.size() && later[next].first == later[i].first) ++next;
        size_t laterHint = 0;
        if (move(*CDovraRange::FromInterface(const_cast<IDovraRange*>(later[i].first)), static_cast<int>(next - i),
                 laterHint))
            emptiedSlots.push_back(later[i].second);
        i = next;
    }
    if (!later.empty()) std::sort(emptiedSlots.begin(), emptiedSlots.end());
    for (LONG emptiedSlot : emptiedSlots) emptied.emplace_back(m_ranges.Peek(emptiedSlot));

    if (PositionChanges::WalkMissedSharing(sharings)) movedShared = true;
    BatchMoved(pair, movedShared);
}

void CDovraRanges::ApplyEditsOneByOne(RangePair pair, const std::vector<TextEdit>& edits, UINT longest,
                                      RangeList& emptied)
{
    TextStore& text = TextOf(pair);
    // Everything that can fail comes before the text changes: the text held
    // flat with room for the longest text on the way, and the records of the
    // ranges.
    text.Reserve(longest);
    struct FlatUntilDone {
        TextStore& text;
        ~FlatUntilDone() { text.EndReserve(); }
    } flat{text};
    // An own range's pair is read before and after; a host's range is seen
    // only through the lengths the edits themselves read and write on it.
    EmptiedRanges lengths;
    struct OwnEntry {
        CDovraRange* own;  // kept alive by the reference lengths holds
        size_t record;
    };
    std::vector<OwnEntry> owns;
    owns.reserve(static_cast<size_t>(m_ranges.Count()));
    for (LONG i = 0; i < m_ranges.Count(); ++i) {
        IDovraRange* entry = m_ranges.Peek(i);
        const size_t record = lengths.Enter(entry).record;
        if (CDovraRange* own = CDovraRange::FromInterface(entry)) {
            lengths.Saw(record, own->Span(pair).length);
            owns.push_back({own, record});
        }
    }
    emptied.reserve(lengths.Records());

    const RangePairAccessors& accessors = RangePairAccessors::Of(pair);
    bool movedShared = false;
    const uint64_t sharings = PositionChanges::WalkStart();
    auto walk = [&](const RangeEdit& edit) {
        WalkRanges(
            [&](CDovraRange& own, IDovraRange*) {
                if (own.Adjust(WalkPass(), pair, edit) == WalkMove::MovedShared) movedShared = true;
            },
            [&](ComPtr<IDovraRange> range) {
                const SeenLength length = AdjustThroughAccessors(range.Get(), accessors, edit);
                // A range that a host's call put into the array on the way was not there before.
                const size_t record = lengths.Find(range.Get());
                if (!length.read || record == EmptiedRanges::kNone) return;
                lengths.Saw(record, length.before);
                lengths.Saw(record, length.after);
            });
    };
    // Each edit is checked again as RemoveString and InsertString check it:
    // a host's accessor may have called back and changed the text on the way.
    for (size_t i = edits.size(); i-- > 0;) {
        const TextEdit& edit = edits[i];
        if (edit.removed > 0 && edit.pos < text.Length()) {
            const UINT removed = std::min(edit.removed, text.Length() - edit.pos);
            text.Splice(edit.pos, removed, nullptr, 0);
            walk({EditKind::Removal, static_cast<LONG>(edit.pos), static_cast<LONG>(removed)});
        }
        if (edit.count > 0 && edit.pos <= text.Length()) {
            text.Splice(edit.pos, 0, edit.inserted, edit.count);
            walk({EditKind::Insertion, static_cast<LONG>(edit.pos), static_cast<LONG>(edit.count)});
        }
    }
    if (PositionChanges::WalkMissedSharing(sharings)) movedShared = true;
    BatchMoved(pair, movedShared);

    for (const OwnEntry& entry : owns) lengths.Saw(entry.record, entry.own->Span(pair).length);
    lengths.TakeInto(emptied);
}
