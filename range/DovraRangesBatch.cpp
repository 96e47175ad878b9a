// The range editor's batch of edits of one text. Its effect is that of
// making the edits one by one from the highest position down, each a
// RemoveString and then an InsertString at its position. Two paths give it:
// with only ranges of this module in the array, the new text is built once
// and each range moved once (range/EditBatch.h); with a host's range among
// them, the edits are made one by one, so that the host's range sees the
// accessor calls the one-by-one edits make. The choice is made in ApplyEdits.

#include <algorithm>
#include <climits>
#include <unordered_map>
#include <unordered_set>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/EditBatch.h"
#include "com/MethodWrapper.h"

namespace {

// The ranges of this module that stand more than once in the array, and how
// often. Edit by edit, the walk moves such a range once for each entry; the
// batch moves it at its first entry by that many turns and passes it by at
// the others. Only a range with more than one reference can stand twice, so
// only the entries that hold one are looked at.
class Repeats {
public:
    Repeats(const CRangeArray& ranges, std::vector<LONG> shared) : m_shared(std::move(shared))
    {
        std::vector<const IDovraRange*> held;
        held.reserve(m_shared.size());
        for (LONG index : m_shared) held.push_back(ranges.Peek(index));
        std::sort(held.begin(), held.end());
        for (size_t i = 0; i < held.size();) {
            size_t next = i + 1;
            while (next < held.size() && held[next] == held[i]) ++next;
            if (next - i > 1) m_repeated.push_back({held[i], static_cast<int>(next - i), false});
            i = next;
        }
    }

    // How many turns to move the range at entry index by, for the walk that
    // visits the entries in order: 1 for a range that stands once, its number
    // of entries at its first, 0 at any later one.
    int TurnsAt(LONG index, const IDovraRange* entry) noexcept
    {
        if (m_next == m_shared.size() || m_shared[m_next] != index) return 1;
        ++m_next;
        auto found = std::lower_bound(m_repeated.begin(), m_repeated.end(), entry,
                                      [](const Repeat& r, const IDovraRange* p) { return r.range < p; });
        if (found == m_repeated.end() || found->range != entry) return 1;
        if (found->moved) return 0;
        found->moved = true;
        return found->entries;
    }

private:
    struct Repeat {
        const IDovraRange* range;
        int entries;
        bool moved;
    };
    std::vector<LONG> m_shared;      // the entries whose range has other references, ascending
    size_t m_next = 0;               // the first of them the walk has not reached
    std::vector<Repeat> m_repeated;  // sorted by address
};

}  // namespace

HRESULT CDovraRanges::ApplyEdits(RangePair pair, const std::vector<TextEdit>& edits, RangeList& emptied)
{
    return LockedCall(*this, [&]() -> HRESULT {
        const UINT length = TextOf(pair).Length();
        for (const TextEdit& edit : edits)
            if (static_cast<unsigned long long>(edit.pos) + edit.removed > length) Raise(E_INVALIDARG);

        std::vector<TextEdit> changes;
        std::copy_if(edits.begin(), edits.end(), std::back_inserter(changes),
                     [](const TextEdit& edit) { return edit.removed > 0 || edit.count > 0; });
        if (changes.empty()) return S_FALSE;

        // The longest the text is on the way, edit by edit from the top: no
        // 32-bit position could address a text past INT_MAX units, which the
        // one-by-one edits would refuse half-way; the batch refuses it first.
        unsigned long long now = length;
        unsigned long long longest = length;
        for (size_t i = changes.size(); i-- > 0;) {
            now = now - changes[i].removed + changes[i].count;
            longest = std::max(longest, now);
        }
        if (longest > static_cast<unsigned long long>(INT_MAX)) Raise(E_OUTOFMEMORY);

        // One pass over the array chooses the path: the first host's range
        // sends the edits one by one; otherwise it notes the entries whose
        // range has other references, the only ones that can stand twice.
        // Ranges lie wherever they were made: it asks for the object a few
        // entries ahead (a plain range is one cache line), so it waits on
        // memory less.
        constexpr LONG kAhead = 8;
        std::vector<LONG> shared;
        for (LONG i = 0; i < m_ranges.Count(); ++i) {
            if (i + kAhead < m_ranges.Count()) __builtin_prefetch(m_ranges.Peek(i + kAhead));
            const CDovraRange* own = CDovraRange::FromInterface(m_ranges.Peek(i));
            if (!own) {
                ApplyEditsOneByOne(pair, changes, static_cast<UINT>(longest), emptied);
                return S_OK;
            }
            if (static_cast<const ComObject<CDovraRange>*>(own)->References() > 1) shared.push_back(i);
        }
        ApplyEditsAtOnce(pair, changes, std::move(shared), emptied);
        return S_OK;
    });
}

void CDovraRanges::ApplyEditsAtOnce(RangePair pair, const std::vector<TextEdit>& edits, std::vector<LONG> shared,
                                    RangeList& emptied)
{
    // Everything that can fail comes before the text changes.
    std::vector<BatchEdit> moves;
    moves.reserve(edits.size());
    for (const TextEdit& edit : edits)
        moves.push_back({static_cast<int32_t>(edit.pos), static_cast<int32_t>(edit.removed),
                         static_cast<int32_t>(edit.count)});
    const EditBatch batch(std::move(moves));
    Repeats repeats(m_ranges, std::move(shared));
    emptied.reserve(static_cast<size_t>(m_ranges.Count()));

    TextOf(pair).SpliceAll(edits.data(), edits.size());

    // Only ranges of this module stand in the array, and they call nothing
    // back: the walk visits every entry, in order, and nothing else.
    LONG index = 0;
    size_t hint = 0;
    WalkRanges(
        [&](CDovraRange& own, IDovraRange* entry) {
            const int turns = repeats.TurnsAt(index++, entry);
            if (turns == 0) return;
            RangeSpan before{};
            RangeSpan after{};
            own.Move(pair, [&](RangeSpan span) {
                before = span;
                const PairValues moved = batch.Move({span.start, span.length}, turns, hint);
                after = {moved.start, moved.length};
                return after;
            });
            if (before.length > 0 && after.length == 0) emptied.emplace_back(entry);
        },
        [](ComPtr<IDovraRange>) {});
}

void CDovraRanges::ApplyEditsOneByOne(RangePair pair, const std::vector<TextEdit>& edits, UINT longest,
                                      RangeList& emptied)
{
    RangeText& text = TextOf(pair);
    // Everything that can fail comes before the text changes: the room for
    // the longest text on the way, and the records of the ranges.
    text.Reserve(longest);
    struct Entry {
        ComPtr<IDovraRange> range;
        CDovraRange* own;  // null for a host's range
        LONG before;       // an own range's length before the edits
        bool first;        // the range's first entry
    };
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(m_ranges.Count()));
    std::unordered_set<IDovraRange*> met;
    // A host's range is read only by the edits themselves: its length before
    // is the first one they read, after, the last they read or wrote.
    struct Seen {
        bool read = false;
        LONG first = 0;
        LONG last = 0;
    };
    std::unordered_map<IDovraRange*, Seen> seen;
    for (LONG i = 0; i < m_ranges.Count(); ++i) {
        IDovraRange* entry = m_ranges.Peek(i);
        CDovraRange* own = CDovraRange::FromInterface(entry);
        entries.push_back({ComPtr<IDovraRange>(entry), own, own ? own->Span(pair).length : 0,
                           met.insert(entry).second});
        if (!own) seen.emplace(entry, Seen{});
    }
    emptied.reserve(entries.size());

    const RangePairAccessors& accessors = RangePairAccessors::Of(pair);
    auto walk = [&](const RangeEdit& edit) {
        WalkRanges([&](CDovraRange& own, IDovraRange*) { own.Adjust(pair, {edit}); },
                   [&](ComPtr<IDovraRange> range) {
                       const SeenLength length = AdjustThroughAccessors(range.Get(), accessors, edit);
                       auto found = seen.find(range.Get());
                       // A range that a host's call put into the array on the way was not there before.
                       if (!length.read || found == seen.end()) return;
                       if (!found->second.read) found->second = {true, length.before, length.after};
                       found->second.last = length.after;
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

    for (Entry& entry : entries) {
        if (!entry.first) continue;
        bool fell = false;
        if (entry.own) {
            fell = entry.before > 0 && entry.own->Span(pair).length == 0;
        } else {
            const Seen& length = seen.find(entry.range.Get())->second;
            fell = length.read && length.first > 0 && length.last == 0;
        }
        if (fell) emptied.push_back(std::move(entry.range));
    }
}
