#include "range/TextStore.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <new>
#include <utility>
#include <vector>

#include "com/CacheLine.h"
#include "com/FewBytes.h"
#include "com/HResultError.h"

namespace {

std::atomic<UINT> g_unitLimit{0};      // 0: INT_MAX
std::atomic<int> g_failAllocation{-1};  // allocations left before one fails; -1: none fails

// Null when the block cannot be had (or the test seam refuses it).
void* TryBlock(size_t bytes) noexcept
{
    const int left = g_failAllocation.load(std::memory_order_relaxed);
    if (left >= 0) {
        g_failAllocation.store(left - 1, std::memory_order_relaxed);
        if (left == 0) return nullptr;
    }
    return AllocateLines(bytes);
}

// Writes a byte of every page that units[0, count) meets, in order (a write
// the compiler must keep: the units are written again after it).
void MapPages(OLECHAR* units, UINT count) noexcept
{
    constexpr size_t kPage = 4096;
    auto* bytes = reinterpret_cast<volatile unsigned char*>(units);
    const size_t size = static_cast<size_t>(count) * sizeof(OLECHAR);
    for (size_t at = 0; at < size; at += kPage - (reinterpret_cast<uintptr_t>(bytes + at) % kPage))
        bytes[at] = 0;
}

// As memmove of n units, inline, in blocks of 16 bytes. A batch made in the
// chunks' blocks moves each stretch between its edits, a few hundred units
// at most: a call to the runtime's memmove for each took more than the copy
// itself (bench/editor_bench, the batch against its floor).
void MoveUnits(OLECHAR* to, const OLECHAR* from, size_t n) noexcept
{
    constexpr size_t kBlock = sizeof(__m128i) / sizeof(OLECHAR);
    if (n < kBlock) {
        MoveFewBytes(to, from, n * sizeof(OLECHAR));
        return;
    }
    auto load = [](const OLECHAR* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto store = [](OLECHAR* at, __m128i block) { _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block); };
    // Each block is read before any store reaches it; the one block left
    // over at the far end is read first and stored last.
    if (to < from) {
        const __m128i last = load(from + n - kBlock);
        for (size_t at = 0; at + kBlock < n; at += kBlock) store(to + at, load(from + at));
        store(to + n - kBlock, last);
    } else {
        const __m128i first = load(from);
        size_t at = n;
        while (at > kBlock) {
            at -= kBlock;
            store(to + at, load(from + at));
        }
        store(to, first);
    }
}

}  // namespace

// A chunk's block: this header, then room units, of which the first length
// are text. The tree's operations are its static members.
struct TextStore::Chunk {
    Chunk* left;
    Chunk* right;
    UINT total;  // units of this subtree
    UINT length;
    UINT room;
    UINT priority;

    OLECHAR* Units() noexcept { return reinterpret_cast<OLECHAR*>(this + 1); }
    const OLECHAR* Units() const noexcept { return reinterpret_cast<const OLECHAR*>(this + 1); }
    size_t Bytes() const noexcept { return sizeof(Chunk) + room * sizeof(OLECHAR); }

    static UINT Total(const Chunk* c) noexcept { return c ? c->total : 0; }
    static void Update(Chunk* c) noexcept { c->total = c->length + Total(c->left) + Total(c->right); }

    struct Found {
        Chunk* chunk;
        UINT start;  // its first unit's position
    };
    // The chunk that holds unit pos; the last chunk for pos == the text's length.
    static Found Find(Chunk* n, UINT pos) noexcept
    {
        UINT base = 0;
        for (;;) {
            const UINT before = Total(n->left);
            if (pos < base + before) {
                n = n->left;
                continue;
            }
            const UINT end = base + before + n->length;
            if (pos < end || !n->right) return {n, base + before};
            base = end;
            n = n->right;
        }
    }

    // The link to the chunk Find(pos) finds, adding delta (modulo 2^32) to the
    // count of every chunk on the way, that one included. The way depends only
    // on counts below each step and on lengths, which it does not change.
    static Chunk** Descend(Chunk** link, UINT pos, UINT delta) noexcept
    {
        UINT base = 0;
        for (;;) {
            Chunk* n = *link;
            const UINT before = Total(n->left);
            n->total += delta;
            if (pos < base + before) {
                link = &n->left;
                continue;
            }
            const UINT end = base + before + n->length;
            if (pos < end || !n->right) return link;
            base = end;
            link = &n->right;
        }
    }

    static Chunk* Merge(Chunk* a, Chunk* b) noexcept
    {
        if (!a) return b;
        if (!b) return a;
        if (a->priority >= b->priority) {
            a->right = Merge(a->right, b);
            Update(a);
            return a;
        }
        b->left = Merge(a, b->left);
        Update(b);
        return b;
    }

    // The chunks that end at or before at (a chunk boundary), and the rest.
    static void Split(Chunk* n, UINT at, Chunk*& left, Chunk*& right) noexcept
    {
        if (!n) {
            left = right = nullptr;
            return;
        }
        const UINT before = Total(n->left);
        if (at >= before + n->length) {
            Split(n->right, at - before - n->length, n->right, right);
            left = n;
        } else {
            Split(n->left, at, left, n->left);
            right = n;
        }
        Update(n);
    }

    // Frees the subtree; returns its chunks.
    static UINT FreeAll(Chunk* n) noexcept
    {
        UINT freed = 0;
        while (n) {
            freed += FreeAll(n->left) + 1;
            Chunk* right = n->right;
            FreeLines(n);
            n = right;
        }
        return freed;
    }

    // Units [from, to) of the subtree n, whose first unit is at base.
    static bool Visit(const Chunk* n, UINT base, UINT from, UINT to, UnitVisitor visit, void* context)
    {
        while (n) {
            const UINT start = base + Total(n->left);
            if (from < start && !Visit(n->left, base, from, to, visit, context)) return false;
            if (to <= start) return true;
            const UINT end = start + n->length;
            if (from < end) {
                const UINT first = std::max(from, start);
                const UINT last = std::min(to, end);
                if (last > first && !visit(context, n->Units() + (first - start), last - first)) return false;
            }
            if (to <= end) return true;
            base = end;
            n = n->right;
        }
        return true;
    }

    // The chunks that hold units of [from, to), in order.
    static void Collect(const Chunk* n, UINT base, UINT from, UINT to, std::vector<const Chunk*>& out)
    {
        while (n) {
            const UINT start = base + Total(n->left);
            if (from < start) Collect(n->left, base, from, to, out);
            if (to <= start) return;
            const UINT end = start + n->length;
            if (from < end) out.push_back(n);
            base = end;
            n = n->right;
        }
    }

    static void VisitBlocks(const Chunk* n, BlockVisitor visit, void* context)
    {
        while (n) {
            VisitBlocks(n->left, visit, context);
            visit(context, n, n->Bytes(), n->length);
            n = n->right;
        }
    }

    static size_t Bytes(const Chunk* n) noexcept
    {
        size_t bytes = 0;
        while (n) {
            bytes += Bytes(n->left) + n->Bytes();
            n = n->right;
        }
        return bytes;
    }

    // Sets every count of the subtree from the chunks' lengths; returns its units.
    static UINT Recount(Chunk* n) noexcept
    {
        if (!n) return 0;
        n->total = n->length + Recount(n->left) + Recount(n->right);
        return n->total;
    }

    // Every chunk of the subtree, whose first unit is at base, in order.
    static void List(Chunk* n, UINT base, std::vector<Found>& out)
    {
        while (n) {
            List(n->left, base, out);
            base += Total(n->left);
            out.push_back({n, base});
            base += n->length;
            n = n->right;
        }
    }

    // Applies the edits (sorted, apart, each within this chunk, whose first
    // unit is at start) in this block, whose room holds the result: each
    // stretch between edits moves once, by what the edits before it add, and
    // each edit's units are written once, over units that have moved.
    void EditInPlace(UINT start, const TextEdit* edits, size_t count) noexcept
    {
        OLECHAR* units = Units();
        auto delta = [](const TextEdit& e) { return static_cast<long long>(e.count) - e.removed; };
        auto stretchEnd = [&](size_t i) { return i + 1 < count ? edits[i + 1].pos - start : length; };
        long long shift = 0;
        bool right = true, left = true;
        for (size_t i = 0; i < count; ++i) {
            shift += delta(edits[i]);
            right = right && shift >= 0;
            left = left && shift <= 0;
        }
        const long long total = shift;
        if (right) {
            // From the last edit back: a stretch moves up before any store
            // reaches it, and its edit's units go below it.
            for (size_t i = count; i-- > 0;) {
                const TextEdit& e = edits[i];
                const UINT from = e.pos + e.removed - start;
                if (shift) MoveUnits(units + from + shift, units + from, stretchEnd(i) - from);
                shift -= delta(e);
                MoveUnits(units + (e.pos - start) + shift, e.inserted, e.count);
            }
        } else {
            // From the first edit on. Stretches that move both ways are read
            // from a copy of the units from the first edit on.
            OLECHAR aside[kMaxUnits];
            const UINT first = edits[0].pos - start;
            if (!left) memcpy(aside, units + first, (length - first) * sizeof(OLECHAR));
            shift = 0;
            for (size_t i = 0; i < count; ++i) {
                const TextEdit& e = edits[i];
                MoveUnits(units + (e.pos - start) + shift, e.inserted, e.count);
                shift += delta(e);
                const UINT from = e.pos + e.removed - start;
                if (shift || !left)
                    MoveUnits(units + from + shift, left ? units + from : aside + (from - first), stretchEnd(i) - from);
            }
        }
        length = static_cast<UINT>(length + total);
    }
};

// The chunk of each position a plan asks for: down the tree, or, for a batch
// of many edits, along the list of every chunk in order (the positions asked
// for go forward, and back by a chunk or so), which reads each chunk once.
class TextStore::Locator {
public:
    Locator(Chunk* root, bool listed) : m_root(root)
    {
        if (listed) Chunk::List(root, 0, m_list);
    }

    // As Chunk::Find: the chunk that holds unit pos, the last one for the text's length.
    Chunk::Found Find(UINT pos) noexcept
    {
        if (m_list.empty()) return Chunk::Find(m_root, pos);
        while (m_at > 0 && m_list[m_at].start > pos) --m_at;
        while (m_at + 1 < m_list.size() && m_list[m_at].start + m_list[m_at].chunk->length <= pos) ++m_at;
        return m_list[m_at];
    }

private:
    Chunk* m_root;
    std::vector<Chunk::Found> m_list;
    size_t m_at = 0;
};

// A stretch of whole old chunks [start, end) with the edits [first, last)
// applied: in the block of its one chunk when the result fits there, or
// rebuilt into its chunks of the new list from firstChunk on.
struct TextStore::Group {
    UINT start;
    UINT end;
    size_t first;
    size_t last;
    long long deltas;  // units the edits add, less those they remove
    size_t firstChunk = 0;
    size_t chunks = 0;
    size_t firstOld = 0;      // its old chunks in the plan's list
    Chunk* inPlace = nullptr;  // its one chunk, edited in its own block

    long long Length() const noexcept { return static_cast<long long>(end) - start + deltas; }
};

// Writes a group's units into its new chunks, of equal lengths but for one
// unit, in order.
class TextStore::Filler {
public:
    Filler(Chunk* const* chunks, size_t count, UINT units) noexcept
        : m_chunks(chunks), m_base(count ? units / count : 0), m_extra(count ? units % count : 0)
    {
    }

    void Put(const OLECHAR* units, UINT count) noexcept
    {
        while (count > 0) {
            Chunk* chunk = m_chunks[m_index];
            const UINT wanted = static_cast<UINT>(m_base + (m_index < m_extra ? 1 : 0)) - chunk->length;
            if (wanted == 0) {
                ++m_index;
                continue;
            }
            const UINT now = std::min(count, wanted);
            memcpy(chunk->Units() + chunk->length, units, now * sizeof(OLECHAR));
            chunk->length += now;
            units += now;
            count -= now;
        }
    }

    static UINT PieceLength(UINT units, size_t count, size_t k) noexcept
    {
        return static_cast<UINT>(units / count + (k < units % count ? 1 : 0));
    }

private:
    Chunk* const* m_chunks;
    size_t m_index = 0;
    size_t m_base;
    size_t m_extra;
};

UINT TextStore::UnitLimit() noexcept
{
    const UINT limit = g_unitLimit.load(std::memory_order_relaxed);
    return limit ? limit : static_cast<UINT>(INT_MAX);
}

void TextStore::SetUnitLimitForTests(UINT limit) noexcept
{
    g_unitLimit.store(limit, std::memory_order_relaxed);
}

void TextStore::FailAllocationForTests(int allocations) noexcept
{
    g_failAllocation.store(allocations, std::memory_order_relaxed);
}

TextStore::~TextStore()
{
    Reset();
}

// A chunk with room for units units at least (as many more as its last line
// holds), empty, alone, with a priority of its own; raises E_OUTOFMEMORY.
TextStore::Chunk* TextStore::NewChunk(UINT units, bool spare)
{
    unsigned long long room = units;
    if (spare) room = std::min<unsigned long long>(kMaxUnits, room + room / 8 + 16);
    room = std::max<unsigned long long>(room, units);
    // In 64 bits: on x86 a size near INT_MAX units would wrap round.
    const unsigned long long bytes = WholeLines(sizeof(Chunk) + room * sizeof(OLECHAR));
    if (bytes > static_cast<size_t>(-1) - kCacheLine) Raise(E_OUTOFMEMORY);
    auto* chunk = static_cast<Chunk*>(TryBlock(static_cast<size_t>(bytes)));
    if (!chunk) Raise(E_OUTOFMEMORY);
    // The priority: the block's address, mixed (the finaliser of splitmix64),
    // which the tree's balance needs to be independent of text order only.
    uint64_t mixed = reinterpret_cast<uintptr_t>(chunk);
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
    mixed ^= mixed >> 31;
    *chunk = Chunk{nullptr, nullptr, 0, 0, static_cast<UINT>((bytes - sizeof(Chunk)) / sizeof(OLECHAR)),
                   static_cast<UINT>(mixed)};
    return chunk;
}

void TextStore::VisitUnits(UINT pos, UINT count, UnitVisitor visit, void* context) const
{
    if (count > 0 && m_root) Chunk::Visit(m_root, 0, pos, pos + count, visit, context);
}

void TextStore::VisitBlocks(BlockVisitor visit, void* context) const
{
    Chunk::VisitBlocks(m_root, visit, context);
}

size_t TextStore::Bytes() const noexcept
{
    return Chunk::Bytes(m_root);
}

Bstr TextStore::Copy() const
{
    return IsNull() ? Bstr() : CopyRange(0, m_length);
}

Bstr TextStore::CopyRange(UINT pos, UINT count) const
{
    if (count == 0 || !m_root) return Bstr::Uninitialised(0);
    // Within one chunk the string is made from its units in one call.
    const Chunk::Found first = Chunk::Find(m_root, pos);
    const UINT offset = pos - first.start;
    if (offset + count <= first.chunk->length) return Bstr::FromUnits(first.chunk->Units() + offset, count);

    // A string of many chunks is had uninitialised (SysReAllocStringLen with
    // no units leaves it so), not cleared as SysAllocStringLen makes one with
    // no units. A long string is a fresh block whose pages are mapped on their
    // first write: a byte of each page is written first, so that those
    // faults come one after another, and then the chunks are copied into
    // mapped pages. Faults met inside the chunks' copies, and a string
    // cleared first, were both visible parts of Text get of a long text
    // (bench/text_bench, against a new string filled by memcpy).
    Bstr copy = Bstr::Uninitialised(0);
    BSTR units = copy.Detach();
    if (!SysReAllocStringLen(&units, nullptr, count)) {
        SysFreeString(units);
        Raise(E_OUTOFMEMORY);
    }
    copy = Bstr::Attach(units);
    MapPages(copy.Data(), count);
    OLECHAR* out = copy.Data();
    ForEachChunk(pos, count, [&out](const OLECHAR* piece, UINT n) {
        memcpy(out, piece, n * sizeof(OLECHAR));
        out += n;
        return true;
    });
    return copy;
}

void TextStore::Read(UINT pos, UINT count, OLECHAR* out) const noexcept
{
    ForEachChunk(pos, count, [&out](const OLECHAR* units, UINT n) {
        memcpy(out, units, n * sizeof(OLECHAR));
        out += n;
        return true;
    });
}

bool TextStore::Holds(const OLECHAR* units, UINT count) const noexcept
{
    if (IsNull() || count != m_length) return false;
    bool same = true;
    ForEachChunk(0, count, [&](const OLECHAR* piece, UINT n) {
        same = memcmp(piece, units, n * sizeof(OLECHAR)) == 0;
        units += n;
        return same;
    });
    return same;
}

void TextStore::Assign(const OLECHAR* units, UINT count)
{
    if (count > UnitLimit()) Raise(E_OUTOFMEMORY);
    TextStore copy;
    if (count <= kMaxUnits) {
        // One chunk or none, made here: the small cycle's text costs its one block.
        if (count) {
            copy.m_root = copy.NewChunk(count, false);
            memcpy(copy.m_root->Units(), units, count * sizeof(OLECHAR));
            copy.m_root->length = copy.m_root->total = count;
            copy.m_chunks = 1;
        }
        copy.m_length = count;
        copy.m_set = true;
    } else {
        const TextEdit all{0, 0, units, count};
        copy.Rebuild(&all, 1, true);
    }
    Swap(copy);
}

void TextStore::Assign(const Bstr& text)
{
    if (text.IsNull())
        Reset();
    else
        Assign(text.Get(), text.Length());
}

void TextStore::Swap(TextStore& other) noexcept
{
    std::swap(m_root, other.m_root);
    std::swap(m_length, other.m_length);
    const UINT chunks = m_chunks, set = m_set, flat = m_flat;
    m_chunks = other.m_chunks;
    m_set = other.m_set;
    m_flat = other.m_flat;
    other.m_chunks = chunks;
    other.m_set = set;
    other.m_flat = flat;
}

void TextStore::Reset() noexcept
{
    Chunk::FreeAll(m_root);
    m_root = nullptr;
    m_length = 0;
    m_chunks = 0;
    m_set = false;
    m_flat = false;
}

void TextStore::Splice(UINT pos, UINT removed, const OLECHAR* inserted, UINT count)
{
    const TextEdit edit{pos, removed, inserted, count};
    CheckLimit(&edit, 1);
    if (SpliceWithinChunk(pos, removed, inserted, count)) return;
    Rebuild(&edit, 1, false);
}

// The edit when it stays within one chunk that keeps within its bounds: in
// place when it fits the chunk's room, else into a new block for the chunk.
// False, with nothing changed, when the edit needs a rebuild.
bool TextStore::SpliceWithinChunk(UINT pos, UINT removed, const OLECHAR* inserted, UINT count)
{
    if (!m_root) return false;
    const Chunk::Found found = Chunk::Find(m_root, pos);
    Chunk* chunk = found.chunk;
    const UINT offset = pos - found.start;
    if (removed > chunk->length - offset) return false;
    const UINT length = chunk->length - removed + count;
    const bool alone = chunk == m_root && !chunk->left && !chunk->right;
    if (length < kMinUnits && !alone) return false;
    if (length > kMaxUnits && !m_flat) return false;
    const UINT tail = chunk->length - offset - removed;
    const UINT delta = count - removed;  // modulo 2^32, as the counts add it

    if (length == 0 && !m_flat) {
        FreeLines(chunk);
        m_root = nullptr;
        m_chunks = 0;
        m_length = 0;
        return true;
    }
    // A chunk left with much more room than units gets a smaller block when
    // one can be had, and keeps its own otherwise.
    Chunk* fresh = nullptr;
    if (length > chunk->room) {
        if (length > kMaxUnits) return false;
        fresh = NewChunk(length, true);
    } else if (length < chunk->length && chunk->room > 2 * length + 64 && !m_flat) {
        try {
            fresh = NewChunk(length, true);
        } catch (const HResultError&) {
        }
    }

    Chunk** link = Chunk::Descend(&m_root, pos, delta);
    if (!fresh) {
        OLECHAR* units = chunk->Units();
        if (tail && count != removed)
            memmove(units + offset + count, units + offset + removed, tail * sizeof(OLECHAR));
        if (count) memcpy(units + offset, inserted, count * sizeof(OLECHAR));
        chunk->length = length;
    } else {
        OLECHAR* units = fresh->Units();
        const OLECHAR* old = chunk->Units();
        if (offset) memcpy(units, old, offset * sizeof(OLECHAR));
        if (count) memcpy(units + offset, inserted, count * sizeof(OLECHAR));
        if (tail) memcpy(units + offset + count, old + offset + removed, tail * sizeof(OLECHAR));
        fresh->left = chunk->left;
        fresh->right = chunk->right;
        fresh->total = chunk->total;
        fresh->priority = chunk->priority;
        fresh->length = length;
        *link = fresh;
        FreeLines(chunk);
    }
    m_length += delta;
    return true;
}

void TextStore::SpliceAll(const TextEdit* edits, size_t count)
{
    CheckLimit(edits, count);
    if (count == 0) {
        m_set = true;
        return;
    }
    Rebuild(edits, count, false);
}

// A change of the chunks that edits (sorted, apart, within the text) meet,
// or of the whole text: made with every new chunk had and filled, the tree
// and the chunks edited in place untouched; then committed with steps that
// cannot fail, or dropped.
class TextStore::Plan {
public:
    Plan(TextStore& store, const TextEdit* edits, size_t count, bool whole);
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    void Commit() noexcept;

private:
    void Gather(Locator& locator);
    void Fill();

    TextStore& m_store;
    const TextEdit* m_edits;
    size_t m_count;
    bool m_whole;
    bool m_listed = false;  // many edits for the chunks: found along their list, counted again once
    std::vector<Group> m_groups;
    std::vector<const Chunk*> m_old;  // each group's old chunks, read in order by the fill
    // The new chunks, freed unless committed (a constructor that raises
    // runs no destructor of its own, only its members').
    struct Fresh : std::vector<Chunk*> {
        ~Fresh()
        {
            for (Chunk* chunk : *this) FreeLines(chunk);
        }
    } m_fresh;
};

TextStore::Plan::Plan(TextStore& store, const TextEdit* edits, size_t count, bool whole)
    : m_store(store), m_edits(edits), m_count(count), m_whole(whole || !store.m_root || store.m_length == 0)
{
    try {
        // Edits as many as a quarter of the chunks meet most of them: the
        // chunks are found along their list.
        m_listed = !m_whole && count * 4 >= store.m_chunks;
        Locator locator(store.m_root, m_listed);
        Gather(locator);
        size_t chunks = 0;
        for (Group& g : m_groups) {
            const auto length = static_cast<unsigned long long>(g.Length());
            // A group of one chunk whose result fits its block and keeps within
            // the bounds is edited there: no block to have, no units to move
            // but those after each edit in its chunk.
            if (!m_whole && !store.m_flat && length > 0 && length <= kMaxUnits &&
                (length >= kMinUnits || store.m_chunks == 1)) {
                const Chunk::Found only = locator.Find(g.start);
                if (only.chunk->length == g.end - g.start && length <= only.chunk->room) {
                    g.inPlace = only.chunk;
                    continue;
                }
            }
            // Rebuilt chunks keep room for edits that a later batch makes in place.
            g.firstChunk = chunks;
            g.chunks = static_cast<size_t>((length + kBuiltUnits - 1) / kBuiltUnits);
            chunks += g.chunks;
        }
        for (Group& g : m_groups) {
            g.firstOld = m_old.size();
            if (!g.inPlace) Chunk::Collect(store.m_root, 0, g.start, g.end, m_old);
        }
        m_fresh.reserve(chunks);
        for (const Group& g : m_groups)
            for (size_t k = 0; k < g.chunks; ++k)
                m_fresh.push_back(
                    store.NewChunk(Filler::PieceLength(static_cast<UINT>(g.Length()), g.chunks, k), true));
    } catch (const std::bad_alloc&) {
        Raise(E_OUTOFMEMORY);
    }
    Fill();
}

// The groups of old chunks to rebuild. Too short a group takes a neighbouring
// chunk, so that no chunk but a text's only one is shorter than kMinUnits.
void TextStore::Plan::Gather(Locator& locator)
{
    const UINT length = m_store.m_length;
    auto isShort = [&](const Group& g) { return g.Length() < kMinUnits && !(g.start == 0 && g.end == length); };
    auto extendForward = [&](Group& g) {
        const Chunk::Found next = locator.Find(g.end);
        g.end = next.start + next.chunk->length;
    };
    if (m_whole) {
        m_groups.push_back({0, length, 0, m_count, 0});
        for (size_t i = 0; i < m_count; ++i)
            m_groups.back().deltas += static_cast<long long>(m_edits[i].count) - m_edits[i].removed;
        return;
    }
    m_groups.reserve(std::min<size_t>(m_count, m_store.m_chunks));
    for (size_t i = 0; i < m_count; ++i) {
        const TextEdit& edit = m_edits[i];
        const Chunk::Found first = locator.Find(edit.pos);
        UINT end = first.start + first.chunk->length;
        if (edit.removed > 0 && edit.pos + edit.removed > end) {
            const Chunk::Found last = locator.Find(edit.pos + edit.removed - 1);
            end = last.start + last.chunk->length;
        }
        while (!m_groups.empty() && first.start >= m_groups.back().end && isShort(m_groups.back()) &&
               m_groups.back().end < length)
            extendForward(m_groups.back());
        const long long delta = static_cast<long long>(edit.count) - edit.removed;
        if (!m_groups.empty() && first.start < m_groups.back().end) {
            Group& g = m_groups.back();
            g.end = std::max(g.end, end);
            g.last = i + 1;
            g.deltas += delta;
        } else {
            m_groups.push_back({first.start, end, i, i + 1, delta});
        }
    }
    Group& last = m_groups.back();
    while (isShort(last) && last.end < length) extendForward(last);
    if (!isShort(last)) return;
    if (m_groups.size() > 1 && m_groups[m_groups.size() - 2].end == last.start) {
        Group& before = m_groups[m_groups.size() - 2];
        before.end = last.end;
        before.last = last.last;
        before.deltas += last.deltas;
        m_groups.pop_back();
    } else {
        last.start = locator.Find(last.start - 1).start;
    }
}

void TextStore::Plan::Fill()
{
    for (const Group& g : m_groups) {
        if (g.inPlace) continue;
        Filler filler(m_fresh.data() + g.firstChunk, g.chunks, static_cast<UINT>(g.Length()));
        // A cursor over the group's old chunks: n units copied (or passed over).
        const Chunk* const* old = m_old.data() + g.firstOld;
        UINT offset = 0;
        auto take = [&](UINT n, bool copy) {
            while (n > 0) {
                const UINT left = (*old)->length - offset;
                if (left == 0) {
                    ++old;
                    offset = 0;
                    continue;
                }
                const UINT now = std::min(n, left);
                if (copy) filler.Put((*old)->Units() + offset, now);
                offset += now;
                n -= now;
            }
        };
        UINT from = g.start;
        for (size_t i = g.first; i < g.last; ++i) {
            take(m_edits[i].pos - from, true);
            filler.Put(m_edits[i].inserted, m_edits[i].count);
            take(m_edits[i].removed, false);
            from = m_edits[i].pos + m_edits[i].removed;
        }
        take(g.end - from, true);
    }
}

void TextStore::Plan::Commit() noexcept
{
    // From the highest group down, so that the lower ones' positions hold.
    // A chunk edited in its block changes the counts on its path; with many
    // such chunks, they are edited last and every count is set again once.
    long long deltas = 0;
    for (size_t k = m_groups.size(); k-- > 0;) {
        const Group& g = m_groups[k];
        deltas += g.deltas;
        if (g.inPlace) {
            if (m_listed) continue;
            Chunk::Descend(&m_store.m_root, g.start, static_cast<UINT>(g.deltas));
            g.inPlace->EditInPlace(g.start, m_edits + g.first, g.last - g.first);
            continue;
        }
        Chunk* before = nullptr;
        Chunk* replaced = m_store.m_root;  // the whole text (which may be an empty flat chunk)
        Chunk* after = nullptr;
        if (!m_whole) {
            Chunk* rest = nullptr;
            Chunk::Split(m_store.m_root, g.start, before, rest);
            Chunk::Split(rest, g.end - g.start, replaced, after);
        }
        m_store.m_chunks -= Chunk::FreeAll(replaced);
        Chunk* built = nullptr;
        for (size_t c = 0; c < g.chunks; ++c) {
            Chunk* chunk = m_fresh[g.firstChunk + c];
            chunk->total = chunk->length;
            built = Chunk::Merge(built, chunk);
        }
        m_store.m_chunks += static_cast<UINT>(g.chunks);
        m_store.m_root = Chunk::Merge(Chunk::Merge(before, built), after);
    }
    if (m_listed) {
        for (const Group& g : m_groups)
            if (g.inPlace) g.inPlace->EditInPlace(g.start, m_edits + g.first, g.last - g.first);
        Chunk::Recount(m_store.m_root);
    }
    m_fresh.clear();
    m_store.m_length = static_cast<UINT>(m_store.m_length + deltas);
    m_store.m_set = true;
    m_store.m_flat = false;
}

void TextStore::Rebuild(const TextEdit* edits, size_t count, bool whole)
{
    Plan plan(*this, edits, count, whole);
    plan.Commit();
}

void TextStore::CheckLimit(const TextEdit* edits, size_t count) const
{
    unsigned long long total = m_length;
    for (size_t i = 0; i < count; ++i) total = total - edits[i].removed + edits[i].count;
    if (total > UnitLimit()) Raise(E_OUTOFMEMORY);
}

void TextStore::Reserve(UINT length)
{
    if (IsNull()) return;
    if (m_flat && m_root && m_root->room >= length) return;
    Chunk* flat = NewChunk(std::max(length, m_length), false);
    Read(0, m_length, flat->Units());
    flat->length = flat->total = m_length;
    Chunk::FreeAll(m_root);
    m_root = flat;
    m_chunks = 1;
    m_flat = true;
}

void TextStore::EndReserve() noexcept
{
    m_flat = false;
    if (m_root && m_root->length == 0) {
        Chunk::FreeAll(m_root);
        m_root = nullptr;
        m_chunks = 0;
    }
}
