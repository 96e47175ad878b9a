#include "range/RangeText.h"

#include <climits>
#include <cstring>
#include <utility>

#include "com/HResultError.h"

namespace {

UINT RoomOf(BSTR room) noexcept { return SysStringLen(room); }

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
        // Half as much again as is needed where that can be had, else just that.
        const unsigned long long ample = length + length / 2ull + 16;
        BSTR grown = ample <= INT_MAX ? SysAllocStringLen(nullptr, static_cast<UINT>(ample)) : nullptr;
        if (!grown) grown = SysAllocStringLen(nullptr, length);
        if (!grown) Raise(E_OUTOFMEMORY);
        Bstr room = Bstr::Attach(grown);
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
