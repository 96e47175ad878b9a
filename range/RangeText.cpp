/*
 * Keeps a text as one contiguous block of UTF-16 units with spare room, so that most edits move
 * units in place instead of allocating. Assign and Splice take a new block only when the text is
 * null or the result exceeds the room, and both get it before they change anything, so a failed
 * allocation leaves the old text whole. A null text has no block; an empty one has a block and
 * length 0.
 */
#include "range/RangeText.h"

#include <climits>
#include <cstring>
#include <utility>

#include "com/CacheLine.h"
#include "com/HResultError.h"

namespace {

// Null when the storage cannot be had; room is then left alone.
OLECHAR* TryRoom(unsigned long long units, UINT& room) noexcept
{
    if (units > INT_MAX) return nullptr;
    // In 64 bits: on x86 a size near INT_MAX units would wrap round.
    const unsigned long long bytes = WholeLines((units == 0 ? 1 : units) * sizeof(OLECHAR));
    if (bytes > static_cast<size_t>(-1) - kCacheLine) return nullptr;
    auto* storage = static_cast<OLECHAR*>(AllocateLines(static_cast<size_t>(bytes)));
    // Room counts the units gained by rounding up to whole lines, so later growth can use them.
    if (storage) room = static_cast<UINT>(bytes / sizeof(OLECHAR));
    return storage;
}

}  // namespace

RangeText::~RangeText()
{
    Reset();
}

OLECHAR* RangeText::AllocateRoom(UINT units, UINT& room)
{
    OLECHAR* storage = TryRoom(units, room);
    if (!storage) Raise(E_OUTOFMEMORY);
    return storage;
}

Bstr RangeText::Copy() const
{
    return IsNull() ? Bstr() : Bstr::FromUnits(m_units, m_length);
}

bool RangeText::Holds(const OLECHAR* units, UINT count) const noexcept
{
    // A null text does not hold even an empty string.
    return !IsNull() && count == m_length && (count == 0 || memcmp(units, m_units, count * sizeof(OLECHAR)) == 0);
}

void RangeText::Assign(const OLECHAR* units, UINT count)
{
    // A null text takes a block even for count 0, which makes it empty rather than null. The old
    // units are not carried over, as all are replaced.
    if (IsNull() || count > m_room) {
        RangeText copy;
        copy.m_units = AllocateRoom(count, copy.m_room);
        Swap(copy);
    }
    // memmove, because units may point into this text's own block.
    if (count) memmove(m_units, units, count * sizeof(OLECHAR));
    m_length = count;
}

void RangeText::Assign(const Bstr& text)
{
    if (text.IsNull())
        Reset();
    else
        Assign(text.Get(), text.Length());
}

void RangeText::Swap(RangeText& other) noexcept
{
    std::swap(m_units, other.m_units);
    std::swap(m_room, other.m_room);
    std::swap(m_length, other.m_length);
}

void RangeText::Reset() noexcept
{
    FreeLines(m_units);
    m_units = nullptr;
    m_room = 0;
    m_length = 0;
}

void RangeText::Splice(UINT pos, UINT removed, const OLECHAR* inserted, UINT count)
{
    // Needs pos + removed <= m_length; otherwise the unsigned subtraction wraps.
    const UINT tail = m_length - pos - removed;
    const unsigned long long total = static_cast<unsigned long long>(pos) + count + tail;
    if (total > static_cast<unsigned long long>(INT_MAX)) Raise(E_OUTOFMEMORY);
    const UINT length = static_cast<UINT>(total);

    if (IsNull() || length > m_room) {
        // Half as much again as is needed where that can be had, else just that.
        UINT room = 0;
        // For length 100 this asks for 166 units. The 2ull keeps the sum in 64 bits, so a huge
        // length is refused by TryRoom instead of wrapping.
        OLECHAR* grown = TryRoom(length + length / 2ull + 16, room);
        if (!grown) grown = AllocateRoom(length, room);
        const OLECHAR* old = m_units;
        if (pos) memcpy(grown, old, pos * sizeof(OLECHAR));
        if (count) memcpy(grown + pos, inserted, count * sizeof(OLECHAR));
        if (tail) memcpy(grown + pos + count, old + pos + removed, tail * sizeof(OLECHAR));
        FreeLines(m_units);
        m_units = grown;
        m_room = room;
    } else {
        // The tail moves before the insertion is written, which could otherwise overwrite it: with
        // 6 units, pos 1, removed 1 and count 3, 4 units move from 2 to 4.
        if (tail && count != removed) memmove(m_units + pos + count, m_units + pos + removed, tail * sizeof(OLECHAR));
        if (count) memcpy(m_units + pos, inserted, count * sizeof(OLECHAR));
    }
    m_length = length;
}
