#pragma once
// What the module counts about ranges' positions, for the collections'
// position indexes (range/PositionIndex.h). Three module-wide counts:
//
// - The position epoch: moves whenever a range's positions change in a way
//   that a collection holding the range does not see. A collection sees its
//   own edit walk; it never hears of a put on a range's accessor, a range's
//   own Load, or another collection's walk over a range the two share. Those
//   advance the epoch, and an index that was read at an older epoch reads its
//   ranges again before it answers.
// - The live indexes: how many indexes exist. While there are none, no
//   change needs to be told at all.
// - The sharings: how many times a range came to stand in a second array
//   entry, which a walk checks to learn that a range it moved by a plain
//   store may be indexed elsewhere.

#include <atomic>
#include <cstdint>

class PositionChanges {
public:
    static uint64_t Epoch() noexcept { return s_epoch.load(std::memory_order_seq_cst); }
    // After the change is stored: a reader that sees the new epoch sees the change.
    static void Advance() noexcept { s_epoch.fetch_add(1, std::memory_order_seq_cst); }

    // While no collection of the module holds an index, no change needs to
    // be told: an index made later reads the ranges as they are then. A put
    // reads this after it stores its pair, an index is counted before it
    // reads any, so one of the two sees the other. It keeps the many puts of
    // hosts that never query off the epoch's shared word.
    static bool IndexesLive() noexcept { return s_liveIndexes.load(std::memory_order_seq_cst) != 0; }
    static void IndexMade() noexcept { s_liveIndexes.fetch_add(1, std::memory_order_seq_cst); }
    static void IndexGone() noexcept { s_liveIndexes.fetch_sub(1, std::memory_order_seq_cst); }

    // Moves each time a range comes to stand in a second entry. A walk reads
    // it before and after (WalkStart, WalkMissedSharing): a range that became
    // shared while the walk moved it by a plain store may have been indexed
    // by its new collection before the store, and the walk then advances
    // the epoch.
    static void RangeShared() noexcept { s_sharings.fetch_add(1, std::memory_order_seq_cst); }
    static uint64_t WalkStart() noexcept { return s_sharings.load(std::memory_order_seq_cst); }
    static bool WalkMissedSharing(uint64_t atStart) noexcept
    {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        return s_sharings.load(std::memory_order_seq_cst) != atStart;
    }

private:
    static inline std::atomic<uint64_t> s_epoch{1};
    static inline std::atomic<uint64_t> s_sharings{0};
    static inline std::atomic<uint32_t> s_liveIndexes{0};
};
