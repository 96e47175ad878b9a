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
// with TryRead, which never waits: it reads the entry and its chunk's base
// and checks that no writer section began or ended meanwhile. Every block a
// reader can reach (chunks, section headers, base arrays) comes from a
// module pool that keeps it mapped and of its type, so a reader that races
// with a change reads stale bytes and tries again.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "range/RangeAdjust.h"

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

    // Whether the structure can hold a pair: a length of 0 or more, an end
    // within INT_MAX, and a last unit that does not wrap (an empty pair at
    // INT_MIN, whose last unit S - 1 is INT_MAX, meets every edit). Only an
    // insertion can take such a pair past INT_MAX, and Apply hands those out
    // first; no edit makes the others odd.
    static bool Ordinary(PairSpan span) noexcept
    {
        return span.length >= 0 && int64_t{span.start} + span.length <= INT32_MAX &&
               !(span.start == INT32_MIN && span.length == 0);
    }

    // What the structure tells the collection. Rehomed: an entry moved to a
    // new handle (inside a writer section; the owner stores it where its
    // readers find it). Ejected: an entry left the structure because the edit
    // being applied would make it odd; span is its pair before that edit.
    class Listener {
    public:
        virtual void Rehomed(uintptr_t owner, Handle handle) noexcept = 0;
        virtual void Ejected(uintptr_t owner, PairSpan span) noexcept = 0;
        // RemoveAll: the entry's last pair, inside its writer section.
        virtual void Released(uintptr_t owner, PairSpan span) noexcept = 0;

    protected:
        ~Listener() = default;
    };

    explicit OwnPositions(Listener& listener) noexcept : m_listener(listener) {}
    ~OwnPositions();
    OwnPositions(const OwnPositions&) = delete;
    OwnPositions& operator=(const OwnPositions&) = delete;

    // The changes, each one writer section, from the collection's thread.
    // Add: a new entry for owner (span must be Ordinary); its handle. Throws
    // bad_alloc with nothing changed.
    Handle Add(uintptr_t owner, PairSpan span);
    // The entry's pair; the entry is gone afterwards.
    PairSpan Remove(Handle handle) noexcept;
    // Every entry out, in one writer section: the listener's Released for
    // each, then the structure is empty.
    void RemoveAll() noexcept;
    // One edit on every entry, by the rule. Throws bad_alloc with nothing
    // changed (only when entries must be ejected).
    void Apply(RangeEdit edit);

    // The collection's own reading, under its lock.
    PairSpan At(Handle handle) const noexcept;
    size_t Count() const noexcept { return m_count; }
    size_t Chunks() const noexcept { return m_chunks.size(); }
    // each(owner, span) in start order.
    template <class Each>
    void ForEach(Each&& each) const;

    // The lock-free reading of a range's pair, from any thread. False when a
    // writer section ran meanwhile or the handle names no live entry: the
    // caller reads its home again and retries.
    static bool TryRead(Handle handle, PairSpan& out) noexcept;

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
    PairSpan RemoveInside(Handle handle) noexcept;
    // A chunk below a quarter full merged with a neighbour when both fit.
    void MergeSmall(size_t c) noexcept;
    size_t ChunkForStart(int32_t start) const noexcept;

    Listener& m_listener;
    Header* m_header = nullptr;         // made at the first Add
    std::vector<Chunk*> m_chunks;       // in start order
    std::vector<uint32_t> m_relMax;     // each chunk's largest relative end
    std::vector<Value> m_scratch;       // the met chunks' entries during Apply
    size_t m_count = 0;
};

// The entries' layout is given here so that the templates can walk them.
struct OwnPositions::Entry {
    std::atomic<uint32_t> relStart;  // start - base
    std::atomic<uint32_t> relEnd;    // start + length - base
    std::atomic<uintptr_t> owner;
};

struct OwnPositions::Chunk {
    std::atomic<Header*> header;  // the structure's; null while free
    std::atomic<uint32_t> order;  // its place in the structure's bases
    uint32_t id;
    uint32_t count;
    Chunk* nextFree;              // in the module's pool
    Entry entries[kChunkEntries];
};

template <class Each>
void OwnPositions::ForEach(Each&& each) const
{
    for (size_t c = 0; c < m_chunks.size(); ++c) {
        const Chunk& chunk = *m_chunks[c];
        const int64_t base = BaseOf(c);
        for (unsigned i = 0; i < chunk.count; ++i) {
            const Entry& e = chunk.entries[i];
            const uint32_t s = e.relStart.load(std::memory_order_relaxed);
            const uint32_t end = e.relEnd.load(std::memory_order_relaxed);
            each(e.owner.load(std::memory_order_relaxed),
                 PairSpan{static_cast<int32_t>(base + s), static_cast<int32_t>(end - s)});
        }
    }
}
