#include "persist/RangesStream.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "server/HResultError.h"
#include "server/ModuleState.h"

bool IsServerMemoryStream(IUnknown* object) noexcept
{
    ComPtr<IDvrRangesStreamMarker> marker;
    return SUCCEEDED(object->QueryInterface(__uuidof(IDvrRangesStreamMarker), marker.ReceiveVoid())) && marker;
}

CRangesStream::~CRangesStream() { free(m_block); }

ComPtr<CRangesStream::Object> CRangesStream::Create()
{
    Object* stream;
    RaiseIfFailed(Object::CreateObject(&stream));
    return ComPtr<Object>(stream);
}

bool CRangesStream::Reserve(LONGLONG needed) noexcept
{
    if (m_capacity > needed) return true;
    LONGLONG capacity = m_capacity;
    while (capacity <= needed) capacity = capacity == 0 ? 4000 : capacity > 64000 ? capacity + 64000 : capacity * 2;
    if (capacity > LONG_MAX) return false;
    void* grown = realloc(m_block, static_cast<size_t>(capacity));
    if (!grown) return false;
    m_block = static_cast<BYTE*>(grown);
    m_capacity = static_cast<LONG>(capacity);
    return true;
}

void CRangesStream::Fill(const BYTE* bytes, ULONGLONG count)
{
    if (count > LONG_MAX || !Reserve(static_cast<LONGLONG>(count))) Raise(E_OUTOFMEMORY);
    if (count) memcpy(m_block, bytes, static_cast<size_t>(count));
    m_size = m_position = static_cast<LONG>(count);
}

void CRangesStream::CopyPrefix(BYTE* target, LONG count) const noexcept
{
    LONG held = count < m_size ? count : m_size;
    if (held > 0) memcpy(target, m_block, static_cast<size_t>(held));
    if (count > held) memset(target + held, 0, static_cast<size_t>(count - held));
}

STDMETHODIMP CRangesStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    ModuleStateGuard state;
    if (pcbRead) *pcbRead = 0;
    ULONG count = m_position >= m_size ? 0 : static_cast<ULONG>(m_size - m_position);
    if (cb < count) count = cb;
    if (count) {
        if (!pv) return STG_E_INVALIDPOINTER;
        memcpy(pv, m_block + m_position, count);
        m_position += static_cast<LONG>(count);
    }
    if (pcbRead) *pcbRead = count;
    return S_OK;
}

STDMETHODIMP CRangesStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    ModuleStateGuard state;
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    LONGLONG end = static_cast<LONGLONG>(m_position) + cb;
    // A block that cannot grow takes nothing: the usual answer of a full medium.
    if (end > LONG_MAX || !Reserve(end)) return STG_E_MEDIUMFULL;
    // Bytes skipped by a seek past the size read back as zeros, never as stale memory.
    if (m_position > m_size) memset(m_block + m_size, 0, static_cast<size_t>(m_position - m_size));
    if (cb) memcpy(m_block + m_position, pv, cb);
    m_position = static_cast<LONG>(end);
    if (m_position > m_size) m_size = m_position;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
}

STDMETHODIMP CRangesStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
    ModuleStateGuard state;
    LONGLONG move = static_cast<LONG>(static_cast<ULONG>(dlibMove.QuadPart));
    LONGLONG position;
    switch (dwOrigin) {
    case STREAM_SEEK_SET: position = move; break;
    case STREAM_SEEK_CUR: position = m_position + move; break;
    default: return E_NOTIMPL;
    }
    // Before the beginning (or beyond what a position can hold) is refused and
    // nothing moves: a negative position would read outside the block.
    if (position < 0 || position > LONG_MAX) return STG_E_INVALIDFUNCTION;
    m_position = static_cast<LONG>(position);
    if (plibNewPosition) plibNewPosition->QuadPart = static_cast<ULONGLONG>(static_cast<LONGLONG>(m_position));
    return S_OK;
}

STDMETHODIMP CRangesStream::Commit(DWORD)
{
    ModuleStateGuard state;
    return S_OK;
}

STDMETHODIMP CRangesStream::SetSize(ULARGE_INTEGER)
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::Revert()
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::Stat(STATSTG*, DWORD)
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::Clone(IStream**)
{
    ModuleStateGuard state;
    return E_NOTIMPL;
}
