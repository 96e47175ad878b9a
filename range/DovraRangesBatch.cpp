// The range editor's batch of edits of one text. Its effect is that of
// making the edits one by one from the highest position down, each a
// RemoveString and then an InsertString at its position. Three paths give
// it: with only ranges of this module in the array, the new text is built
// once and each range moved once (range/EditBatch.h), either through the
// pair's structure of own ranges, chunk by chunk, when it is in use or worth
// making, or over the array; with a host's range among them, the edits are
// made one by one, so that the host's range sees the accessor calls the
// one-by-one edits make. The choice is made in ApplyEdits.

#include <algorithm>
#include <climits>
#include <utility>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/EditBatch.h"
#include "range/EmptiedRanges.h"
#include "range/PositionChanges.h"
#include "com/MethodWrapper.h"

namespace {

// The edits, checked against the text already, as the batch's moves.
EditBatch BatchOf(const std::vector<TextEdit>& edits)
{
    std::vector<BatchEdit> moves(edits.size());
    for (size_t k = 0; k < edits.size(); ++k) {
        moves[k].pos = static_cast<int32_t>(edits[k].pos);
        moves[k].removed = static_cast<int32_t>(edits[k].removed);
        moves[k].inserted = static_cast<int32_t>(edits[k].count);
    }
    return EditBatch(std::move(moves));
}

}  // namespace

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

        // The one choice of path. The structure decides whether it is in use
        // or worth making, as before an edit; the other paths move every
        // range of the array themselves, with the structure's pairs back in
        // their ranges first.
        if (m_ranges.ForeignEntries() == 0 && m_own.Ready(pair, m_ranges) && m_own.PrepareBatch(pair)) {
            ApplyEditsThroughStructure(pair, changes, emptied);
            return S_OK;
        }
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
    const EditBatch batch = BatchOf(edits);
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
        if (MoveByTurns(*CDovraRange::FromInterface(const_cast<IDovraRange*>(later[i].first)), pair, batch,
                        static_cast<int>(next - i), movedShared))
            emptiedSlots.push_back(later[i].second);
        i = next;
    }
    if (!later.empty()) std::sort(emptiedSlots.begin(), emptiedSlots.end());
    for (LONG emptiedSlot : emptiedSlots) emptied.emplace_back(m_ranges.Peek(emptiedSlot));

    if (PositionChanges::WalkMissedSharing(sharings)) movedShared = true;
    BatchMoved(pair, movedShared);
}

bool CDovraRanges::MoveByTurns(CDovraRange& own, RangePair pair, const EditBatch& batch, int turns,
                               bool& movedShared) noexcept
{
    RangeSpan before{};
    RangeSpan after{};
    size_t hint = 0;
    const WalkMove moved = own.Move(WalkPass(), pair, [&](RangeSpan span) {
        before = span;
        const PairValues values = batch.Move({span.start, span.length}, turns, hint);
        after = {values.start, values.length};
        return after;
    });
    if (moved == WalkMove::MovedShared) movedShared = true;
    return EmptiedRanges::Emptied(before.length, after.length);
}

void CDovraRanges::ApplyEditsThroughStructure(RangePair pair, const std::vector<TextEdit>& edits,
                                              RangeList& emptied)
{
    // Everything that can fail comes before the text changes: the batch, the
    // walked list's copy, and room for every range the batch can empty.
    const EditBatch batch = BatchOf(edits);
    const size_t count = static_cast<size_t>(m_ranges.Count());
    // The walked ranges (held by several entries, odd, taken out by a put)
    // move after the structure's, each range once, by as many turns as it
    // has entries here, as the batch over the array moves them.
    std::vector<CDovraRange*> later = m_own.WalkedRanges(pair);
    std::sort(later.begin(), later.end());
    std::vector<CDovraRange*> emptiedOwners;
    emptiedOwners.reserve(count);
    // The emptied ranges are few: the pass that puts them in array order
    // looks each entry up in a bit filter first.
    constexpr size_t kFilterWords = 1024;
    std::vector<uint64_t> filter(kFilterWords);
    emptied.reserve(count);

    TextOf(pair).SpliceAll(edits.data(), edits.size());

    bool movedShared = false;
    const uint64_t sharings = PositionChanges::WalkStart();
    m_own.ApplyBatch(pair, batch, emptiedOwners, movedShared);

    for (size_t i = 0; i < later.size();) {
        size_t next = i + 1;
        while (next < later.size() && later[next] == later[i]) ++next;
        if (MoveByTurns(*later[i], pair, batch, static_cast<int>(next - i), movedShared))
            emptiedOwners.push_back(later[i]);
        i = next;
    }

    // The structure knows owners, not slots: the emptied ones are put in the
    // order of their first entries by one pass over the array's pointers.
    if (!emptiedOwners.empty()) {
        std::sort(emptiedOwners.begin(), emptiedOwners.end());
        // Ranges are line-aligned: a line's number picks the bit, and the
        // low bit of a pointer marks an owner already reported.
        size_t bits = 64;
        while (bits < kFilterWords * 64 && bits < 64 * emptiedOwners.size()) bits *= 2;
        const uintptr_t mask = bits - 1;
        auto bitOf = [mask](const void* range) { return (reinterpret_cast<uintptr_t>(range) / kCacheLine) & mask; };
        for (CDovraRange* owner : emptiedOwners) filter[bitOf(owner) / 64] |= uint64_t{1} << (bitOf(owner) % 64);
        auto address = [](const CDovraRange* range) { return reinterpret_cast<uintptr_t>(range); };
        const ComPtr<IDovraRange>* entries = m_ranges.Data();
        for (size_t i = 0; i < count; ++i) {
            IDovraRange* entry = entries[i].Get();
            CDovraRange* own = static_cast<CDovraRange*>(entry);
            const uintptr_t bit = bitOf(own);
            if (!(filter[bit / 64] >> (bit % 64) & 1)) continue;
            auto found = std::lower_bound(
                emptiedOwners.begin(), emptiedOwners.end(), address(own),
                [&](const CDovraRange* a, uintptr_t b) { return (address(a) & ~uintptr_t{1}) < b; });
            // Not emptied, or reported at an earlier entry.
            if (found == emptiedOwners.end() || *found != own) continue;
            *found = reinterpret_cast<CDovraRange*>(address(own) | 1);  // only compared from now on
            emptied.emplace_back(entry);
        }
    }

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
