#include "range/OwnPositions.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "com/ObjectLock.h"
#include "range/EditBatch.h"
#include "range/EmptiedRanges.h"

// The bases are plain 32-bit values: the writer's shift over them is one
// loop the compiler makes vector code of, and the reader reads one aligned
// value with an atomic load, checked by the sequence count.
struct OwnPositions::BaseBlock {
    uint32_t capacity;
    unsigned sizeClass;
    BaseBlock* nextFree;
    int32_t values[1];
};

// A structure's section count. Even: no writer inside; odd: one is. It only
// grows, also when the header is used again by another structure, so a
// reader that read it before a reuse fails its check.
struct OwnPositions::Header {
    std::atomic<uint64_t> seq{0};
    std::atomic<BaseBlock*> bases{nullptr};
    std::atomic<uint32_t> dead{0};  // entries marked dead, changed inside writer sections
    Header* nextFree = nullptr;
};

namespace {

using Chunk = OwnPositions::Chunk;
using Header = OwnPositions::Header;
using BaseBlock = OwnPositions::BaseBlock;
using Handle = OwnPositions::Handle;

// The module's pools. Nothing a reader can reach is ever given back to the
// heap while the module is loaded: freed chunks, headers and base arrays wait
// on free lists for their next use.
constexpr unsigned kSegmentBits = 12;
constexpr unsigned kSegments = 1u << kSegmentBits;        // 4096 segments
constexpr unsigned kSegmentChunks = 1u << kSegmentBits;   // of 4096 chunks: 24-bit ids
constexpr unsigned kSizeClasses = 32;

// Where a chunk stands, by id: what a reader with its copy reads instead
// of the chunk. Changed inside writer sections of the structure that takes
// or gives the chunk.
struct Place {
    std::atomic<Header*> header;  // the structure's; null while free
    std::atomic<uint32_t> order;  // the chunk's place in that structure's bases
    // The copies in the homes of the chunk's entries are stale: a reader reads
    // the entries. A batch that moves a chunk's entries in place sets it
    // rather than storing into every owner's line; the chunk's next write
    // (WriteChunk) hands every owner its home again and clears it.
    std::atomic<uint32_t> staleCopies;
};

struct Segment {
    std::atomic<Chunk*> chunks[kSegmentChunks];
    Place places[kSegmentChunks];
};

struct Pools {
    ObjectLock lock;
    std::atomic<Segment*> segments[kSegments];
    uint32_t nextId = 1;  // 0 names no chunk
    Chunk* freeChunks = nullptr;
    Header* freeHeaders = nullptr;
    BaseBlock* freeBases[kSizeClasses] = {};
};

Pools g_pools;

class PoolLock {
public:
    PoolLock() noexcept { g_pools.lock.Lock(); }
    ~PoolLock() { g_pools.lock.Unlock(); }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
};

Chunk* ChunkById(uint32_t id) noexcept
{
    Segment* segment = g_pools.segments[id >> kSegmentBits].load(std::memory_order_acquire);
    return segment ? segment->chunks[id & (kSegmentChunks - 1)].load(std::memory_order_acquire) : nullptr;
}

// Null for an id no chunk was made with yet.
Place* PlaceById(uint32_t id) noexcept
{
    Segment* segment = g_pools.segments[id >> kSegmentBits].load(std::memory_order_acquire);
    return segment ? &segment->places[id & (kSegmentChunks - 1)] : nullptr;
}

Place& PlaceOf(const Chunk& chunk) noexcept { return *PlaceById(chunk.id); }

Chunk* TakeChunk()
{
    PoolLock lock;
    if (Chunk* chunk = g_pools.freeChunks) {
        g_pools.freeChunks = chunk->nextFree;
        return chunk;
    }
    const uint32_t id = g_pools.nextId;
    if (id >= kSegments * kSegmentChunks) throw std::bad_alloc();
    Segment* segment = g_pools.segments[id >> kSegmentBits].load(std::memory_order_relaxed);
    if (!segment) {
        segment = new Segment();
        g_pools.segments[id >> kSegmentBits].store(segment, std::memory_order_release);
    }
    Chunk* chunk = new Chunk();
    chunk->id = id;
    segment->chunks[id & (kSegmentChunks - 1)].store(chunk, std::memory_order_release);
    ++g_pools.nextId;
    return chunk;
}

void GiveChunk(Chunk* chunk) noexcept
{
    PoolLock lock;
    chunk->nextFree = g_pools.freeChunks;
    g_pools.freeChunks = chunk;
}

Header* TakeHeader()
{
    PoolLock lock;
    if (Header* header = g_pools.freeHeaders) {
        g_pools.freeHeaders = header->nextFree;
        return header;
    }
    return new Header();
}

void GiveHeader(Header* header) noexcept
{
    PoolLock lock;
    header->nextFree = g_pools.freeHeaders;
    g_pools.freeHeaders = header;
}

BaseBlock* TakeBases(size_t least)
{
    unsigned sizeClass = 6;  // 64 chunks at least
    while ((size_t{1} << sizeClass) < least) ++sizeClass;
    if (sizeClass >= kSizeClasses) throw std::bad_alloc();
    {
        PoolLock lock;
        if (BaseBlock* block = g_pools.freeBases[sizeClass]) {
            g_pools.freeBases[sizeClass] = block->nextFree;
            return block;
        }
    }
    const size_t capacity = size_t{1} << sizeClass;
    void* memory = ::operator new(offsetof(BaseBlock, values) + capacity * sizeof(int32_t));
    auto* block = static_cast<BaseBlock*>(memory);
    block->capacity = static_cast<uint32_t>(capacity);
    block->sizeClass = sizeClass;
    block->nextFree = nullptr;
    return block;
}

void GiveBases(BaseBlock* block) noexcept
{
    if (!block) return;
    PoolLock lock;
    block->nextFree = g_pools.freeBases[block->sizeClass];
    g_pools.freeBases[block->sizeClass] = block;
}

}  // namespace

// A writer section: the count odd while the collection changes the
// structure. A put on another thread enters one too; neither calls out nor
// takes any other lock inside, so a wait for one is a few hundred
// instructions at most.
void OwnPositions::Backoff(unsigned& tries) noexcept
{
    if (++tries < 64) {
        YieldProcessor();
        return;
    }
    tries = 0;
    SwitchToThread();
}

class OwnPositions::WriteSection {
public:
    explicit WriteSection(Header& header) noexcept : m_header(header)
    {
        uint64_t seen = header.seq.load(std::memory_order_relaxed);
        for (unsigned tries = 0;;) {
            if ((seen & 1) == 0 &&
                header.seq.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire,
                                                 std::memory_order_relaxed))
                break;
            Backoff(tries);
            seen = header.seq.load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~WriteSection() { m_header.seq.fetch_add(1, std::memory_order_release); }
    WriteSection(const WriteSection&) = delete;
    WriteSection& operator=(const WriteSection&) = delete;

private:
    Header& m_header;
};

OwnPositions::~OwnPositions()
{
    if (!m_header) return;
    {
        WriteSection section(*m_header);
        while (!m_chunks.empty()) EraseChunk(m_chunks.size() - 1);
        GiveBases(m_header->bases.exchange(nullptr, std::memory_order_relaxed));
    }
    GiveHeader(m_header);
}

int32_t OwnPositions::BaseOf(size_t c) const noexcept
{
    return m_header->bases.load(std::memory_order_relaxed)->values[c];
}

void OwnPositions::SetBase(size_t c, int32_t base) noexcept
{
    __atomic_store_n(&m_header->bases.load(std::memory_order_relaxed)->values[c], base, __ATOMIC_RELAXED);
}

int64_t OwnPositions::LastStartOf(size_t c) const noexcept
{
    const Chunk& chunk = *m_chunks[c];
    return int64_t{BaseOf(c)} + chunk.entries[chunk.count - 1].relStart.load(std::memory_order_relaxed);
}

int64_t OwnPositions::EndOf(size_t c) const noexcept { return int64_t{BaseOf(c)} + m_relMax[c]; }

size_t OwnPositions::FirstChunkFrom(int64_t pos, bool strict) const noexcept
{
    const int32_t* bases = m_header ? m_header->bases.load(std::memory_order_relaxed)->values : nullptr;
    size_t low = 0;
    size_t high = m_chunks.size();
    while (low < high) {
        const size_t mid = (low + high) / 2;
        const int64_t base = bases[mid];
        if (strict ? base > pos : base >= pos)
            high = mid;
        else
            low = mid + 1;
    }
    return low;
}

unsigned OwnPositions::ReadChunk(size_t c, Value* out) const noexcept
{
    const Chunk& chunk = *m_chunks[c];
    const int64_t base = BaseOf(c);
    for (unsigned i = 0; i < chunk.count; ++i) {
        const Entry& e = chunk.entries[i];
        const PairSpan span = e.Span(base);
        out[i] = {span.start, span.length, e.owner.load(std::memory_order_relaxed)};
    }
    return chunk.count;
}

void OwnPositions::WriteChunk(size_t c, const Value* values, unsigned count) noexcept
{
    if (count == 0) {
        EraseChunk(c);
        return;
    }
    Chunk& chunk = *m_chunks[c];
    const int32_t base = values[0].start;
    uint32_t highest = 0;
    uint32_t dead = 0;
    // The live entries whose owners hear of a new place or of a new copy in
    // their home: the entries an edit moves within a met chunk, and all of a
    // chunk whose first start moved. Listed without a branch (whether an
    // entry moved follows no pattern a predictor could learn) and told in
    // one call once the chunk is written.
    uint8_t changedAt[kChunkEntries];
    unsigned changed = 0;
    // After a batch left the chunk's copies stale, every owner is told.
    Place& place = PlaceOf(chunk);
    const bool stale = place.staleCopies.load(std::memory_order_relaxed) != 0;
    for (unsigned i = 0; i < count; ++i) {
        Entry& e = chunk.entries[i];
        const Value& v = values[i];
        const uint32_t relStart = static_cast<uint32_t>(int64_t{v.start} - base);
        const uint32_t relEnd = static_cast<uint32_t>(int64_t{v.start} + v.length - base);
        const bool moved = stale || i >= chunk.count || e.owner.load(std::memory_order_relaxed) != v.owner ||
                           e.relStart.load(std::memory_order_relaxed) != relStart ||
                           e.relEnd.load(std::memory_order_relaxed) != relEnd;
        e.relStart.store(relStart, std::memory_order_relaxed);
        e.relEnd.store(relEnd, std::memory_order_relaxed);
        highest = std::max(highest, relEnd);
        e.owner.store(v.owner, std::memory_order_relaxed);
        const bool isDead = (v.owner & kDead) != 0;
        dead += isDead;
        changedAt[changed] = static_cast<uint8_t>(i);
        changed += moved && !isDead;
    }
    chunk.count = count;
    chunk.dead = dead;
    SetBase(c, base);
    m_relMax[c] = highest;
    TellRehomed(c, changedAt, changed);
    if (stale) place.staleCopies.store(0, std::memory_order_relaxed);
}

void OwnPositions::TellRehomed(size_t c, const uint8_t* changedAt, unsigned changed) noexcept
{
    if (changed == 0) return;
    const Chunk& chunk = *m_chunks[c];
    Rehoming rehomed[kChunkEntries];
    for (unsigned k = 0; k < changed; ++k) {
        const unsigned i = changedAt[k];
        rehomed[k] = {chunk.entries[i].owner.load(std::memory_order_relaxed), HomeAt(c, i)};
    }
    m_listener.Rehomed(rehomed, changed);
}

void OwnPositions::RecomputeMax(size_t c) noexcept
{
    const Chunk& chunk = *m_chunks[c];
    uint32_t highest = 0;
    for (unsigned i = 0; i < chunk.count; ++i)
        highest = std::max(highest, chunk.entries[i].relEnd.load(std::memory_order_relaxed));
    m_relMax[c] = highest;
}

void OwnPositions::InsertChunk(size_t c, Chunk* chunk) noexcept
{
    int32_t* bases = m_header->bases.load(std::memory_order_relaxed)->values;
    const size_t n = m_chunks.size();
    std::memmove(bases + c + 1, bases + c, (n - c) * sizeof(int32_t));
    // Room was taken beforehand (RoomFor): neither insertion reallocates.
    m_chunks.insert(m_chunks.begin() + static_cast<ptrdiff_t>(c), chunk);
    m_relMax.insert(m_relMax.begin() + static_cast<ptrdiff_t>(c), 0u);
    chunk->count = 0;
    chunk->dead = 0;
    PlaceOf(*chunk).staleCopies.store(0, std::memory_order_relaxed);
    PlaceOf(*chunk).header.store(m_header, std::memory_order_release);
    for (size_t k = c; k <= n; ++k) PlaceOf(*m_chunks[k]).order.store(static_cast<uint32_t>(k), std::memory_order_relaxed);
}

void OwnPositions::EraseChunk(size_t c) noexcept
{
    Chunk* chunk = m_chunks[c];
    int32_t* bases = m_header->bases.load(std::memory_order_relaxed)->values;
    const size_t n = m_chunks.size();
    std::memmove(bases + c, bases + c + 1, (n - c - 1) * sizeof(int32_t));
    m_chunks.erase(m_chunks.begin() + static_cast<ptrdiff_t>(c));
    m_relMax.erase(m_relMax.begin() + static_cast<ptrdiff_t>(c));
    for (size_t k = c; k + 1 < n; ++k) PlaceOf(*m_chunks[k]).order.store(static_cast<uint32_t>(k), std::memory_order_relaxed);
    if (chunk->dead) m_header->dead.fetch_sub(chunk->dead, std::memory_order_relaxed);
    m_count -= chunk->count;
    PlaceOf(*chunk).header.store(nullptr, std::memory_order_relaxed);
    chunk->count = 0;
    chunk->dead = 0;
    GiveChunk(chunk);
}

OwnPositions::BaseBlock* OwnPositions::RoomFor(size_t chunks)
{
    if (!m_header) m_header = TakeHeader();
    // Grown by halves again, not one chunk at a time.
    if (m_chunks.capacity() < chunks) {
        const size_t room = std::max(chunks, m_chunks.capacity() + m_chunks.capacity() / 2);
        m_chunks.reserve(room);
        m_relMax.reserve(room);
    }
    const BaseBlock* bases = m_header->bases.load(std::memory_order_relaxed);
    if (bases && bases->capacity >= chunks) return nullptr;
    return TakeBases(std::max(chunks, m_chunks.size() * 2));
}

void OwnPositions::PublishBases(BaseBlock* grown) noexcept
{
    if (!grown) return;
    BaseBlock* old = m_header->bases.load(std::memory_order_relaxed);
    if (old) std::memcpy(grown->values, old->values, m_chunks.size() * sizeof(int32_t));
    m_header->bases.store(grown, std::memory_order_release);
    // A reader that still reads the old array fails its check: this runs
    // inside a writer section.
    GiveBases(old);
}

size_t OwnPositions::ChunkForStart(int32_t start) const noexcept
{
    // The last chunk whose base is at or before start, or the first.
    const size_t after = FirstChunkFrom(start, true);
    return after == 0 ? 0 : after - 1;
}

OwnPositions::Home OwnPositions::Add(uintptr_t owner, PairSpan span)
{
    const size_t chunks = m_chunks.size();
    BaseBlock* grown = RoomFor(chunks + 1);
    size_t c = chunks == 0 ? 0 : ChunkForStart(span.start);
    const bool split = chunks == 0 || m_chunks[c]->count == kChunkEntries;
    Chunk* fresh = nullptr;
    if (split) {
        try {
            fresh = TakeChunk();
        } catch (...) {
            GiveBases(grown);
            throw;
        }
    }
    WriteSection section(*m_header);
    PublishBases(grown);
    Value values[kChunkEntries + 1];
    if (chunks == 0) {
        InsertChunk(0, fresh);
        values[0] = {span.start, span.length, owner};
        WriteChunk(0, values, 1);
        ++m_count;
        return HomeAt(0, 0);
    }
    unsigned count = ReadChunk(c, values);
    // After every entry of equal start: the order of insertion among ties.
    unsigned at = static_cast<unsigned>(
        std::upper_bound(values, values + count, span.start,
                         [](int32_t start, const Value& v) { return start < v.start; }) -
        values);
    std::memmove(values + at + 1, values + at, (count - at) * sizeof(Value));
    values[at] = {span.start, span.length, owner};
    ++count;
    ++m_count;
    if (!split) {
        WriteChunk(c, values, count);
        return HomeAt(c, at);
    }
    // Full: the upper half goes to a new chunk after it.
    const unsigned lower = count / 2;
    InsertChunk(c + 1, fresh);
    WriteChunk(c, values, lower);
    WriteChunk(c + 1, values + lower, count - lower);
    return at < lower ? HomeAt(c, at) : HomeAt(c + 1, at - lower);
}

PairSpan OwnPositions::At(Handle handle) const noexcept
{
    const Chunk& chunk = *ChunkById(handle >> 8);
    const Entry& e = chunk.entries[handle & 0xFF];
    return e.Span(BaseOf(PlaceOf(chunk).order.load(std::memory_order_relaxed)));
}

void OwnPositions::Remove(Handle handle) noexcept
{
    WriteSection section(*m_header);
    Chunk& chunk = *ChunkById(handle >> 8);
    const uintptr_t owner = chunk.entries[handle & 0xFF].owner.load(std::memory_order_relaxed);
    if (owner & kDead) {
        // Counted out of the dead first: the entry goes as a live one.
        chunk.entries[handle & 0xFF].owner.store(owner & ~kDead, std::memory_order_relaxed);
        --chunk.dead;
        m_header->dead.fetch_sub(1, std::memory_order_relaxed);
        RemoveInside(handle);
        return;
    }
    m_listener.Released(owner, RemoveInside(handle));
}

void OwnPositions::Kill(Handle handle) noexcept
{
    WriteSection section(*m_header);
    Chunk& chunk = *ChunkById(handle >> 8);
    Entry& e = chunk.entries[handle & 0xFF];
    const uintptr_t owner = e.owner.load(std::memory_order_relaxed);
    if (owner & kDead) return;
    e.owner.store(owner | kDead, std::memory_order_relaxed);
    ++chunk.dead;
    m_header->dead.fetch_add(1, std::memory_order_relaxed);
}

size_t OwnPositions::Dead() const noexcept
{
    return m_header ? m_header->dead.load(std::memory_order_acquire) : 0;
}

PairSpan OwnPositions::RemoveInside(Handle handle) noexcept
{
    const PairSpan span = At(handle);
    const Chunk& chunk = *ChunkById(handle >> 8);
    const size_t c = PlaceOf(chunk).order.load(std::memory_order_relaxed);
    const unsigned at = handle & 0xFF;
    Value values[kChunkEntries];
    unsigned count = ReadChunk(c, values);
    std::memmove(values + at, values + at + 1, (count - at - 1) * sizeof(Value));
    --count;
    if (count == 0) {
        EraseChunk(c);  // counts the entry out
        return span;
    }
    --m_count;
    WriteChunk(c, values, count);
    MergeSmall(c);
    return span;
}

size_t OwnPositions::Count() const noexcept
{
    return m_count - (m_header ? m_header->dead.load(std::memory_order_relaxed) : 0);
}

void OwnPositions::Drain() noexcept
{
    if (!m_header || m_header->dead.load(std::memory_order_acquire) == 0) return;
    WriteSection section(*m_header);
    DrainInside();
}

void OwnPositions::DrainInside() noexcept
{
    if (m_header->dead.load(std::memory_order_relaxed) == 0) return;
    for (size_t c = m_chunks.size(); c-- > 0;) {
        if (m_chunks[c]->dead == 0) continue;
        Value values[kChunkEntries];
        const unsigned count = ReadChunk(c, values);
        unsigned kept = 0;
        for (unsigned i = 0; i < count; ++i) {
            if ((values[i].owner & kDead) && m_listener.Drained(values[i].owner & ~kDead)) continue;
            values[kept++] = values[i];
        }
        if (kept == count) continue;
        m_header->dead.fetch_sub(count - kept, std::memory_order_relaxed);
        m_chunks[c]->dead -= count - kept;
        if (kept == 0) {
            EraseChunk(c);
            continue;
        }
        m_count -= count - kept;
        WriteChunk(c, values, kept);
    }
}

void OwnPositions::Detach(std::atomic<Home>& home, void (*store)(void* context, PairSpan span),
                          void* context) noexcept
{
    for (unsigned tries = 0;; Backoff(tries)) {
        const Home seen = home.load(std::memory_order_acquire);
        if (seen == 0) return;
        const Handle handle = HandleOf(seen);
        Chunk* chunk = ChunkById(handle >> 8);
        Place* place = PlaceById(handle >> 8);
        Header* header = chunk ? place->header.load(std::memory_order_acquire) : nullptr;
        if (!header) continue;  // moving: the home changes
        WriteSection section(*header);
        // Inside: the home and the chunk are what they were, or the entry moved.
        if (home.load(std::memory_order_relaxed) != seen || place->header.load(std::memory_order_relaxed) != header)
            continue;
        Entry& e = chunk->entries[handle & 0xFF];
        const int64_t base = header->bases.load(std::memory_order_relaxed)->values[place->order.load(std::memory_order_relaxed)];
        store(context, e.Span(base));
        home.store(0, std::memory_order_release);
        e.owner.store(e.owner.load(std::memory_order_relaxed) | kDead, std::memory_order_relaxed);
        ++chunk->dead;
        header->dead.fetch_add(1, std::memory_order_relaxed);
        return;
    }
}

void OwnPositions::MergeSmall(size_t c) noexcept
{
    if (m_chunks[c]->count >= kChunkEntries / 4) return;
    Value values[2 * kChunkEntries];
    auto fits = [&](size_t left) {
        return left + 1 < m_chunks.size() &&
               m_chunks[left]->count + m_chunks[left + 1]->count <= kChunkEntries * 3 / 4;
    };
    size_t left = c;
    if (!fits(left)) {
        if (c == 0 || !fits(c - 1)) return;
        left = c - 1;
    }
    unsigned count = ReadChunk(left, values);
    count += ReadChunk(left + 1, values + count);
    // The right chunk's entries move into the left one before it goes.
    const unsigned moved = m_chunks[left + 1]->count;
    WriteChunk(left, values, count);
    m_chunks[left + 1]->dead = 0;  // now counted in the left chunk
    EraseChunk(left + 1);
    m_count += moved;
}

void OwnPositions::RemoveAll() noexcept
{
    if (!m_header) return;
    WriteSection section(*m_header);
    ForEach([&](uintptr_t owner, PairSpan span) { m_listener.Released(owner, span); });
    while (!m_chunks.empty()) EraseChunk(m_chunks.size() - 1);
}

void OwnPositions::Apply(RangeEdit edit)
{
    if (m_chunks.empty() || edit.count <= 0) return;
    const int64_t P = edit.pos;
    const int64_t N = edit.count;
    const bool insertion = edit.kind == EditKind::Insertion;
    // An entry's move by the rule. A dead entry's pair no longer counts (its
    // owner took it), but its start must keep its place among the others:
    // one that the rule would take past INT_MAX stops there, empty. Only
    // entries after every live one can get there.
    auto moved = [&](const Value& v) {
        const RangeAdjustment a = AdjustRange(edit, v.start, v.length);
        Value out{a.start, a.length, v.owner};
        if ((v.owner & kDead) && insertion) {
            // An insertion keeps a start or adds N to it; worked out wide.
            const int64_t start = a.start == v.start ? int64_t{v.start} : int64_t{v.start} + N;
            const int64_t end = start + (a.length == v.length ? int64_t{v.length} : int64_t{v.length} + N);
            if (end > INT_MAX) {
                out.start = static_cast<int32_t>(std::min<int64_t>(start, INT_MAX));
                out.length = 0;
            }
        }
        return out;
    };

    if (insertion) {
        bool over = false;
        for (size_t c = 0; c < m_chunks.size() && !over; ++c) over = EndOf(c) + N > INT_MAX;
        if (over) {
            // The entries the insertion would take past INT_MAX (those it
            // moves or lengthens: their end lies past P) leave with their
            // pair before the edit, as a Detach takes them, and are moved
            // with the dead ones below.
            WriteSection section(*m_header);
            for (size_t c = 0; c < m_chunks.size(); ++c) {
                if (EndOf(c) + N <= INT_MAX) continue;
                Chunk& chunk = *m_chunks[c];
                const int64_t base = BaseOf(c);
                for (unsigned i = 0; i < chunk.count; ++i) {
                    Entry& e = chunk.entries[i];
                    const uintptr_t owner = e.owner.load(std::memory_order_relaxed);
                    if (owner & kDead) continue;
                    const int64_t start = base + e.relStart.load(std::memory_order_relaxed);
                    const int64_t end = base + e.relEnd.load(std::memory_order_relaxed);
                    if (end <= P || end + N <= INT_MAX) continue;
                    m_listener.Released(owner, {static_cast<int32_t>(start), static_cast<int32_t>(end - start)});
                    e.owner.store(owner | kDead, std::memory_order_relaxed);
                    ++chunk.dead;
                    m_header->dead.fetch_add(1, std::memory_order_relaxed);
                }
            }
        }
    }

    // Chunks from k on start wholly past the edit and only shift; j..k-1
    // hold starts at or past P that the rule may move otherwise (or put out
    // of order among themselves, at P), and are read, moved and put back in
    // order; before j, a chunk is met only when an entry reaches past P.
    // The chunks do not change between here and the section: only this
    // thread changes them (a Detach marks an entry dead in place).
    const int64_t F = P + N - 1;
    size_t k = FirstChunkFrom(insertion ? P : F, true);
    // Dead entries that the insertion would take past INT_MAX stop there:
    // their chunks are read one entry at a time, whatever their place.
    if (insertion)
        for (size_t c = k; c < m_chunks.size(); ++c)
            if (EndOf(c) + N > INT_MAX) {
                k = m_chunks.size();
                break;
            }
    size_t j = FirstChunkFrom(P, false);
    if (j > 0 && LastStartOf(j - 1) >= P) --j;
    size_t metEntries = 0;
    for (size_t c = j; c < k; ++c) metEntries += m_chunks[c]->count;
    m_scratch.clear();
    m_scratch.reserve(metEntries);

    WriteSection section(*m_header);
    // The owners that left before this section and are not walked yet get
    // the edit here, where it happens.
    if (m_header->dead.load(std::memory_order_relaxed) != 0) {
        for (size_t c = 0; c < m_chunks.size(); ++c) {
            const Chunk& chunk = *m_chunks[c];
            if (chunk.dead == 0) continue;
            for (unsigned i = 0; i < chunk.count; ++i) {
                const uintptr_t owner = chunk.entries[i].owner.load(std::memory_order_relaxed);
                if (owner & kDead) m_listener.MoveDetached(owner & ~kDead, edit);
            }
        }
    }
    for (size_t c = 0; c < j; ++c) {
        if (EndOf(c) <= P) continue;
        Value values[kChunkEntries];
        const unsigned count = ReadChunk(c, values);
        for (unsigned i = 0; i < count; ++i) values[i] = moved(values[i]);
        WriteChunk(c, values, count);
    }
    if (j < k) {
        for (size_t c = j; c < k; ++c) {
            Value values[kChunkEntries];
            const unsigned count = ReadChunk(c, values);
            for (unsigned i = 0; i < count; ++i) m_scratch.push_back(moved(values[i]));
        }
        auto byStart = [](const Value& a, const Value& b) { return a.start < b.start; };
        if (!std::is_sorted(m_scratch.begin(), m_scratch.end(), byStart))
            std::stable_sort(m_scratch.begin(), m_scratch.end(), byStart);
        size_t from = 0;
        for (size_t c = j; c < k; ++c) {
            const unsigned count = m_chunks[c]->count;
            WriteChunk(c, m_scratch.data() + from, count);
            from += count;
        }
        // An edit that met many chunks (many starts at its position) does
        // not leave their copy behind: the usual edit meets one or two.
        if (m_scratch.capacity() > kKeptScratch) std::vector<Value>().swap(m_scratch);
    }
    int32_t* bases = m_header->bases.load(std::memory_order_relaxed)->values;
    const int32_t shift = static_cast<int32_t>(insertion ? N : -N);
    const size_t n = m_chunks.size();
    for (size_t c = k; c < n; ++c) bases[c] += shift;
}

void OwnPositions::Build(const std::vector<std::pair<uintptr_t, PairSpan>>& sorted)
{
    if (sorted.empty()) return;
    // Nearly full: a sorted collection is mostly read and shifted, and the
    // first entries to come split only the chunks they meet.
    constexpr unsigned kFill = kChunkEntries * 15 / 16;
    const size_t chunks = (sorted.size() + kFill - 1) / kFill;
    BaseBlock* grown = RoomFor(m_chunks.size() + chunks);
    std::vector<Chunk*> fresh;
    try {
        fresh.reserve(chunks);
        for (size_t c = 0; c < chunks; ++c) fresh.push_back(TakeChunk());
    } catch (...) {
        for (Chunk* chunk : fresh) GiveChunk(chunk);
        GiveBases(grown);
        throw;
    }
    WriteSection section(*m_header);
    PublishBases(grown);
    size_t from = 0;
    for (size_t c = 0; c < chunks; ++c) {
        InsertChunk(c, fresh[c]);
        Chunk& chunk = *fresh[c];
        const unsigned count = static_cast<unsigned>(std::min<size_t>(kFill, sorted.size() - from));
        const int32_t base = sorted[from].second.start;
        uint32_t highest = 0;
        for (unsigned i = 0; i < count; ++i) {
            const auto& [owner, span] = sorted[from + i];
            Entry& e = chunk.entries[i];
            const uint32_t relEnd = static_cast<uint32_t>(int64_t{span.start} + span.length - base);
            e.relStart.store(static_cast<uint32_t>(int64_t{span.start} - base), std::memory_order_relaxed);
            e.relEnd.store(relEnd, std::memory_order_relaxed);
            e.owner.store(owner, std::memory_order_relaxed);
            highest = std::max(highest, relEnd);
        }
        chunk.count = count;
        SetBase(c, base);
        m_relMax[c] = highest;
        m_count += count;
        from += count;
    }
}

void OwnPositions::ReserveBatch()
{
    m_scratch.clear();
    m_scratch.reserve(m_count);
}

void OwnPositions::SortRun(size_t first, size_t end) noexcept
{
    m_scratch.clear();
    for (size_t c = first; c < end; ++c) {
        const size_t from = m_scratch.size();
        m_scratch.resize(from + m_chunks[c]->count);  // room for every entry: no allocation
        ReadChunk(c, m_scratch.data() + from);
    }
    std::sort(m_scratch.begin(), m_scratch.end(), [](const Value& a, const Value& b) { return a.start < b.start; });
    size_t from = 0;
    for (size_t c = first; c < end; ++c) {
        const unsigned count = m_chunks[c]->count;
        WriteChunk(c, m_scratch.data() + from, count);
        from += count;
    }
    m_scratch.clear();
}

void OwnPositions::ApplyBatch(const EditBatch& batch, BatchListener& listener) noexcept
{
    if (m_chunks.empty()) return;
    // A reader waits for one section at most: a few chunks' worth of moves.
    constexpr size_t kSectionEntries = 16 * kChunkEntries;
    const size_t chunks = m_chunks.size();
    // The searches' hints: the chunks, the entries (dead ones too: they keep
    // their places) and the runs' bounds each come in the order of their starts.
    size_t chunkHint = 0;
    size_t entryBelow = 0;
    size_t boundHint = 0;
    // The run: chunks runFirst..c-1, moved in place, each chunk's base its
    // first entry's start; put back in order together, when they are not,
    // once the next chunk's starts all lie at or after theirs.
    size_t runFirst = 0;
    bool inRun = false;
    bool runSorted = true;
    int32_t runMax = INT32_MIN;
    auto closeRun = [&](size_t end) {
        if (!runSorted) SortRun(runFirst, end);
        inRun = false;
        runSorted = true;
        runMax = INT32_MIN;
    };
    for (size_t c = 0; c < chunks;) {
        WriteSection section(*m_header);
        for (size_t inSection = 0; c < chunks; ++c) {
            Chunk& chunk = *m_chunks[c];
            const int32_t base = BaseOf(c);
            const int64_t end = EndOf(c);
            const bool mayPass = batch.MayPassIntMax(end);
            if (inRun) {
                // Every start of this chunk ends at or after where an empty
                // pair at its base ends: the batch keeps the order of starts
                // but between a non-empty pair and an empty one at one
                // edit's position, and the empty one stays lower. Unless an
                // insertion could take a pair past INT_MAX on the way.
                const int32_t lowest = mayPass ? INT32_MIN : batch.Fast({base, 0}, boundHint).start;
                if (runMax <= lowest) {
                    closeRun(c);
                    if (inSection >= kSectionEntries) break;
                }
            }
            int32_t shift = 0;
            if (!inRun && chunk.dead == 0 && batch.ShiftOfAll(base, static_cast<int32_t>(end), chunkHint, shift)) {
                if (shift != 0) SetBase(c, base + shift);
                ++inSection;
                continue;
            }
            if (!inRun) {
                inRun = true;
                runFirst = c;
            }
            int32_t first = 0;
            int32_t highest = INT32_MIN;
            bool sorted = true;
            if (chunk.dead == 0 && !mayPass) {
                // The usual chunk: no dead entry, and no pair the batch can
                // make odd (it keeps an ordinary pair ordinary when no end
                // passes INT_MAX). Moved in place, relative to its first
                // entry's new start; owners stay where they are.
                int32_t starts[kChunkEntries];
                int32_t ends[kChunkEntries];
                for (unsigned i = 0; i < chunk.count; ++i) {
                    const Entry& e = chunk.entries[i];
                    starts[i] = static_cast<int32_t>(base + e.relStart.load(std::memory_order_relaxed));
                    ends[i] = static_cast<int32_t>(base + e.relEnd.load(std::memory_order_relaxed));
                }
                static_assert(kChunkEntries <= EditBatch::kInOrderPairs, "a chunk's entries move in one call");
                int32_t movedStarts[kChunkEntries];
                int32_t movedLengths[kChunkEntries];
                batch.MoveInOrder(starts, ends, chunk.count, movedStarts, movedLengths, entryBelow);
                const int32_t newBase = movedStarts[0];
                int32_t previous = INT32_MIN;
                uint32_t relMax = 0;
                // Whether any entry's relative values changed: the chunk's
                // copies are then stale (Place), one store where telling
                // each owner was a store into each owner's line, in no
                // order of memory when the array follows no order of text
                // (bench/editor_bench, random array order).
                bool changed = false;
                for (unsigned i = 0; i < chunk.count; ++i) {
                    Entry& e = chunk.entries[i];
                    if (movedLengths[i] == 0 && EmptiedRanges::Emptied(ends[i] - starts[i], 0))
                        listener.Emptied(e.owner.load(std::memory_order_relaxed));
                    const uint32_t relStart = static_cast<uint32_t>(movedStarts[i]) - static_cast<uint32_t>(newBase);
                    const uint32_t relEnd = relStart + static_cast<uint32_t>(movedLengths[i]);
                    const bool moved = e.relStart.load(std::memory_order_relaxed) != relStart ||
                                       e.relEnd.load(std::memory_order_relaxed) != relEnd;
                    e.relStart.store(relStart, std::memory_order_relaxed);
                    e.relEnd.store(relEnd, std::memory_order_relaxed);
                    changed |= moved;
                    relMax = std::max(relMax, relEnd);
                    sorted &= movedStarts[i] >= previous;
                    previous = movedStarts[i];
                    highest = std::max(highest, movedStarts[i]);
                }
                SetBase(c, newBase);
                m_relMax[c] = relMax;  // worked out again by SortRun when out of order
                first = newBase;
                if (changed) PlaceOf(chunk).staleCopies.store(1, std::memory_order_relaxed);
            } else {
                Value values[kChunkEntries];
                for (unsigned i = 0; i < chunk.count; ++i) {
                    const Entry& e = chunk.entries[i];
                    const PairSpan before = e.Span(base);
                    const uintptr_t owner = e.owner.load(std::memory_order_relaxed);
                    const PairValues after = batch.FastInOrder({before.start, before.length}, entryBelow);
                    const bool ordinary = Ordinary({after.start, after.length});
                    Value moved{after.start, after.length, owner};
                    if (owner & kDead) {
                        listener.MoveDetached(owner & ~kDead);
                    } else {
                        if (EmptiedRanges::Emptied(before.length, after.length)) listener.Emptied(owner);
                        if (!ordinary) {
                            m_listener.Released(owner, {after.start, after.length});
                            moved.owner |= kDead;
                            m_header->dead.fetch_add(1, std::memory_order_relaxed);
                        }
                    }
                    // A dead entry's pair no longer counts, only its place: one
                    // the batch makes odd waits at the end, empty.
                    if (!ordinary) {
                        moved.start = INT32_MAX;
                        moved.length = 0;
                    }
                    if (i > 0 && moved.start < values[i - 1].start) sorted = false;
                    highest = std::max(highest, moved.start);
                    values[i] = moved;
                }
                // In place too; the entries' order and owners stay.
                WriteChunk(c, values, chunk.count);
                first = values[0].start;
            }
            if (!sorted || first < runMax) runSorted = false;
            runMax = std::max(runMax, highest);
            inSection += chunk.count;
        }
        if (c == chunks && inRun) closeRun(chunks);
    }
    if (m_scratch.capacity() > kKeptScratch) std::vector<Value>().swap(m_scratch);
}

bool OwnPositions::TryRead(Home seen, const std::atomic<Home>& home, uintptr_t owner, PairSpan& out) noexcept
{
    const Handle handle = HandleOf(seen);
    const Place* place = PlaceById(handle >> 8);
    if (!place) return false;
    Header* header = place->header.load(std::memory_order_acquire);
    if (!header) return false;
    const uint64_t seq = header->seq.load(std::memory_order_acquire);
    if (seq & 1) return false;
    const uint32_t order = place->order.load(std::memory_order_relaxed);
    const BaseBlock* bases = header->bases.load(std::memory_order_acquire);
    if (!bases || order >= bases->capacity) return false;
    const int64_t base = __atomic_load_n(&bases->values[order], __ATOMIC_RELAXED);
    const uint32_t copy = static_cast<uint32_t>(seen >> 32);
    PairSpan span{};
    uintptr_t holder = owner;
    if (copy != kNoCopy && place->staleCopies.load(std::memory_order_relaxed) == 0) {
        span = {static_cast<int32_t>(base + (copy & 0xFFFF)), static_cast<int32_t>(copy >> 16)};
    } else {
        const Chunk* chunk = ChunkById(handle >> 8);
        if (!chunk) return false;
        const Entry& e = chunk->entries[handle & 0xFF];
        span = e.Span(base);
        holder = e.owner.load(std::memory_order_relaxed);
    }
    const Header* still = place->header.load(std::memory_order_relaxed);
    const Home now = home.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (header->seq.load(std::memory_order_relaxed) != seq) return false;
    // Checked inside the window: a quiet window proves only that these bytes
    // belong together, not that they are this owner's. The entry's owner
    // says so, or, for the copy, the owner's home word read again: only the
    // sections of the structure that holds the entry write it.
    if (holder != owner || still != header || now != seen) return false;
    out = span;
    return true;
}

bool OwnPositions::Consistent() const
{
    size_t total = 0;
    uint32_t deadTotal = 0;
    int64_t last = INT64_MIN;
    for (size_t c = 0; c < m_chunks.size(); ++c) {
        const Chunk& chunk = *m_chunks[c];
        if (chunk.count == 0 || chunk.count > kChunkEntries) return false;
        if (PlaceOf(chunk).header.load() != m_header || PlaceOf(chunk).order.load() != c) return false;
        if (chunk.entries[0].relStart.load() != 0) return false;
        uint32_t highest = 0;
        const int64_t base = BaseOf(c);
        for (unsigned i = 0; i < chunk.count; ++i) {
            const Entry& e = chunk.entries[i];
            const int64_t start = base + e.relStart.load();
            const int64_t end = base + e.relEnd.load();
            if (start < last || end < start || end > INT_MAX) return false;
            const bool dead = e.owner.load() & kDead;
            if (!dead && !Ordinary({static_cast<int32_t>(start), static_cast<int32_t>(end - start)})) return false;
            last = start;
            highest = std::max(highest, e.relEnd.load());
        }
        if (highest != m_relMax[c]) return false;
        uint32_t dead = 0;
        for (unsigned i = 0; i < chunk.count; ++i) dead += (chunk.entries[i].owner.load() & kDead) ? 1 : 0;
        if (dead != chunk.dead) return false;
        deadTotal += dead;
        total += chunk.count;
    }
    if (m_header && m_header->dead.load() != deadTotal) return false;
    return total == m_count;
}

size_t OwnPositions::Bytes() const noexcept
{
    size_t bytes = m_chunks.size() * sizeof(Chunk) + m_chunks.capacity() * sizeof(Chunk*) +
                   m_relMax.capacity() * sizeof(uint32_t) + m_scratch.capacity() * sizeof(Value);
    if (m_header) {
        if (const BaseBlock* bases = m_header->bases.load()) bytes += bases->capacity * sizeof(int32_t);
    }
    return bytes;
}
