#pragma once
// Whether one pair of a range's positions, [start, start + length), covers a
// position or meets a stretch of its text: the two rules of the range query.
// Pure functions; the sums are worked out in 64 bits, so nothing wraps.

#include <cstdint>

// start <= pos < start + length; an empty range covers only its start.
constexpr bool CoversPosition(int32_t start, int32_t length, int32_t pos) noexcept
{
    if (length == 0) return start == pos;
    return start <= pos && static_cast<int64_t>(pos) < static_cast<int64_t>(start) + length;
}

// Overlap with the stretch [pos, pos + count), count >= 0: each begins before
// the other ends. An empty range, or an empty stretch, meets the other when its
// position lies inside it or on one of its edges.
constexpr bool MeetsStretch(int32_t start, int32_t length, int32_t pos, int32_t count) noexcept
{
    const int64_t rangeEnd = static_cast<int64_t>(start) + length;
    const int64_t stretchEnd = static_cast<int64_t>(pos) + count;
    if (length == 0) return pos <= start && start <= stretchEnd;
    if (count == 0) return start <= pos && pos <= rangeEnd;
    return start < stretchEnd && pos < rangeEnd;
}

// One position query: RangesAt (a position) or RangesIn (a stretch, count >= 0).
struct PositionQuestion {
    int32_t pos;
    int32_t count;
    bool stretch;

    constexpr bool Matches(int32_t start, int32_t length) const noexcept
    {
        return stretch ? MeetsStretch(start, length, pos, count) : CoversPosition(start, length, pos);
    }
    // Every range of length 0 or more that matches starts at or before
    // LastStart and ends (start + length) at or after FirstEnd.
    constexpr int64_t LastStart() const noexcept { return stretch ? static_cast<int64_t>(pos) + count : pos; }
    constexpr int64_t FirstEnd() const noexcept { return pos; }
};
