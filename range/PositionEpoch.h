#pragma once
// The module's position epoch: a count that moves whenever a range's positions
// change in a way that a collection holding the range does not see. A
// collection sees its own edit walk; it never hears of a put on a range's
// accessor, a range's own Load, or another collection's walk over a range the
// two share. Those advance the epoch, and a collection's position index that
// was read at an older epoch reads its ranges again before it answers.
//
// Beside it, how many ranges of this module stand in more than one array
// entry (in one collection or in several): while none does, no walk can move
// a range that another entry holds.

#include <atomic>
#include <cstdint>

class PositionEpoch {
public:
    static uint64_t Current() noexcept { return s_epoch.load(std::memory_order_acquire); }
    // After the change is stored: a reader that sees the new epoch sees the change.
    static void Advance() noexcept { s_epoch.fetch_add(1, std::memory_order_acq_rel); }

    static void SharedRangeAdded() noexcept { s_sharedRanges.fetch_add(1, std::memory_order_acq_rel); }
    static void SharedRangeGone() noexcept { s_sharedRanges.fetch_sub(1, std::memory_order_acq_rel); }

private:
    static inline std::atomic<uint64_t> s_epoch{1};
    static inline std::atomic<uint32_t> s_sharedRanges{0};
};
