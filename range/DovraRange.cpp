/*
 * Serves a range's four positions to COM callers and keeps them readable while a collection's
 * structure holds them. Getters take one value from Span, which reads the packed pair when its
 * home is 0 and otherwise ends up in SpanFromStructure. Puts bring the pair back through
 * LeaveStructure before changing it. The rest serves collections: guarded moves, reuse of a range
 * and a table of interface accessors.
 */
#include "range/DovraRange.h"

#include "com/LineSlots.h"

static_assert(sizeof(ComObject<CDovraRange>) <= kCacheLine,
              "a range takes one cache line: a field added to it must fit the line");

namespace {

// Constant-initialised: no guard on the way to a block.
LineSlots g_rangeBlocks{1};

}  // namespace

LineSlots& CDovraRange::Slots() noexcept { return g_rangeBlocks; }

HRESULT CDovraRange::CreateObject(ComObject<CDovraRange>** out) noexcept
{
    return ComObject<CDovraRange>::CreateObject(out);
}

STDMETHODIMP CDovraRange::get_Start(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = Span(RangePair::Text).start; });
}
STDMETHODIMP CDovraRange::put_Start(LONG value)
{
    // Only the start half changes: a pair of start 5 and length 3 becomes 9 and 3 after a put of
    // 9, so the end moves along.
    return Method(*this, [&] { StoreStart(RangePair::Text, value); });
}
STDMETHODIMP CDovraRange::get_Length(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = Span(RangePair::Text).length; });
}
STDMETHODIMP CDovraRange::put_Length(LONG value)
{
    return Method(*this, [&] { StoreLength(RangePair::Text, value); });
}
STDMETHODIMP CDovraRange::get_OriginStart(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = Span(RangePair::Origin).start; });
}
STDMETHODIMP CDovraRange::put_OriginStart(LONG value)
{
    return Method(*this, [&] { StoreStart(RangePair::Origin, value); });
}
STDMETHODIMP CDovraRange::get_OriginLength(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = Span(RangePair::Origin).length; });
}
STDMETHODIMP CDovraRange::put_OriginLength(LONG value)
{
    return Method(*this, [&] { StoreLength(RangePair::Origin, value); });
}

RangeSpan CDovraRange::SpanFromStructure(RangePair pair, OwnPositions::Home home) const noexcept
{
    for (unsigned tries = 0;; OwnPositions::Backoff(tries)) {
        PairSpan span{};
        if (OwnPositions::TryRead(home, HomeOf(pair), reinterpret_cast<uintptr_t>(this), span))
            return {span.start, span.length};
        // The read did not hold, so the pair may have moved or left; retrying with the old home
        // could fail forever.
        home = HomeOf(pair).load(std::memory_order_acquire);
        // TakeBack stores the packed pair before it clears the home, so whoever sees 0 here also
        // sees the returned values.
        if (home == 0) return PairOf(pair).Load();
    }
}

void CDovraRange::LeaveStructure(RangePair pair) noexcept
{
    if (HomeOf(pair).load(std::memory_order_seq_cst) == 0) return;
    PackedPair& positions = WalkedPair(pair);
    // The positions come back through the callback, which stores them in the packed pair, unused
    // until then.
    OwnPositions::Detach(HomeOf(pair), [](void* context, PairSpan span) {
        static_cast<PackedPair*>(context)->Store({span.start, span.length});
    }, &positions);
}

WalkMove CDovraRange::AdjustGuarded(RangePair pair, RangeEdit edit) noexcept
{
    // A named object because MoveGuarded takes its change by non-const reference. It may run again
    // after a lost exchange, so it must depend on its argument alone.
    auto byEdit = [edit](RangeSpan span) { return AfterEdit(edit, span); };
    return MoveGuarded(pair, byEdit);
}

bool CDovraRange::ResetIfOnlyReference() noexcept
{
    if (static_cast<ComObject<CDovraRange>*>(this)->References() != 1) return false;
    // Plain values go when the range is filled again or freed, which nothing
    // outside can tell from now; an object's release is a call a host sees,
    // and is made here, where the removal would have made it.
    if (Bag().HoldsObjects()) {
        CSLock<CDovraRange> lock(*this);
        Bag().RemoveAll();
    }
    // StoreUnseen still takes each pair out of a structure first, but advances no epoch.
    StoreUnseen(RangePair::Text, {0, 0});
    StoreUnseen(RangePair::Origin, {0, 0});
    return true;
}

const RangePairAccessors& RangePairAccessors::Of(RangePair pair) noexcept
{
    // Order matters: start and length accessors share their types, so a swap would compile
    // unnoticed.
    static const RangePairAccessors text{&IDovraRange::get_Start, &IDovraRange::put_Start,
                                         &IDovraRange::get_Length, &IDovraRange::put_Length};
    static const RangePairAccessors origin{&IDovraRange::get_OriginStart, &IDovraRange::put_OriginStart,
                                           &IDovraRange::get_OriginLength, &IDovraRange::put_OriginLength};
    return pair == RangePair::Text ? text : origin;
}
