// Inserting and removing strings in either text, and the walk that moves every
// range after an edit. Written once for both pairs: Text with Start/Length,
// OriginText with OriginStart/OriginLength.

#include <climits>
#include <cstring>
#include <type_traits>

#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/PositionChanges.h"

// One edit through a range's accessors: read S, then L, then write what the
// rule writes in its order. A failing accessor leaves the range as far as the
// edit got with it; the walk reports nothing, the batch editor reads what was
// seen of the length.
CDovraRanges::SeenLength CDovraRanges::AdjustThroughAccessors(IDovraRange* range, const RangePairAccessors& pair,
                                                              const RangeEdit& edit)
{
    LONG start = 0;
    LONG length = 0;
    if (FAILED((range->*pair.getStart)(&start)) || FAILED((range->*pair.getLength)(&length))) return {};
    const RangeAdjustment moved = AdjustRange(edit, start, length);
    SeenLength seen{true, length, length};
    switch (moved.writes) {
    case RangeWrites::None:
        break;
    case RangeWrites::Start:
        (range->*pair.putStart)(moved.start);
        break;
    case RangeWrites::Length:
        if (SUCCEEDED((range->*pair.putLength)(moved.length))) seen.after = moved.length;
        break;
    case RangeWrites::LengthThenStart:
        if (FAILED((range->*pair.putLength)(moved.length))) break;
        seen.after = moved.length;
        (range->*pair.putStart)(moved.start);
        break;
    }
    return seen;
}

void CDovraRanges::AdjustRanges(RangePair pair, RangeEdits edits, LONG skipIndex)
{
    bool movedShared = false;
    bool foreignSeen = false;
    const uint64_t sharings = PositionChanges::WalkStart();
    // The one choice between the structure and the walk over every entry.
    if (m_own.Ready(pair, m_ranges)) {
        CDovraRange* skip = skipIndex >= 0 && skipIndex < m_ranges.Count()
                                ? CDovraRange::FromInterface(m_ranges.Peek(skipIndex))
                                : nullptr;
        const OwnRanges::Outcome outcome = m_own.Apply(pair, edits, skip);
        movedShared = outcome.movedShared;
        if (outcome.done < edits.size())
            WalkOwnRanges(pair, RangeEdits(edits.begin() + outcome.done, edits.size() - outcome.done), skipIndex,
                          movedShared);
        // This module's ranges have all moved, and no host's code ran in the
        // middle of the structure's edit: the host's ranges now.
        WalkForeignRanges(pair, edits, skipIndex, foreignSeen);
    } else {
        WalkAllRanges(pair, edits, skipIndex, movedShared, foreignSeen);
    }
    if (PositionChanges::WalkMissedSharing(sharings)) movedShared = true;
    RangesMoved(pair, edits, skipIndex, movedShared, foreignSeen);
}

void CDovraRanges::WalkAllRanges(RangePair pair, RangeEdits edits, LONG skipIndex, bool& movedShared,
                                 bool& foreignSeen)
{
    const RangePairAccessors& accessors = RangePairAccessors::Of(pair);
    auto host = [&](ComPtr<IDovraRange> range) {
        foreignSeen = true;
        for (const RangeEdit& edit : edits) AdjustThroughAccessors(range.Get(), accessors, edit);
    };
    // One edit is what every edit but a per-range replace runs: its own loop,
    // with no list to walk per range.
    if (edits.size() == 1) {
        // By value: the walk's atomic loads and stores would make the
        // compiler read anything it reaches by reference again per range.
        // The pair and the kind are constants of each of four loops, so the
        // rule's branches on them fold away.
        const int32_t pos = edits[0].pos;
        const int32_t count = edits[0].count;
        auto walk = [&](auto pairOf, auto kindOf) {
            WalkRanges([pos, count, &movedShared](CDovraRange& own, IDovraRange*) {
                const RangeEdit edit{decltype(kindOf)::value, pos, count};
                if (own.Adjust(WalkPass(), decltype(pairOf)::value, edit) == WalkMove::MovedShared) movedShared = true;
            }, host, skipIndex);
        };
        using TextPair = std::integral_constant<RangePair, RangePair::Text>;
        using OriginPair = std::integral_constant<RangePair, RangePair::Origin>;
        using Insertion = std::integral_constant<EditKind, EditKind::Insertion>;
        using Removal = std::integral_constant<EditKind, EditKind::Removal>;
        const bool insertion = edits[0].kind == EditKind::Insertion;
        if (pair == RangePair::Text)
            insertion ? walk(TextPair(), Insertion()) : walk(TextPair(), Removal());
        else
            insertion ? walk(OriginPair(), Insertion()) : walk(OriginPair(), Removal());
    } else {
        WalkRanges([&](CDovraRange& own, IDovraRange*) {
            if (own.Adjust(WalkPass(), pair, edits) == WalkMove::MovedShared) movedShared = true;
        }, host, skipIndex);
    }
}

void CDovraRanges::WalkOwnRanges(RangePair pair, RangeEdits edits, LONG skipIndex, bool& movedShared)
{
    WalkRanges([&](CDovraRange& own, IDovraRange*) {
        if (own.Adjust(WalkPass(), pair, edits) == WalkMove::MovedShared) movedShared = true;
    }, nullptr, skipIndex);
}

// The calls the walk over every entry makes on a host's ranges, in the same
// order: slot by slot, each range all the edits in turn. A host's accessor
// may call back and change the array: the walk then goes on after the slot
// it was at, in the array as it is then, as the walk over every entry goes
// on by index.
void CDovraRanges::WalkForeignRanges(RangePair pair, RangeEdits edits, LONG skipIndex, bool& foreignSeen)
{
    const RangePairAccessors& accessors = RangePairAccessors::Of(pair);
    uint64_t membership = m_ranges.Membership();
    for (LONG next = 0; next < m_ranges.ForeignEntries();) {
        const LONG slot = m_ranges.ForeignSlot(next);
        if (slot != skipIndex) {
            const ComPtr<IDovraRange> range = m_ranges.At(slot);
            foreignSeen = true;
            for (const RangeEdit& edit : edits) AdjustThroughAccessors(range.Get(), accessors, edit);
        }
        if (m_ranges.Membership() == membership) {
            ++next;
        } else {
            membership = m_ranges.Membership();
            next = m_ranges.ForeignAfter(slot);
        }
    }
}

HRESULT CDovraRanges::InsertInto(RangePair pair, LONG Pos, BSTR SubStr)
{
    TextStore& text = TextOf(pair);
    // The position is checked first: a null SubStr at a bad position is refused.
    if (Pos < 0 || static_cast<UINT>(Pos) > text.Length()) Raise(E_INVALIDARG);
    const UINT count = BstrLength(SubStr);
    if (count == 0) return S_FALSE;
    text.Splice(static_cast<UINT>(Pos), 0, SubStr, count);
    // The new text fits INT_MAX, so count does too.
    AdjustRanges(pair, {{EditKind::Insertion, Pos, static_cast<LONG>(count)}});
    return S_OK;
}

// A removal that runs past the end of the text removes up to the end, and the
// ranges follow the code units actually removed: the host gets what it asked
// for as far as the text allows, and no range moves by more than was taken out.
HRESULT CDovraRanges::RemoveFrom(RangePair pair, LONG Pos, LONG Length)
{
    TextStore& text = TextOf(pair);
    const UINT length = text.Length();
    if (Length < 0 || Pos < 0 || static_cast<UINT>(Pos) > length) Raise(E_INVALIDARG);
    if (Length == 0 || static_cast<UINT>(Pos) == length) return S_FALSE;
    const UINT rest = length - static_cast<UINT>(Pos);
    const UINT removed = static_cast<UINT>(Length) < rest ? static_cast<UINT>(Length) : rest;
    text.Splice(static_cast<UINT>(Pos), removed, nullptr, 0);
    AdjustRanges(pair, {{EditKind::Removal, Pos, static_cast<LONG>(removed)}});
    return S_OK;
}

STDMETHODIMP CDovraRanges::InsertString(LONG Pos, BSTR SubStr)
{
    return Method(*this, [&] { return InsertInto(RangePair::Text, Pos, SubStr); });
}

STDMETHODIMP CDovraRanges::RemoveString(LONG Pos, LONG Length)
{
    return Method(*this, [&] { return RemoveFrom(RangePair::Text, Pos, Length); });
}

STDMETHODIMP CDovraRanges::InsertOriginString(LONG Pos, BSTR SubStr)
{
    return Method(*this, [&] { return InsertInto(RangePair::Origin, Pos, SubStr); });
}

STDMETHODIMP CDovraRanges::RemoveOriginString(LONG Pos, LONG Length)
{
    return Method(*this, [&] { return RemoveFrom(RangePair::Origin, Pos, Length); });
}
