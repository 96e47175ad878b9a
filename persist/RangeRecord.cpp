// The range record: the range's bag, then Start, Length, OriginStart and
// OriginLength as 32-bit integers.

#include "range/DovraRange.h"

#include <initializer_list>

#include "persist/BagRecord.h"
#include "persist/FieldCodec.h"
#include "persist/RangesStream.h"
#include "persist/RecordStream.h"

STDMETHODIMP CDovraRange::Save(IUnknown* pStream)
{
    ComPtr<IStream> stream;
    return Method(*this, [&] { stream = RequireRecordStream(pStream); }, [&] {
        StreamAdapter carrier(stream.Get());
        WriteBag(carrier, Bag(), IsServerMemoryStream(pStream));
        for (LONG position : {m_start, m_length, m_originStart, m_originLength})
            WriteInt32(carrier, static_cast<ULONG>(position), E_FAIL);
        carrier.Commit(E_FAIL);
    });
}

STDMETHODIMP CDovraRange::Load(IUnknown* pStream)
{
    ComPtr<IStream> stream;
    return Method(*this, [&] { stream = RequireRecordStream(pStream); }, [&] {
        StreamAdapter carrier(stream.Get());
        ReadBag(carrier, Bag(), IsServerMemoryStream(pStream));
        // Each position is kept as soon as it is read, even if a later one is short.
        for (LONG* position : {&m_start, &m_length, &m_originStart, &m_originLength})
            *position = static_cast<LONG>(ReadInt32(carrier, {E_UNEXPECTED, E_FAIL}));
    });
}
