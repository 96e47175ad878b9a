#pragma once
// One pair of positions of a collection's own ranges, kept so that an edit
// costs the chunks it meets plus one pass over the chunks' bases, not one
// line per range (docs/positions.md draws it).
//
// Entries are sorted by start and cut into chunks of at most kChunkEntries.
// Each chunk has a base, the start of its first entry, and its entries hold
// their start and end relative to it; the bases lie in one contiguous array,
// so an edit shifts every chunk wholly past it by one add per chunk, and
// moves by the rule only the entries of the chunks it meets. The rule keeps
// the order of starts for every pair the structure admits (Ordinary), except
// between entries that stand at the edit's position, which lie in met chunks
// and are put back in order there.
//
// The collection changes the structure under its own lock, one writer
// section at a time (seq odd meanwhile). A range reads its pair on any thread
// with TryRead, which never waits: it reads its home word, which holds the
// entry's handle and, when they fit, a copy of the entry's relative start
// and length, and its chunk's base, and checks that no writer section began
// or ended meanwhile and that the home word is what it read; a home without
// the copy, or in a chunk whose copies a batch left stale, reads the entry.
// Every block a reader can reach (chunks, their places, section headers,
// base arrays) comes from a module pool that keeps it mapped and of its
// type, so a reader that races with a change reads stale bytes and tries
// again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "range/RangeAdjust.h"

class EditBatch;

// Both values of one position pair.
struct PairSpan {
    int32_t start;
    int32_t length;
};

class OwnPositions {
public:
    // Where an entry lies: its chunk's id (24 bits) and its place in the
    // chunk (8 bits). 0 names no entry.
    using Handle = uint32_t;
    static constexpr unsigned kChunkEntries = 128;

    // What an owner keeps of its entry, in one 64-bit word that the
    // structure hands it (Rehomed, ForEachHome) inside the writer section
    // that changes it: the handle in the low half and, in the high half, the
    // entry's start relative to its chunk's base and its length, 16 bits
    // each, or kNoCopy when either does not fit. A reader with the copy
    // reads its own word and small tables only, not the entry's line; every
    // change of an entry's handle, relative start or length hands its owner
    // a new word, but for the range editor's batch, which marks the chunk's
    // copies stale instead (they are read from the entries until the
    // chunk's next write hands every owner its word again). 0 names no entry.
    using Home = uint64_t;
    static constexpr uint32_t kNoCopy = 0xFFFFFFFF;
    static constexpr Handle HandleOf(Home home) noexcept { return static_cast<Handle>(home); }
    static constexpr Home HomeOf(Handle handle, uint32_t relStart, uint32_t relEnd) noexcept
    {
        const uint32_t length = relEnd - relStart;
        const uint32_t copy = relStart <= 0xFFFF && length < 0xFFFF ? relStart | length << 16 : kNoCopy;
        return handle | Home{copy} << 32;
    }

    // Whether the structure can hold a pair: a start and a length of 0 or
    // more and an end within INT_MAX, so that no sum of the rule wraps (with
    // a negative start a length could pass INT_MAX while the end stays
    // within it, and an empty pair at INT_MIN has its last unit at INT_MAX).
    // Edits are at positions of 0 or more, so only an insertion can take such
    // a pair past INT_MAX, and Apply hands those out first; no edit makes the
    // others odd.
    static bool Ordinary(PairSpan span) noexcept
    {
        return span.start >= 0 && span.length >= 0 && int64_t{span.start} + span.length <= INT32_MAX;
    }

    // What the structure tells the collection, each inside the writer
    // section that makes the change, so that a reader never finds a home
    // naming an entry that holds another owner's pair. Rehomed: an entry
    // moved to a new handle. Released: the owner's pair leaves with it (the
    // owner stores span and clears its home): on Remove and RemoveAll, and
    // when an insertion would make the pair odd (the entry then stays dead,
    // as after Detach). MoveDetached: the edit being applied, for the owner
    // of a dead entry, which took its pair with it before the edit and is
    // not walked yet. Drained: a dead entry is dropped, its owner walked
    // from now on; false keeps the entry dead for a later Drain. Rehomed
    // also tells an owner whose entry kept its place but whose copy in the
    // home word changed, and tells the owners of one chunk in one call.
    struct Rehoming {
        uintptr_t owner;
        Home home;
    };
    class Listener {
    public:
        virtual void Rehomed(const Rehoming* owners, size_t count) noexcept = 0;
        virtual void Released(uintptr_t owner, PairSpan span) noexcept = 0;
        virtual void MoveDetached(uintptr_t owner, RangeEdit edit) noexcept = 0;
        virtual bool Drained(uintptr_t owner) noexcept = 0;

    protected:
        ~Listener() = default;
    };

    explicit OwnPositions(Listener& listener) noexcept : m_listener(listener) {}
    ~OwnPositions();
    OwnPositions(const OwnPositions&) = delete;
    OwnPositions& operator=(const OwnPositions&) = delete;

    // The changes, each one writer section, from the collection's thread.
    // Add: a new entry for owner (span must be Ordinary); its home, also
    // told to Rehomed. Throws bad_alloc with nothing changed.
    Home Add(uintptr_t owner, PairSpan span);
    // The entry leaves (Released is told its pair, unless the entry is dead:
    // its owner took its pair already).
    void Remove(Handle handle) noexcept;
    // The entry is dead from now on, its owner told nothing: for an owner
    // that never learnt the handle (Build).
    void Kill(Handle handle) noexcept;
    // Entries marked dead and not yet dropped.
    size_t Dead() const noexcept;
    // Entries sorted by start, into an empty structure, chunks filled to
    // fifteen sixteenths; no Rehomed. The homes are then given by ForEachHome.
    void Build(const std::vector<std::pair<uintptr_t, PairSpan>>& sorted);
    // Dead entries dropped (Drained for each).
    void Drain() noexcept;
    // Every entry out, in one writer section: the listener's Released for
    // each, then the structure is empty.
    void RemoveAll() noexcept;
    // One edit on every entry, by the rule. Throws bad_alloc with nothing
    // changed (only when entries must be ejected).
    void Apply(RangeEdit edit);

    // What the range editor's batch tells the collection, inside its writer
    // sections. Emptied: a live entry's length went from above 0 to 0.
    // MoveDetached: the owner of a dead entry, which took its pair with it
    // before the batch, gets the batch on that pair. An entry that the batch
    // makes odd leaves as it leaves an insertion that would take it past
    // INT_MAX: Released with its pair after the batch, dead from then on.
    class BatchListener {
    public:
        virtual void Emptied(uintptr_t owner) noexcept = 0;
        virtual void MoveDetached(uintptr_t owner) noexcept = 0;

    protected:
        ~BatchListener() = default;
    };
    // Room for ApplyBatch, before the text changes. Throws bad_alloc.
    void ReserveBatch();
    // The batch on every entry, chunk by chunk in start order (after
    // ReserveBatch). A chunk that the batch only shifts has its base moved;
    // the others have their entries moved in place by the batch, and put
    // back in order over as many neighbouring chunks as ties need. Runs in
    // writer sections of a bounded number of entries each, so that a reader
    // waits for a part of the batch only and sees each pair before or after it.
    void ApplyBatch(const EditBatch& batch, BatchListener& listener) noexcept;

    // The collection's own reading, under its lock.
    PairSpan At(Handle handle) const noexcept;
    // Live entries.
    size_t Count() const noexcept;
    size_t Chunks() const noexcept { return m_chunks.size(); }
    // each(owner, span) in start order, live entries only.
    template <class Each>
    void ForEach(Each&& each) const;
    // each(owner, home, span), live entries only.
    template <class Each>
    void ForEachHome(Each&& each) const;

    // From any thread, for an owner whose home is `home`: when it still names
    // an entry, inside one writer section of that entry's structure, store
    // (the entry's pair) is called, home becomes 0 and the entry is dead:
    // it moves with the others until the collection drops it (Drain, or the
    // next Apply). Never waits for anything but a writer section.
    static void Detach(std::atomic<Home>& home, void (*store)(void* context, PairSpan span),
                       void* context) noexcept;
    // A dead entry's owner bit.
    static constexpr uintptr_t kDead = 1;

    // The lock-free reading of owner's pair, from any thread, given `seen`,
    // what the owner read of its home word `home`. False when a writer
    // section ran meanwhile, when the home word no longer holds `seen`, or
    // when the handle names no live entry of owner in the structure its
    // chunk belonged to when the read began (the entry may have been given
    // to another owner, or the chunk to another structure, between the
    // caller's read of its home and this read): the caller reads its home
    // again and retries. With the copy, the home word read again inside the
    // window stands for the entry's owner: only a writer section of the
    // structure that holds the entry changes it.
    static bool TryRead(Home seen, const std::atomic<Home>& home, uintptr_t owner, PairSpan& out) noexcept;
    // What a loop that waits out a writer section does between two tries: a
    // pause, and after a few the rest of its time slice, so that a writer
    // preempted inside its section gets to finish when threads outnumber
    // cores.
    static void Backoff(unsigned& tries) noexcept;

    // For tests: every invariant the structure keeps; false on the first broken one.
    bool Consistent() const;
    // The memory the structure holds, in bytes.
    size_t Bytes() const noexcept;

    struct Entry;
    struct Chunk;
    struct Header;
    struct BaseBlock;

private:
    class WriteSection;

    struct Value {
        int32_t start;
        int32_t length;
        uintptr_t owner;
    };

    // Chunk c's base, and its entries' absolute values.
    int32_t BaseOf(size_t c) const noexcept;
    void SetBase(size_t c, int32_t base) noexcept;
    int64_t LastStartOf(size_t c) const noexcept;
    int64_t EndOf(size_t c) const noexcept;  // base + the chunk's largest relative end
    // The first chunk whose base is at or past (strict: past) pos.
    size_t FirstChunkFrom(int64_t pos, bool strict) const noexcept;
    // Chunk c's entries read whole (out holds kChunkEntries), and written
    // back from values (sorted), the chunk's base becoming its first start;
    // the entries that moved are rehomed. A chunk written empty is erased.
    unsigned ReadChunk(size_t c, Value* out) const noexcept;
    void WriteChunk(size_t c, const Value* values, unsigned count) noexcept;
    void RecomputeMax(size_t c) noexcept;
    // Chunk at order c into the structure, empty; or out of it, back to the pool.
    void InsertChunk(size_t c, Chunk* chunk) noexcept;
    void EraseChunk(size_t c) noexcept;
    // Room for `chunks` chunks, taken before a writer section; the new base
    // array, if one was needed, is published inside it (PublishBases).
    BaseBlock* RoomFor(size_t chunks);
    void PublishBases(BaseBlock* grown) noexcept;
    // The home that entry `index` of chunk c gives its owner.
    Home HomeAt(size_t c, unsigned index) const noexcept;
    // The owners of the entries of chunk c at changedAt (changed of them)
    // told their new homes, in one call, once the chunk is written.
    void TellRehomed(size_t c, const uint8_t* changedAt, unsigned changed) noexcept;
    PairSpan RemoveInside(Handle handle) noexcept;
    void DrainInside() noexcept;
    // A chunk below a quarter full merged with a neighbour when both fit.
    void MergeSmall(size_t c) noexcept;
    size_t ChunkForStart(int32_t start) const noexcept;
    // The entries of chunks first..end-1 put in order of their starts, each
    // chunk keeping its count (ApplyBatch, with room taken by ReserveBatch).
    void SortRun(size_t first, size_t end) noexcept;

    Listener& m_listener;
    Header* m_header = nullptr;         // made at the first Add
    std::vector<Chunk*> m_chunks;       // in start order
    std::vector<uint32_t> m_relMax;     // each chunk's largest relative end
    std::vector<Value> m_scratch;       // the met chunks' entries during Apply and SortRun
    static constexpr size_t kKeptScratch = 4 * kChunkEntries;  // kept between edits
    size_t m_count = 0;  // entries, dead ones too (the header counts those)
};

// The entries' layout is given here so that the templates can walk them.
struct OwnPositions::Entry {
    std::atomic<uint32_t> relStart;  // start - base
    std::atomic<uint32_t> relEnd;    // start + length - base
    std::atomic<uintptr_t> owner;

    // The pair, given its chunk's base: two relaxed loads, so that a
    // lock-free reader can make them inside its window.
    PairSpan Span(int64_t base) const noexcept
    {
        const uint32_t s = relStart.load(std::memory_order_relaxed);
        const uint32_t end = relEnd.load(std::memory_order_relaxed);
        return {static_cast<int32_t>(base + s), static_cast<int32_t>(end - s)};
    }
};

// Where a chunk stands (its structure's header, null while free, and its
// place in that structure's bases) is kept in the module's table beside
// its pointer, by id, not in the chunk: a reader with its copy reads that
// table and not the chunk's lines.
struct OwnPositions::Chunk {
    uint32_t id;
    uint32_t count;
    uint32_t dead;                // dead entries, changed inside writer sections
    Chunk* nextFree;              // in the module's pool
    Entry entries[kChunkEntries];
};

inline OwnPositions::Home OwnPositions::HomeAt(size_t c, unsigned index) const noexcept
{
    const Chunk& chunk = *m_chunks[c];
    const Entry& e = chunk.entries[index];
    return HomeOf(chunk.id << 8 | index, e.relStart.load(std::memory_order_relaxed),
                  e.relEnd.load(std::memory_order_relaxed));
}

template <class Each>
void OwnPositions::ForEach(Each&& each) const
{
    ForEachHome([&each](uintptr_t owner, Home, PairSpan span) { each(owner, span); });
}

template <class Each>
void OwnPositions::ForEachHome(Each&& each) const
{
    for (size_t c = 0; c < m_chunks.size(); ++c) {
        const Chunk& chunk = *m_chunks[c];
        const int64_t base = BaseOf(c);
        for (unsigned i = 0; i < chunk.count; ++i) {
            const Entry& e = chunk.entries[i];
            const uintptr_t owner = e.owner.load(std::memory_order_relaxed);
            if (owner & kDead) continue;
            each(owner, HomeAt(c, i), e.Span(base));
        }
    }
}
