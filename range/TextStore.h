#pragma once
// One of a collection's two texts: unset, or a run of UTF-16 code units (any
// of them zero; none at all for the empty text, which differs from unset),
// kept so that an edit costs O(log T) plus the units it inserts plus a few
// chunks' worth of units moved, whatever the text's length T
// (docs/text-store.md has the design).
//
// The units are cut into chunks, and the chunks are the nodes of a treap in
// text order: each holds its children, a random priority and the units of its
// subtree, so that the chunk of a position is found in log steps. A chunk is
// one block on whole cache lines (com/CacheLine.h), its header and then its
// units: every edit writes the units, and a block from the heap would share
// its first and last lines with whatever the heap put beside it. A short text
// is one chunk and nothing else.
//
// Invariants:
//   - a chunk holds 1 to kMaxUnits units, and kMinUnits at least when the text
//     has more than one chunk. The one exception is the single chunk of a text
//     held flat by Reserve for a batch that must not fail half-way; it may be
//     longer, or empty, and the first edit after the batch cuts it up again;
//   - a chunk's subtree count is its length plus its children's counts, and
//     priorities do not rise from parent to child;
//   - the text never passes UnitLimit() units.
//
// Every change has everything it needs (blocks, lists) before it changes
// anything, and then makes only steps that cannot fail: a change that raises
// leaves the text as it was. The collection's lock is held for every call.

#include <windows.h>
#include <oleauto.h>

#include <cstddef>
#include <type_traits>

#include "com/Bstr.h"

// One edit of a batch: the stretch [pos, pos + removed) of the text as it
// is before the batch, replaced by inserted[0, count).
struct TextEdit {
    UINT pos;
    UINT removed;
    const OLECHAR* inserted;
    UINT count;
};

class TextStore {
public:
    // Units in a chunk: a chunk's block is at most 4 KB.
    static constexpr UINT kMaxUnits = 2032;
    static constexpr UINT kMinUnits = kMaxUnits / 4;
    // Units in a chunk that a rebuild makes: the rest of its block is room
    // for the edits of later batches, made in the block.
    static constexpr UINT kBuiltUnits = kMaxUnits - kMaxUnits / 8;

    TextStore() noexcept : m_chunks(0), m_set(false), m_flat(false) {}
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    bool IsNull() const noexcept { return !m_set; }
    UINT Length() const noexcept { return m_length; }

    // A new string holding the text, null while unset; raises E_OUTOFMEMORY. O(T).
    Bstr Copy() const;
    // A new string of units [pos, pos + count), within the text; raises E_OUTOFMEMORY.
    Bstr CopyRange(UINT pos, UINT count) const;
    // Units [pos, pos + count), within the text, into out.
    void Read(UINT pos, UINT count, OLECHAR* out) const noexcept;
    // Same length and code units as units[0, count); an unset text equals nothing.
    bool Holds(const OLECHAR* units, UINT count) const noexcept;
    // Calls visit(units, n) for the pieces of [pos, pos + count), within the
    // text, in order, each piece n > 0 units of one chunk; visit returns false
    // to stop. O(log T) plus the chunks visited.
    template <class Visit>
    void ForEachChunk(UINT pos, UINT count, Visit&& visit) const
    {
        VisitUnits(pos, count, [](void* context, const OLECHAR* units, UINT n) {
            return static_cast<bool>((*static_cast<std::remove_reference_t<Visit>*>(context))(units, n));
        }, const_cast<void*>(static_cast<const void*>(&visit)));
    }

    // The text becomes a copy of units[0, count), or of the string given (a
    // null string: unset); raises E_OUTOFMEMORY and stays as it was when
    // there is no memory.
    void Assign(const OLECHAR* units, UINT count);
    void Assign(const Bstr& text);
    void Swap(TextStore& other) noexcept;
    void Reset() noexcept;

    // Replaces the removed units from pos on (the caller keeps pos + removed
    // within the text) by inserted[0, count); an unset text becomes set. Raises
    // E_OUTOFMEMORY, with nothing changed, when there is no memory or the text
    // would pass UnitLimit() units, which no 32-bit position could address.
    void Splice(UINT pos, UINT removed, const OLECHAR* inserted, UINT count);
    // Every edit at once: the edits sorted by pos, their stretches apart and
    // within the text. Raises as Splice does, with nothing changed.
    void SpliceAll(const TextEdit* edits, size_t count);
    // Holds the text flat, in one block with room for length units, until
    // EndReserve, so that splices up to that length cannot fail; raises
    // E_OUTOFMEMORY, with nothing changed, when there is no memory. An unset
    // text stays unset: its first splice makes its storage.
    void Reserve(UINT length);
    void EndReserve() noexcept;

    // The bytes of the text's blocks.
    size_t Bytes() const noexcept;
    // The chunks, and each chunk's block, for tests of the layout: visit(block,
    // bytes, units) in text order.
    UINT Chunks() const noexcept { return static_cast<UINT>(m_chunks); }
    template <class Visit>
    void ForEachBlock(Visit&& visit) const
    {
        VisitBlocks([](void* context, const void* block, size_t bytes, UINT units) {
            (*static_cast<std::remove_reference_t<Visit>*>(context))(block, bytes, units);
        }, const_cast<void*>(static_cast<const void*>(&visit)));
    }

    // INT_MAX, or less for a test that reaches the limit without 2 GB.
    static UINT UnitLimit() noexcept;
    // Test seams: a lower limit (0 restores INT_MAX); the block allocation
    // after `allocations` more succeed fails (-1: none fails).
    static void SetUnitLimitForTests(UINT limit) noexcept;
    static void FailAllocationForTests(int allocations) noexcept;

private:
    struct Chunk;
    struct Group;
    class Filler;
    class Locator;
    class Plan;
    using UnitVisitor = bool (*)(void* context, const OLECHAR* units, UINT count);
    using BlockVisitor = void (*)(void* context, const void* block, size_t bytes, UINT units);

    void VisitUnits(UINT pos, UINT count, UnitVisitor visit, void* context) const;
    void VisitBlocks(BlockVisitor visit, void* context) const;

    Chunk* NewChunk(UINT units, bool spare);
    bool SpliceWithinChunk(UINT pos, UINT removed, const OLECHAR* inserted, UINT count);
    void Rebuild(const TextEdit* edits, size_t count, bool whole);
    void CheckLimit(const TextEdit* edits, size_t count) const;

    // Two words, as the contiguous text before it took: a collection holds
    // two texts, and its object fills whole cache lines (bench/lifecycle_bench
    // creates and releases empty collections).
    Chunk* m_root = nullptr;  // null while unset or empty
    UINT m_length = 0;
    UINT m_chunks : 30;       // fewer than INT_MAX / kMinUnits + 2
    UINT m_set : 1;
    UINT m_flat : 1;          // held flat by Reserve
};
