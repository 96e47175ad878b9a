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
    unsigned long long total = m_length;
    for (size_t i = 0; i < count; ++i) total = total - edits[i].removed + edits[i].count;
    Bstr room = RoomFor(total);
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
}

void RangeText::Reserve(UINT length)
{
    if (IsNull() || length <= RoomOf(m_room.Get())) return;
    Bstr room = RoomFor(length);
    if (m_length) memcpy(room.Data(), m_room.Get(), m_length * sizeof(OLECHAR));
    m_room = std::move(room);
}
