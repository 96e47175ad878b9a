#include "range/DovraRange.h"

#include <cstring>

#include "server/CSLock.h"

HRESULT CDovraRange::CreateObject(ComObject<CDovraRange>** out) noexcept
{
    return ComObject<CDovraRange>::CreateObject(out);
}

STDMETHODIMP CDovraRange::get_Start(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = m_start; });
}
STDMETHODIMP CDovraRange::put_Start(LONG value)
{
    return Method(*this, [&] { m_start = value; });
}
STDMETHODIMP CDovraRange::get_Length(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = m_length; });
}
STDMETHODIMP CDovraRange::put_Length(LONG value)
{
    return Method(*this, [&] { m_length = value; });
}
STDMETHODIMP CDovraRange::get_OriginStart(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = m_originStart; });
}
STDMETHODIMP CDovraRange::put_OriginStart(LONG value)
{
    return Method(*this, [&] { m_originStart = value; });
}
STDMETHODIMP CDovraRange::get_OriginLength(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = m_originLength; });
}
STDMETHODIMP CDovraRange::put_OriginLength(LONG value)
{
    return Method(*this, [&] { m_originLength = value; });
}

CDovraRange* CDovraRange::FromInterface(IDovraRange* range) noexcept
{
    return PlainObjectOf<CDovraRange>(range);
}

void CDovraRange::Adjust(RangePair pair, std::initializer_list<RangeEdit> edits) noexcept
{
    CSLock<CDovraRange> lock(*this);
    LONG& start = pair == RangePair::Text ? m_start : m_originStart;
    LONG& length = pair == RangePair::Text ? m_length : m_originLength;
    for (const RangeEdit& edit : edits) {
        const RangeAdjustment moved = AdjustRange(edit, start, length);
        start = moved.start;
        length = moved.length;
    }
}

RangeSpan CDovraRange::Span(RangePair pair) const noexcept
{
    CSLock<CDovraRange> lock(const_cast<CDovraRange&>(*this));
    return pair == RangePair::Text ? RangeSpan{m_start, m_length} : RangeSpan{m_originStart, m_originLength};
}

const RangePairAccessors& RangePairAccessors::Of(RangePair pair) noexcept
{
    static const RangePairAccessors text{&IDovraRange::get_Start, &IDovraRange::put_Start,
                                         &IDovraRange::get_Length, &IDovraRange::put_Length};
    static const RangePairAccessors origin{&IDovraRange::get_OriginStart, &IDovraRange::put_OriginStart,
                                           &IDovraRange::get_OriginLength, &IDovraRange::put_OriginLength};
    return pair == RangePair::Text ? text : origin;
}
