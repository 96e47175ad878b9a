#include "persist/StreamAdapter.h"

#include <cstring>

#include "persist/RangesStream.h"
#include "com/HResultError.h"

StreamAdapter::StreamAdapter(IStream* stream) noexcept
    : m_stream(stream), m_memory(CRangesStream::FromInterface(stream))
{
}

StreamAdapter::StreamAdapter(IStream* stream, CRangesStream* gathering) noexcept
    : m_stream(stream), m_memory(gathering), m_gathering(true)
{
}

void StreamAdapter::Flush(HRESULT failure)
{
    if (!m_gathering) return;
    if (m_memory->Size()) WriteToStream(m_memory->Bytes(), static_cast<ULONG>(m_memory->Size()), failure);
    m_memory->Empty();
    const HRESULT commitFailure = m_deferredCommit;
    m_deferredCommit = S_OK;
    if (commitFailure != S_OK && FAILED(m_stream->Commit(STGC_DEFAULT))) Raise(commitFailure);
}

void StreamAdapter::WriteToStream(const void* data, ULONG size, HRESULT failure)
{
    ULONG written = 0;
    HRESULT hr = m_stream->Write(data, size, &written);
    if (FAILED(hr) || written != size) Raise(failure);
}

ULONG StreamAdapter::ReadFromStream(void* data, ULONG size, HRESULT failure)
{
    ULONG arrived = 0;
    // A stream may report bytes it never wrote: the buffer starts zeroed, so
    // such bytes read as zeros and never as what the server's memory held.
    memset(data, 0, size);
    // A stream that claims more than it was asked for cannot be trusted with
    // what it did deliver either: the read fails as a stream error.
    if (FAILED(m_stream->Read(data, size, &arrived)) || arrived > size) Raise(failure);
    return arrived;
}

ULONGLONG StreamAdapter::Position(HRESULT failure)
{
    if (m_memory) return static_cast<ULONGLONG>(m_memory->Position());
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    if (FAILED(m_stream->Seek(zero, STREAM_SEEK_CUR, &position))) Raise(failure);
    return position.QuadPart;
}

ULONGLONG StreamAdapter::Length(HRESULT failure)
{
    ULONGLONG length = 0;
    if (!TryLength(length)) Raise(failure);
    return length;
}

bool StreamAdapter::TryLength(ULONGLONG& length) noexcept
{
    STATSTG stat{};
    if (FAILED(m_stream->Stat(&stat, STATFLAG_NONAME))) return false;
    length = stat.cbSize.QuadPart;
    return true;
}

HRESULT StreamAdapter::TrySeekFromBeginning(ULONGLONG offset) noexcept
{
    LARGE_INTEGER move;
    move.QuadPart = static_cast<LONGLONG>(offset);
    return m_stream->Seek(move, STREAM_SEEK_SET, nullptr);
}

void StreamAdapter::SeekFromBeginning(ULONGLONG offset, HRESULT failure)
{
    if (FAILED(TrySeekFromBeginning(offset))) Raise(failure);
}

void StreamAdapter::Commit(HRESULT failure)
{
    if (m_memory) {  // the memory stream's Commit does nothing
        if (m_gathering && m_deferredCommit == S_OK) m_deferredCommit = failure;
        return;
    }
    if (FAILED(m_stream->Commit(STGC_DEFAULT))) Raise(failure);
}
