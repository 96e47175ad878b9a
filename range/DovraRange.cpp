#include "range/DovraRange.h"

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
