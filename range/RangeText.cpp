#include "range/RangeText.h"

#include <climits>
#include <cstring>
#include <utility>

#include "com/HResultError.h"

namespace {

UINT RoomOf(BSTR room) noexcept { return SysStringLen(room); }

// A string for length units, with room for half as much again where that can
// be had, else just that; raises E_OUTOFMEMORY, also past INT_MAX units,
// which no 32-bit position could address.
Bstr RoomFor(unsigned long long length)
{
    if (length > static_cast<unsigned long long>(INT_MAX)) Raise(E_OUTOFMEMORY);
    const unsigned long long ample = length + length / 2ull + 16;
    BSTR grown = ample <= INT_MAX ? SysAllocStringLen(nullptr, static_cast<UINT>(ample)) : nullptr;
    if (!grown) grown = SysAllocStringLen(nullptr, static_cast<UINT>(length));
    if (!grown) Raise(E_OUTOFMEMORY);
    return Bstr::Attach(grown);
}

}  // namespace

Bstr RangeText::Copy() const
{
    return IsNull() ? Bstr() : Bstr::FromUnits(m_room.Get(), m_length);
}

bool RangeText::Holds(const OLECHAR* units, UINT count) const noexcept
{
    return !IsNull() && count == m_length && (count == 0 || memcmp(units, m_room.Get(), count * sizeof(OLECHAR)) == 0);
}

void RangeText::Assign(const OLECHAR* units, UINT count)
{
    Adopt(Bstr::FromUnits(units, count));
}

void RangeText::Adopt(Bstr text) noexcept
{
    m_length = text.Length();
    m_room = std::move(text);
}

void RangeText::Swap(RangeText& other) noexcept
{
    std::swap(m_room, other.m_room);
    std::swap(m_length, other.m_length);
}

void RangeText::Reset() noexcept
{
    m_room.Reset();
    m_length = 0;
}

void RangeText::Splice(UINT pos, UINT removed, const OLECHAR* inserted, UINT count)
{
    const UINT tail = m_length - pos - removed;
    const unsigned long long total = static_cast<unsigned long long>(pos) + count + tail;
    if (total > static_cast<unsigned long long>(INT_MAX)) Raise(E_OUTOFMEMORY);
    const UINT length = static_cast<UINT>(total);

    if (IsNull() || length > RoomOf(m_room.Get())) {
        Bstr room = RoomFor(length);
        OLECHAR* out = room.Data();
        const OLECHAR* old = m_room.Get();
        if (pos) memcpy(out, old, pos * sizeof(OLECHAR));
        if (count) memcpy(out + pos, inserted, count * sizeof(OLECHAR));
        if (tail) memcpy(out + pos + count, old + pos + removed, tail * sizeof(OLECHAR));
        m_room = std::move(room);
    } else {
        OLECHAR* units = m_room.Data();
        if (tail && count != removed) memmove(units + pos + count, units + pos + removed, tail * sizeof(OLECHAR));
        if (count) memcpy(units + pos, inserted, count * sizeof(OLECHAR));
    }
    m_length = length;
}

void RangeText::SpliceAll(const TextEdit* edits, size_t count)
{
    long long total = m_length;
    for (size_t i = 0; i < count; ++i) total += static_cast<long long>(edits[i].count) - edits[i].removed;
    if (IsNull() || static_cast<unsigned long long>(total) > RoomOf(m_room.Get())) {
        Bstr room = RoomFor(static_cast<unsigned long long>(total));
        OLECHAR* out = room.Data();
        const OLECHAR* old = m_room.Get();
        UINT from = 0;  // the first unit of the old text not yet copied
        for (size_t i = 0; i < count; ++i) {
            const TextEdit& edit = edits[i];
            if (edit.pos > from) {
                memcpy(out, old + from, (edit.pos - from) * sizeof(OLECHAR));
                out += edit.pos - from;
            }
            if (edit.count) {
                memcpy(out, edit.inserted, edit.count * sizeof(OLECHAR));
                out += edit.count;
            }
            from = edit.pos + edit.removed;
        }
        if (m_length > from) memcpy(out, old + from, (m_length - from) * sizeof(OLECHAR));
        m_room = std::move(room);
        m_length = static_cast<UINT>(total);
        return;
    }

    // In place: measured under Wine, a new string for a text of 1,000,000
    // units costs about 3.5 ms in fresh pages, where moving the units within
    // the room costs about 1 ms. Stretch k of the old text (between edit
    // k - 1 and edit k) moves by the shift of the edits before it. Those that
    // move left (or stay) are moved first, lowest first; then those that move
    // right, highest first: either way a stretch lands only where no stretch
    // still to move lies. The inserted texts go last, into the gaps between.
    OLECHAR* units = m_room.Data();
    auto move = [&](size_t k, long long shift) {
        const UINT start = k == 0 ? 0 : edits[k - 1].pos + edits[k - 1].removed;
        const UINT end = k == count ? m_length : edits[k].pos;
        if (end > start && shift != 0) memmove(units + start + shift, units + start, (end - start) * sizeof(OLECHAR));
    };
    long long shift = 0;
    for (size_t k = 0; k <= count; ++k) {
        if (shift <= 0) move(k, shift);
        if (k < count) shift += static_cast<long long>(edits[k].count) - edits[k].removed;
    }
    for (size_t k = count + 1; k-- > 0;) {
        if (k < count) shift -= static_cast<long long>(edits[k].count) - edits[k].removed;
        if (shift > 0) move(k, shift);
    }
    // The inserted strings lie wherever the host made them: asked for a few
    // edits ahead.
    constexpr size_t kAhead = 8;
    for (size_t k = 0; k < count; ++k) {
        if (k + kAhead < count) __builtin_prefetch(edits[k + kAhead].inserted);
        if (edits[k].count) memcpy(units + edits[k].pos + shift, edits[k].inserted, edits[k].count * sizeof(OLECHAR));
        shift += static_cast<long long>(edits[k].count) - edits[k].removed;
    }
    m_length = static_cast<UINT>(total);
}

void RangeText::Reserve(UINT length)
{
    if (IsNull() || length <= RoomOf(m_room.Get())) return;
    Bstr room = RoomFor(length);
    if (m_length) memcpy(room.Data(), m_room.Get(), m_length * sizeof(OLECHAR));
    m_room = std::move(room);
}
