#pragma once
// The range adjustment: how one pair of a range's positions (start S, length L)
// follows one insertion or removal of N code units at P in its text. A pure
// function, shared by both pairs, the edits and the per-range replace.

#include <cstddef>
#include <cstdint>

enum class EditKind : unsigned char { Insertion, Removal };

// Which pair of a range's positions an edit moves.
enum class RangePair : unsigned char { Text, Origin };

struct RangeEdit {
    EditKind kind;
    int32_t pos;    // P
    int32_t count;  // N
};

// A list of edits applied in order, as the walk and the position index take
// it: a view of edits the caller keeps alive.
class RangeEdits {
public:
    RangeEdits(const RangeEdit* first, size_t count) noexcept : m_first(first), m_count(count) {}

    const RangeEdit* begin() const noexcept { return m_first; }
    const RangeEdit* end() const noexcept { return m_first + m_count; }
    size_t size() const noexcept { return m_count; }
    const RangeEdit& operator[](size_t i) const noexcept { return m_first[i]; }

private:
    const RangeEdit* m_first;
    size_t m_count;
};

// The fields the rule sets, in the order they must be written. A field the
// rule leaves alone is not written.
enum class RangeWrites : unsigned char { None, Start, Length, LengthThenStart };

struct RangeAdjustment {
    int32_t start;
    int32_t length;
    RangeWrites writes;
};

namespace range_arithmetic {

// Positions are 32-bit two's complement values: sums wrap modulo 2^32, as in
// the 32-bit registers the rule is stated on, and every comparison reads the
// wrapped value as signed. Wider arithmetic would compare values that no
// position can hold. The sums run on uint32_t, where wrapping is defined.
constexpr int32_t Plus(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
constexpr int32_t Minus(int32_t a, int32_t b) noexcept
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
constexpr int32_t AtLeastZero(int32_t v) noexcept { return v < 0 ? 0 : v; }

}  // namespace range_arithmetic

constexpr RangeAdjustment AdjustRange(EditKind kind, int32_t S, int32_t L, int32_t P, int32_t N) noexcept
{
    using namespace range_arithmetic;
    const int32_t E = Minus(Plus(S, L), 1);  // last code unit; S - 1 when L is 0
    if (E < P) return {S, L, RangeWrites::None};

    if (kind == EditKind::Insertion) {
        if (S < P) return {S, Plus(L, N), RangeWrites::Length};  // inside: grows
        return {Plus(S, N), L, RangeWrites::Start};              // at or before: moves
    }

    const int32_t F = Minus(Plus(P, N), 1);  // last code unit removed
    if (S <= P) {
        const int32_t lost = F > E ? Plus(Minus(E, P), 1) : N;
        return {S, AtLeastZero(Minus(L, lost)), RangeWrites::Length};
    }
    if (F < S) return {Minus(S, N), L, RangeWrites::Start};
    // The removal reaches into the range from before it.
    return {P, AtLeastZero(Minus(L, Plus(Minus(F, S), 1))), RangeWrites::LengthThenStart};
}

inline RangeAdjustment AdjustRange(RangeEdit edit, int32_t S, int32_t L) noexcept
{
    return AdjustRange(edit.kind, S, L, edit.pos, edit.count);
}
