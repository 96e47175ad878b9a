#include "range/OwnRanges.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <utility>

#include "com/CSLock.h"
#include "range/EmptiedRanges.h"

namespace {

CDovraRange* RangeOf(uintptr_t owner) noexcept { return reinterpret_cast<CDovraRange*>(owner); }
uintptr_t OwnerOf(CDovraRange& range) noexcept { return reinterpret_cast<uintptr_t>(&range); }

}  // namespace

// One pair's structure and walked list, and what the structure tells it.
struct OwnRanges::PairState final : OwnPositions::Listener {
    explicit PairState(RangePair p) noexcept : pair(p), positions(*this) {}

    void Rehomed(const OwnPositions::Rehoming* owners, size_t count) noexcept override
    {
        for (size_t i = 0; i < count; ++i) RangeOf(owners[i].owner)->SetHome(WalkPass(), pair, owners[i].home);
    }
    void Released(uintptr_t owner, PairSpan span) noexcept override
    {
        RangeOf(owner)->TakeBack(WalkPass(), pair, {span.start, span.length});
    }
    void MoveDetached(uintptr_t owner, RangeEdit edit) noexcept override
    {
        CDovraRange* range = RangeOf(owner);
        if (range->MoveUnlocked(WalkPass(), pair, edit) && range->HeldByOtherEntries()) movedShared = true;
    }
    bool Drained(uintptr_t owner) noexcept override
    {
        try {
            walked.push_back(RangeOf(owner));
            return true;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }

    RangePair pair;
    OwnPositions positions;
    // Ranges of this module walked by the rule, once for each entry that
    // holds them; their order does not matter, since moving one calls nothing.
    std::vector<CDovraRange*> walked;
    bool movedShared = false;
};

// The rule for taking a range in, and the check that keeps a range that a
// second entry takes meanwhile out (CDovraRange::EntryAdded reads the home
// after storing its count; this reads the count after storing the home).
void OwnRanges::Place(PairState& state, CDovraRange& range)
{
    if (range.LockIsFree() && !range.InStructure(state.pair) && range.AloneAndOrdinary(state.pair)) {
        CSLock<CDovraRange> lock(range);
        const RangeSpan span = range.Span(state.pair);
        if (range.AloneAndOrdinary(state.pair)) {
            state.positions.Add(OwnerOf(range), {span.start, span.length});
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (range.HeldByOtherEntries()) range.LeaveStructure(state.pair);
            return;
        }
    }
    state.walked.push_back(&range);
}

bool OwnRanges::Ready(RangePair pair, const CRangeArray& ranges) noexcept
{
    std::unique_ptr<PairState>& state = m_pairs[Index(pair)];
    if (!state) {
        if (static_cast<size_t>(ranges.Count()) < kLeastRanges) return false;
        return Build(pair, ranges);
    }
    // Many ranges came out by puts or sharing: taken in again at once.
    const size_t walked = state->walked.size();
    if (walked > kLeastRanges && walked > static_cast<size_t>(ranges.Count()) / 8) {
        GiveUp(pair);
        return Build(pair, ranges);
    }
    if (walked > 0) TakeBackWalked(*state);
    return true;
}

// A walked range that one entry alone holds again, with an ordinary pair (a
// range a put took out, the other entry of a shared one gone), goes back into
// the structure; the others stay on the list.
void OwnRanges::TakeBackWalked(PairState& state) noexcept
{
    std::vector<CDovraRange*>& walked = state.walked;
    size_t kept = 0;
    for (size_t i = 0; i < walked.size(); ++i) {
        CDovraRange& range = *walked[i];
        bool placed = false;
        if (range.LockIsFree() && range.AloneAndOrdinary(state.pair) && !range.InStructure(state.pair)) {
            try {
                CSLock<CDovraRange> lock(range);
                const RangeSpan span = range.Span(state.pair);
                if (range.AloneAndOrdinary(state.pair) && !range.InStructure(state.pair)) {
                    state.positions.Add(OwnerOf(range), {span.start, span.length});
                    placed = true;
                    std::atomic_thread_fence(std::memory_order_seq_cst);
                    // Taken by a second entry meanwhile: out again, walked
                    // from the drain on.
                    if (range.HeldByOtherEntries()) range.LeaveStructure(state.pair);
                }
            } catch (const std::bad_alloc&) {
                placed = false;
            }
        }
        if (!placed) walked[kept++] = &range;
    }
    walked.resize(kept);
}

bool OwnRanges::Build(RangePair pair, const CRangeArray& ranges) noexcept
{
    std::unique_ptr<PairState>& state = m_pairs[Index(pair)];
    try {
        state = std::make_unique<PairState>(pair);
        const LONG count = ranges.Count();
        std::vector<std::pair<uintptr_t, PairSpan>> sorted;
        sorted.reserve(static_cast<size_t>(count));
        for (LONG i = 0; i < count; ++i) {
            CDovraRange* own = CDovraRange::FromInterface(ranges.Peek(i));
            if (!own) continue;  // moved through its accessors (CDovraRanges::WalkForeignRanges)
            CDovraRange& range = *own;
            const RangeSpan span = range.Span(pair);
            if (range.LockIsFree() && !range.InStructure(pair) && range.AloneAndOrdinary(pair))
                sorted.push_back({OwnerOf(range), {span.start, span.length}});
            else
                state->walked.push_back(&range);
        }
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
        std::vector<OwnPositions::Handle> refused;
        refused.reserve(sorted.size());
        state->positions.Build(sorted);
        // Each range learns its home under its own lock, when its pair is
        // still the one read: a put in between keeps the range out.
        state->positions.ForEachHome([&](uintptr_t owner, OwnPositions::Home home, PairSpan span) {
            CDovraRange& range = *RangeOf(owner);
            if (!range.LockIsFree()) {
                refused.push_back(OwnPositions::HandleOf(home));
                return;
            }
            CSLock<CDovraRange> lock(range);
            const RangeSpan now = range.Span(pair);
            if (now.start != span.start || now.length != span.length) {
                refused.push_back(OwnPositions::HandleOf(home));
                return;
            }
            range.SetHome(WalkPass(), pair, home);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            if (range.HeldByOtherEntries()) range.LeaveStructure(pair);
        });
        // Dead from the start: moved by the next edit and then walked.
        for (OwnPositions::Handle handle : refused) state->positions.Kill(handle);
        return true;
    } catch (const std::bad_alloc&) {
        GiveUp(pair);
        return false;
    }
}

OwnRanges::Outcome OwnRanges::Apply(RangePair pair, RangeEdits edits, CDovraRange* skip) noexcept
{
    PairState& state = *m_pairs[Index(pair)];
    state.movedShared = false;
    bool movedShared = false;
    if (skip) {
        // The skipped entry's range is walked for this edit, so that it is
        // left out once: out of the structure first, with what took it out
        // before (a put of its own length) walked too.
        state.positions.Drain();
        bool ready = state.positions.Dead() == 0;
        const OwnPositions::Handle skipHome = ready ? skip->Home(pair) : 0;
        if (skipHome) {
            try {
                state.walked.reserve(state.walked.size() + 1);
                state.positions.Remove(skipHome);
                state.walked.push_back(skip);
            } catch (const std::bad_alloc&) {
                ready = false;
            }
        }
        if (!ready) {
            GiveUp(pair);
            return {false, 0};
        }
    }
    for (size_t e = 0; e < edits.size(); ++e) {
        try {
            state.positions.Apply(edits[e]);
        } catch (const std::bad_alloc&) {
            const bool shared = movedShared || state.movedShared;
            GiveUp(pair);
            return {shared, e};
        }
        bool skipped = false;
        for (CDovraRange* range : state.walked) {
            if (range == skip && !skipped) {
                skipped = true;
                continue;
            }
            if (range->Adjust(WalkPass(), pair, edits[e]) == WalkMove::MovedShared) movedShared = true;
        }
    }
    // What was taken out meanwhile is walked from the next edit on.
    state.positions.Drain();
    if (state.positions.Dead() != 0) {
        const bool shared = movedShared || state.movedShared;
        GiveUp(pair);
        return {shared, edits.size()};
    }
    return {movedShared || state.movedShared, edits.size()};
}

bool OwnRanges::PrepareBatch(RangePair pair) noexcept
{
    PairState& state = *m_pairs[Index(pair)];
    // Dead entries first onto the walked list, where the batch's turns move
    // them: a range that a second entry took out is walked once for each.
    state.positions.Drain();
    if (state.positions.Dead() != 0) return false;
    try {
        state.positions.ReserveBatch();
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void OwnRanges::ApplyBatch(RangePair pair, const EditBatch& batch, std::vector<CDovraRange*>& emptied,
                           bool& movedShared) noexcept
{
    PairState& state = *m_pairs[Index(pair)];
    // What the structure tells, inside its writer sections: nothing here
    // waits for a range's lock or allocates.
    struct Moves final : OwnPositions::BatchListener {
        Moves(RangePair p, const EditBatch& b, std::vector<CDovraRange*>& e) noexcept : pair(p), batch(b), emptied(e) {}
        void Emptied(uintptr_t owner) noexcept override { emptied.push_back(RangeOf(owner)); }
        void MoveDetached(uintptr_t owner) noexcept override
        {
            CDovraRange* range = RangeOf(owner);
            RangeSpan before{};
            RangeSpan after{};
            const bool moved = range->MoveUnlockedBy(WalkPass(), pair, [&](RangeSpan span) {
                before = span;
                size_t hint = 0;
                const PairValues values = batch.Fast({span.start, span.length}, hint);
                after = {values.start, values.length};
                return after;
            });
            if (moved && range->HeldByOtherEntries()) movedShared = true;
            if (EmptiedRanges::Emptied(before.length, after.length)) emptied.push_back(range);
        }

        RangePair pair;
        const EditBatch& batch;
        std::vector<CDovraRange*>& emptied;
        bool movedShared = false;
    } moves(pair, batch, emptied);
    state.positions.ApplyBatch(batch, moves);
    if (moves.movedShared) movedShared = true;
    // What left meanwhile, or became odd, is walked from the next edit on.
    state.positions.Drain();
    if (state.positions.Dead() != 0) GiveUp(pair);
}

const std::vector<CDovraRange*>& OwnRanges::WalkedRanges(RangePair pair) const noexcept
{
    return m_pairs[Index(pair)]->walked;
}

void OwnRanges::GiveUp(RangePair pair) noexcept
{
    std::unique_ptr<PairState>& state = m_pairs[Index(pair)];
    if (!state) return;
    // Every live entry's pair back into its range; a dead entry's owner has
    // its pair already.
    state->positions.RemoveAll();
    state.reset();
}

OwnRanges::OwnRanges() noexcept = default;
OwnRanges::~OwnRanges() { GiveUpAll(); }

void OwnRanges::GiveUpAll() noexcept
{
    GiveUp(RangePair::Text);
    GiveUp(RangePair::Origin);
}

void OwnRanges::Entered(CDovraRange& range) noexcept
{
    for (std::unique_ptr<PairState>& state : m_pairs) {
        if (!state) continue;
        const RangePair pair = state->pair;
        try {
            Place(*state, range);
        } catch (const std::bad_alloc&) {
            GiveUp(pair);
        }
    }
}

void OwnRanges::Leaving(CDovraRange& range) noexcept
{
    for (std::unique_ptr<PairState>& state : m_pairs) {
        if (!state) continue;
        const RangePair pair = state->pair;
        // Dead entries first onto the walked list: the leaving range may be one.
        state->positions.Drain();
        if (state->positions.Dead() != 0) {
            GiveUp(pair);
            continue;
        }
        // One load of the home: a put on another thread may clear it
        // between two, and Remove copes with an entry that died after it.
        if (const OwnPositions::Handle home = range.Home(pair)) {
            state->positions.Remove(home);
            continue;
        }
        std::vector<CDovraRange*>& walked = state->walked;
        auto found = std::find(walked.rbegin(), walked.rend(), &range);
        if (found == walked.rend()) {
            // Taken out on another thread since the drain: the list is not
            // to be trusted for it.
            GiveUp(pair);
            continue;
        }
        walked.erase(std::next(found).base());
    }
}

size_t OwnRanges::InStructure(RangePair pair) const noexcept
{
    const std::unique_ptr<PairState>& state = m_pairs[Index(pair)];
    return state ? state->positions.Count() : 0;
}

size_t OwnRanges::Walked(RangePair pair) const noexcept
{
    const std::unique_ptr<PairState>& state = m_pairs[Index(pair)];
    return state ? state->walked.size() : 0;
}

size_t OwnRanges::Bytes() const noexcept
{
    size_t bytes = 0;
    for (const std::unique_ptr<PairState>& state : m_pairs)
        if (state) bytes += state->positions.Bytes() + state->walked.capacity() * sizeof(CDovraRange*);
    return bytes;
}
