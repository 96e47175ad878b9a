#pragma once
// A range: four positions into a collection's two texts and a property bag.
// It knows nothing of any collection; collections move it through its accessors
// or, for a range of this server, through Adjust.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <string>

#include "DvrRange.h"
#include "range/OwnPositions.h"
#include "range/PositionChanges.h"
#include "range/PropertyBagMembers.h"
#include "range/RangeAdjust.h"
#include "com/CSLock.h"
#include "com/LineSlots.h"
#include "com/ComObject.h"
#include "com/ObjectRoot.h"

class StreamAdapter;

// Both values of one position pair, as one consistent read.
struct RangeSpan {
    LONG start;
    LONG length;
};

// A range's two position pairs. Each pair is one 64-bit word (start in the low
// half), so one load reads both of its values and one compare-and-swap moves
// it: the collections' walk changes a pair without taking the range's lock,
// and every accessor, under that lock, still reads or writes the pair as a
// whole. A base of its own so that the pairs lie next to the object's
// interface table, the two things the walk reads.
class RangePositions {
protected:
    class PackedPair {
    public:
        RangeSpan Load() const noexcept { return Unpack(m_word.load(std::memory_order_acquire)); }
        void Store(RangeSpan span) noexcept { m_word.store(Pack(span), std::memory_order_seq_cst); }
        // One plain store, for the walk over a range no other entry holds.
        void Replace(RangeSpan span) noexcept { m_word.store(Pack(span), std::memory_order_release); }
        void SetStart(LONG start) noexcept
        {
            Update([start](RangeSpan s) { return RangeSpan{start, s.length}; });
        }
        void SetLength(LONG length) noexcept
        {
            Update([length](RangeSpan s) { return RangeSpan{s.start, length}; });
        }
        // change(span) gives the new pair, or the same pair to leave it alone;
        // it runs again if another thread moved the pair in the meantime.
        // True when the pair was changed.
        template <class Change>
        bool Update(Change&& change) noexcept
        {
            uint64_t seen = m_word.load(std::memory_order_acquire);
            for (;;) {
                const uint64_t wanted = Pack(change(Unpack(seen)));
                if (wanted == seen) return false;
                if (m_word.compare_exchange_weak(seen, wanted, std::memory_order_seq_cst, std::memory_order_acquire))
                    return true;
            }
        }

    private:
        static uint64_t Pack(RangeSpan span) noexcept
        {
            return static_cast<uint32_t>(span.start) | static_cast<uint64_t>(static_cast<uint32_t>(span.length)) << 32;
        }
        static RangeSpan Unpack(uint64_t word) noexcept
        {
            return {static_cast<LONG>(static_cast<uint32_t>(word)), static_cast<LONG>(static_cast<uint32_t>(word >> 32))};
        }

        std::atomic<uint64_t> m_word{0};
    };
    static_assert(std::atomic<uint64_t>::is_always_lock_free, "a pair must move with one instruction");

    const PackedPair& PairOf(RangePair pair) const noexcept { return pair == RangePair::Text ? m_text : m_origin; }
    // The pair for the collections' walk, which tells its collection itself.
    PackedPair& WalkedPair(RangePair pair) noexcept { return pair == RangePair::Text ? m_text : m_origin; }

    // Where each pair lives: 0 while in the packed pair above, otherwise the
    // home its collection's structure gave it (range/OwnPositions.h: the
    // entry's handle, and a copy of its relative start and length), the
    // packed pair being unused meanwhile. Changed only inside a writer
    // section of that structure, or by the collection that made the
    // structure before it changes any entry (docs/positions.md).
    std::atomic<OwnPositions::Home>& HomeOf(RangePair pair) noexcept { return m_home[pair == RangePair::Text ? 0 : 1]; }
    const std::atomic<OwnPositions::Home>& HomeOf(RangePair pair) const noexcept
    {
        return m_home[pair == RangePair::Text ? 0 : 1];
    }

    PackedPair m_text;
    PackedPair m_origin;
    std::atomic<OwnPositions::Home> m_home[2] = {};
};

// What the walk did to one range: left it, moved it, or moved it while
// another entry held it too, when the other collections that hold it must
// read it again.
enum class WalkMove : unsigned char { None, Moved, MovedShared };

class CDovraRanges;

// Only a collection's walk moves a range without telling anyone: it tells its
// own position index itself (CDovraRanges::AdjustRanges and RangesMoved).
// Code elsewhere that moves ranges goes through that walk.
class WalkPass {
    friend class CDovraRanges;
    friend class OwnRanges;
    WalkPass() = default;
};

class CDovraRange : public RangePositions,
                    public ObjectRoot,
                    public PropertyBagMembers<IDovraRange, CDovraRange>,
                    public PlacedInLineSlots<CDovraRange> {
public:
    using Interfaces = InterfaceMap<IDovraRange, IDovraPropertyBag, IDispatch>;

    // A new range holding no reference yet (the caller asks it for IDovraRange).
    static HRESULT CreateObject(ComObject<CDovraRange>** out) noexcept;

    // A plain range takes one cache line of its own (com/LineSlots.h): every
    // edit of its collection writes its positions, and a range that shared a
    // line with another collection's objects would make the threads editing
    // the two wait on each other. The object must fit the line: it fills
    // the line on x64 and takes 56 bytes on x86 today, so a new field on x64
    // must take the place of another.
    // Only the plain object is made here; an aggregated range comes from the
    // heap.
    static LineSlots& Slots() noexcept;

    // Accessors (range/DovraRange.cpp).
    STDMETHODIMP get_Start(LONG* pVal) override;
    STDMETHODIMP put_Start(LONG value) override;
    STDMETHODIMP get_Length(LONG* pVal) override;
    STDMETHODIMP put_Length(LONG value) override;
    STDMETHODIMP get_OriginStart(LONG* pVal) override;
    STDMETHODIMP put_OriginStart(LONG value) override;
    STDMETHODIMP get_OriginLength(LONG* pVal) override;
    STDMETHODIMP put_OriginLength(LONG value) override;

    // The range record (persist/RangeRecord.cpp).
    STDMETHODIMP Load(IUnknown* pStream) override;
    STDMETHODIMP Save(IUnknown* pStream) override;
    // Save and Load on the server's own memory stream, for a collection that
    // saves or loads through it: the same record and results, without the
    // interface call and the stream probe, whose answer the collection knows
    // (compact). The caller, inside its collection's lock, need not hold a
    // reference for SaveToMemory: the range holds itself while it can call
    // out. LoadFromMemory is for a range that only the caller can reach (just
    // made, or a spare not yet handed out): no other thread can call it, so it
    // is read without its lock and its pairs stored by plain stores.
    HRESULT SaveToMemory(StreamAdapter& memory, bool compact) noexcept;
    HRESULT LoadFromMemory(StreamAdapter& memory, bool compact) noexcept;

    // The collections' fast path. A plain range object of this module is
    // recognised by its interface table (the object is not called) and given
    // back as itself; anything else, an aggregated range or a host's own
    // object, gives null and is moved through its accessors.
    static CDovraRange* FromInterface(IDovraRange* range) noexcept { return PlainObjectOf<CDovraRange>(range); }

    // Every position 0 when this reference is the only one: then nothing else
    // can reach the range, and a collection that replaces its ranges may use
    // it again for a record instead of freeing it and making another. Reading
    // the record empties the bag first; values that are objects are released
    // here already, where destroying the range would have released them.
    bool ResetIfOnlyReference() noexcept;

    // Both values of one pair as one consistent read; no lock taken and no
    // wait but for a writer section of the structure that holds the pair.
    RangeSpan Span(RangePair pair) const noexcept
    {
        const OwnPositions::Home home = HomeOf(pair).load(std::memory_order_acquire);
        if (home == 0) return PairOf(pair).Load();
        return SpanFromStructure(pair, home);
    }

    // The structure's side (range/OwnRanges.cpp, inside its writer sections).
    void SetHome(WalkPass, RangePair pair, OwnPositions::Home home) noexcept
    {
        HomeOf(pair).store(home, std::memory_order_release);
    }
    void TakeBack(WalkPass, RangePair pair, RangeSpan span) noexcept
    {
        WalkedPair(pair).Store(span);
        HomeOf(pair).store(0, std::memory_order_release);
    }
    // An edit on the packed pair by compare-and-swap, never waiting: for a
    // range taken out of a structure before an edit and walked only after it.
    bool MoveUnlocked(WalkPass, RangePair pair, RangeEdit edit) noexcept
    {
        return WalkedPair(pair).Update([edit](RangeSpan span) { return AfterEdit(edit, span); });
    }
    // The same for any change of the pair (the range editor's batch).
    template <class Change>
    bool MoveUnlockedBy(WalkPass, RangePair pair, Change&& change) noexcept
    {
        return WalkedPair(pair).Update(change);
    }
    bool InStructure(RangePair pair) const noexcept { return Home(pair) != 0; }
    OwnPositions::Handle Home(RangePair pair) const noexcept
    {
        return OwnPositions::HandleOf(HomeOf(pair).load(std::memory_order_acquire));
    }
    // Out of the structure that holds the pair, from any thread: the pair
    // goes back into the range, and its collection walks it from its next edit.
    void LeaveStructure(RangePair pair) noexcept;
    // Whether the packed pair as it stands could go into a structure.
    bool AloneAndOrdinary(RangePair pair) const noexcept
    {
        const RangeSpan span = PairOf(pair).Load();
        return Entries().load(std::memory_order_seq_cst) == 1 && OwnPositions::Ordinary({span.start, span.length});
    }

    // Every change of a pair but the walk's: a put, a record read, a reset.
    // The collections that hold the range hear of none of them, so each one
    // advances the position epoch once the pair is stored, unless no
    // collection holds the range.
    // A pair that a structure holds comes out of it first.
    void StorePair(RangePair pair, RangeSpan span) noexcept
    {
        LeaveStructure(pair);
        WalkedPair(pair).Store(span);
        PositionsChanged();
    }
    void StoreStart(RangePair pair, LONG start) noexcept
    {
        LeaveStructure(pair);
        WalkedPair(pair).SetStart(start);
        PositionsChanged();
    }
    // For a range that only the caller can reach: no other thread reads the
    // pair and no collection of another holds it, so a plain store does, and
    // there is no epoch to move.
    void StoreUnseen(RangePair pair, RangeSpan span) noexcept
    {
        LeaveStructure(pair);
        WalkedPair(pair).Replace(span);
    }
    void StoreLength(RangePair pair, LONG length) noexcept
    {
        LeaveStructure(pair);
        WalkedPair(pair).SetLength(length);
        PositionsChanged();
    }

    // How many array entries, in all collections, hold this range: the
    // collections' arrays count themselves in and out (range/RangeArray.h).
    // The count stops at its largest value and stays there: a range in that
    // many entries counts as shared for the rest of its life.
    void EntryAdded() noexcept
    {
        uint16_t entries = Entries().load(std::memory_order_relaxed);
        while (entries != kManyEntries &&
               !Entries().compare_exchange_weak(entries, static_cast<uint16_t>(entries + 1), std::memory_order_seq_cst))
        {
        }
        if (entries == 1) PositionChanges::RangeShared();
        // A range in a second entry is walked by every collection that holds
        // it: out of the structure it stood in. Read after the count is
        // stored; a structure that takes the range in reads the count after
        // storing the home (OwnRanges), so one of the two sees the other.
        if (entries >= 1) {
            std::atomic_thread_fence(std::memory_order_seq_cst);
            LeaveStructure(RangePair::Text);
            LeaveStructure(RangePair::Origin);
        }
    }
    void EntryRemoved() noexcept
    {
        uint16_t entries = Entries().load(std::memory_order_relaxed);
        while (entries != kManyEntries &&
               !Entries().compare_exchange_weak(entries, static_cast<uint16_t>(entries - 1), std::memory_order_seq_cst))
        {
        }
    }
    // Read after the walk moved the pair: an entry that another collection
    // adds meanwhile reads the moved pair when it indexes it.
    bool HeldByOtherEntries() const noexcept { return Entries().load(std::memory_order_seq_cst) > 1; }

    // The edits, in order, on one pair: the values are those of reading S and
    // L and writing what the rule writes, each edit, and the pair moves once,
    // atomically. A range whose lock another thread holds is moved once that
    // thread lets go, as under the lock; a free one is moved without taking
    // it, so the walk costs one load for a range the edits leave alone. True
    // when the pair moved. The walk's collection accounts for the move itself
    // (CDovraRanges::RangesMoved), so no epoch is advanced here.
    //
    // A range that one entry alone holds is moved by a plain store: the walk
    // holds that entry's collection's lock, so no other walk can move it, and
    // a put that slips in between is the host's change on another thread that
    // the walk does not keep out. A range that other entries hold too moves
    // by compare-and-swap, so that two collections' walks on two threads never
    // lose each other's move. A compare-and-swap for every range moved was
    // most of the walk's cost (bench/edit_bench).
    [[nodiscard, gnu::always_inline]] WalkMove Adjust(WalkPass, RangePair pair, RangeEdit edit) noexcept
    {
        // Inlined whole into every loop of the walk: a range held elsewhere,
        // or locked by another thread, is moved out of line.
        if (!LockIsFree() || Entries().load(std::memory_order_relaxed) > 1) return AdjustGuarded(pair, edit);
        PackedPair& positions = WalkedPair(pair);
        const RangeSpan span = positions.Load();
        const RangeAdjustment moved = AdjustRange(edit, span.start, span.length);
        if (moved.start == span.start && moved.length == span.length) return WalkMove::None;
        positions.Replace({moved.start, moved.length});
        return WalkMove::Moved;
    }
    [[nodiscard]] WalkMove Adjust(WalkPass pass, RangePair pair, RangeEdits edits) noexcept
    {
        return Move(pass, pair, [edits](RangeSpan span) {
            for (const RangeEdit& edit : edits) span = AfterEdit(edit, span);
            return span;
        });
    }

    // The pair moved to change(span) (the edits above, or the range editor's
    // batch), as Adjust moves it: once the lock another thread holds is let
    // go, by a plain store when one entry alone holds the range, by
    // compare-and-swap otherwise. change may run more than once; the last
    // run counts.
    template <class Change>
    [[nodiscard, gnu::always_inline]] WalkMove Move(WalkPass, RangePair pair, Change&& change) noexcept
    {
        if (!LockIsFree() || Entries().load(std::memory_order_relaxed) > 1) return MoveGuarded(pair, change);
        PackedPair& positions = WalkedPair(pair);
        const RangeSpan span = positions.Load();
        const RangeSpan moved = change(span);
        if (moved.start == span.start && moved.length == span.length) return WalkMove::None;
        positions.Replace(moved);
        return WalkMove::Moved;
    }

    // The range editor's walk, which reads the pair (Span), works out the
    // batch's move itself and writes it here, for a range that its entry
    // alone holds and whose lock it found free: a plain store, as Adjust
    // writes such a range.
    void ReplaceAlone(WalkPass, RangePair pair, RangeSpan span) noexcept { WalkedPair(pair).Replace(span); }

    // inspect(value) on the named property's value in place, or inspect(null)
    // when this range has none, under the range's lock: what a walk that only
    // compares values reads instead of a copy from Property get.
    template <class Inspect>
    bool InspectProperty(const std::wstring& name, Inspect&& inspect) const
    {
        CSLock<CDovraRange> lock(const_cast<CDovraRange&>(*this));
        const int index = Bag().Find(name);
        return inspect(index >= 0 ? &Bag().At(index).Value() : nullptr);
    }

private:
    // From the home first read, then from the home read again until a read
    // holds.
    RangeSpan SpanFromStructure(RangePair pair, OwnPositions::Home home) const noexcept;

    static RangeSpan AfterEdit(const RangeEdit& edit, RangeSpan span) noexcept
    {
        const RangeAdjustment moved = AdjustRange(edit, span.start, span.length);
        return {moved.start, moved.length};
    }

    // A move of a range whose lock another thread holds or that other
    // entries hold too: by compare-and-swap, under the lock when it is held.
    // Out of line, so that the walk's loop holds only the usual case.
    // AdjustGuarded takes the edit by value, so that the loop keeps it in
    // registers.
    WalkMove AdjustGuarded(RangePair pair, RangeEdit edit) noexcept;
    template <class Change>
    [[gnu::noinline]] WalkMove MoveGuarded(RangePair pair, Change& change) noexcept
    {
        if (LockIsFree()) return Moved(WalkedPair(pair).Update(change));
        CSLock<CDovraRange> lock(*this);
        return Moved(WalkedPair(pair).Update(change));
    }

    // After a move by compare-and-swap: the entries are read after the pair
    // is stored, so an entry added meanwhile reads the moved pair.
    WalkMove Moved(bool moved) const noexcept
    {
        if (!moved) return WalkMove::None;
        return HeldByOtherEntries() ? WalkMove::MovedShared : WalkMove::Moved;
    }

    void PositionsChanged() noexcept
    {
        if (Entries().load(std::memory_order_seq_cst) != 0 && PositionChanges::IndexesLive()) PositionChanges::Advance();
    }

    // The record itself, under the range's lock, or read into a range that
    // only the caller can reach.
    enum class Reach { Shared, CallerOnly };
    void WriteRecord(StreamAdapter& carrier, bool compact);
    void ReadRecord(StreamAdapter& carrier, bool compact, Reach reach);

    // The entries that hold this range, in the object lock's spare bytes.
    static constexpr uint16_t kManyEntries = 0xFFFF;
    std::atomic<uint16_t>& Entries() noexcept { return LockSpare(); }
    const std::atomic<uint16_t>& Entries() const noexcept { return LockSpare(); }
};

// The accessors of one pair of any IDovraRange, for code that reaches ranges
// only through the interface.
struct RangePairAccessors {
    using Getter = decltype(&IDovraRange::get_Start);
    using Putter = decltype(&IDovraRange::put_Start);

    Getter getStart;
    Putter putStart;
    Getter getLength;
    Putter putLength;

    static const RangePairAccessors& Of(RangePair pair) noexcept;
};
