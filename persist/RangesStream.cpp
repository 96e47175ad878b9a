#include "persist/RangesStream.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "com/CSLock.h"
#include "com/HResultError.h"
#include "com/Module.h"
#include "com/ObjectLock.h"
#include "persist/FieldCodec.h"
#include "persist/StreamAdapter.h"

bool IsServerMemoryStream(IUnknown* object) noexcept
{
    ComPtr<IDvrRangesStreamMarker> marker;
    return SUCCEEDED(object->QueryInterface(__uuidof(IDvrRangesStreamMarker), marker.ReceiveVoid())) && marker;
}

namespace {

// Small blocks grow on the heap. Beyond this they live in reserved address
// space whose pages are committed as the capacity grows, so a large image is
// never copied from block to block (heap reallocation of large blocks copies).
constexpr LONGLONG kHeapCapacity = 64000;
#ifdef _WIN64
constexpr size_t kFirstRegion = size_t{1} << 31;  // room for any capacity a LONG can hold
#else
constexpr size_t kFirstRegion = size_t{16} << 20;
#endif

size_t PageRounded(size_t size) noexcept { return (size + 0xFFFF) & ~size_t{0xFFFF}; }

// The region of the last large stream is kept for the next one, its pages
// committed: committing and first touching fresh pages, and releasing them,
// are a large part of what writing a large image costs (Data get of large
// images in bench/persist_bench measures it). Once the module's last object
// is gone, no more than kKeptCommit of it stays committed, so a host that
// made one large image does not carry its memory for the rest of its life;
// the reservation stays, so the next large image commits again at the same
// place. A region that held more than kKeptRegionLimit is released whole.
constexpr size_t kKeptCommit = size_t{1} << 20;
constexpr size_t kKeptRegionLimit = size_t{64} << 20;

struct KeptRegion {
    BYTE* base = nullptr;
    size_t reserved = 0;
    size_t committed = 0;
};

ObjectLock g_keptLock;
KeptRegion g_kept;

void ReleaseKeptRegion()
{
    CSLock<ObjectLock> lock(g_keptLock);
    if (g_kept.base) VirtualFree(g_kept.base, 0, MEM_RELEASE);
    g_kept = KeptRegion{};
}

// Inside g_keptLock: the kept region's pages past kKeptCommit decommitted, or
// the region released when that fails.
void DecommitKeptPastLimitLocked() noexcept
{
    if (!g_kept.base || g_kept.committed <= kKeptCommit) return;
    if (VirtualFree(g_kept.base + kKeptCommit, g_kept.committed - kKeptCommit, MEM_DECOMMIT)) {
        g_kept.committed = kKeptCommit;
    } else {
        VirtualFree(g_kept.base, 0, MEM_RELEASE);
        g_kept = KeptRegion{};
    }
}

// The module's idle step.
void DecommitKeptPastLimit() noexcept
{
    CSLock<ObjectLock> lock(g_keptLock);
    DecommitKeptPastLimitLocked();
}

// The kept region if it can hold capacity bytes; it is then the caller's.
KeptRegion TakeKeptRegion(size_t capacity) noexcept
{
    CSLock<ObjectLock> lock(g_keptLock);
    if (!g_kept.base || g_kept.reserved < capacity) return KeptRegion{};
    KeptRegion taken = g_kept;
    g_kept = KeptRegion{};
    return taken;
}

// Keeps the region for the next stream, or releases it. With no object of the
// module left, nothing is coming soon: its pages are then decommitted at once.
void KeepOrRelease(BYTE* base, size_t reserved, size_t committed) noexcept
{
    {
        CSLock<ObjectLock> lock(g_keptLock);
        if (!g_kept.base && committed <= kKeptRegionLimit) {
            try {
                ServerModule& module = ServerModule::Instance();
                module.AddTermStepOnce(&ReleaseKeptRegion);
                module.AddIdleStepOnce(&DecommitKeptPastLimit);
                g_kept = KeptRegion{base, reserved, committed};
                if (module.LockCount() == 0) DecommitKeptPastLimitLocked();
                return;
            } catch (...) {
                // Not kept: released below.
            }
        }
    }
    VirtualFree(base, 0, MEM_RELEASE);
}

}  // namespace

CRangesStream::~CRangesStream() { FreeBlock(); }

void CRangesStream::FreeBlock() noexcept
{
    if (m_lent) return;
    if (m_reserved)
        KeepOrRelease(m_block, m_reserved, m_committed);
    else
        free(m_block);
}

ComPtr<CRangesStream::Object> CRangesStream::Create()
{
    Object* stream;
    RaiseIfFailed(Object::CreateObject(&stream));
    return ComPtr<Object>(stream);
}

// A new region of at least capacity bytes, the content moved into it.
bool CRangesStream::MoveToRegion(size_t capacity) noexcept
{
    const KeptRegion kept = TakeKeptRegion(capacity);
    if (kept.base) {
        if (kept.committed < capacity && !VirtualAlloc(kept.base, capacity, MEM_COMMIT, PAGE_READWRITE)) {
            KeepOrRelease(kept.base, kept.reserved, kept.committed);
            return false;
        }
        if (m_size) memcpy(kept.base, m_block, static_cast<size_t>(m_size));
        FreeBlock();
        m_block = kept.base;
        m_reserved = kept.reserved;
        m_committed = kept.committed < capacity ? capacity : kept.committed;
        return true;
    }
    size_t reserve = PageRounded(capacity);
    size_t preferred = m_reserved ? m_reserved * 2 : kFirstRegion;
    if (preferred > reserve) reserve = preferred;
    void* region = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
    if (!region) {
        reserve = PageRounded(capacity);
        region = VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS);
    }
    if (!region) return false;
    if (!VirtualAlloc(region, capacity, MEM_COMMIT, PAGE_READWRITE)) {
        VirtualFree(region, 0, MEM_RELEASE);
        return false;
    }
    if (m_size) memcpy(region, m_block, static_cast<size_t>(m_size));
    FreeBlock();
    m_block = static_cast<BYTE*>(region);
    m_reserved = reserve;
    m_committed = capacity;
    return true;
}

LONGLONG CRangesStream::GrownCapacity(LONGLONG capacity, LONGLONG needed) noexcept
{
    while (capacity <= needed) capacity = capacity == 0 ? 4000 : capacity > 64000 ? capacity + 64000 : capacity * 2;
    return capacity;
}

bool CRangesStream::Reserve(LONGLONG needed) noexcept
{
    if (m_capacity > needed) return true;
    const LONGLONG capacity = GrownCapacity(m_capacity, needed);
    if (capacity > LONG_MAX) return false;
    const size_t bytes = static_cast<size_t>(capacity);
    if (capacity <= kHeapCapacity) {
        void* grown = realloc(m_block, bytes);
        if (!grown) return false;
        m_block = static_cast<BYTE*>(grown);
    } else if (bytes <= m_reserved) {
        if (bytes > m_committed) {
            if (!VirtualAlloc(m_block, bytes, MEM_COMMIT, PAGE_READWRITE)) return false;
            m_committed = bytes;
        }
    } else if (!MoveToRegion(bytes)) {
        return false;
    }
    m_capacity = static_cast<LONG>(capacity);
    return true;
}

void CRangesStream::Fill(const BYTE* bytes, ULONGLONG count)
{
    if (m_lent) {  // the lent bytes are not the stream's to grow: start from nothing
        m_block = nullptr;
        m_lent = false;
        m_size = m_position = 0;
    }
    if (count > LONG_MAX || !Reserve(static_cast<LONGLONG>(count))) Raise(E_OUTOFMEMORY);
    if (count) memcpy(m_block, bytes, static_cast<size_t>(count));
    m_size = m_position = static_cast<LONG>(count);
}

void CRangesStream::Lend(const BYTE* bytes, ULONGLONG count)
{
    // Refused where no block of the stream's own could ever hold the bytes,
    // as writing them would be refused.
    if (count > LONG_MAX || GrownCapacity(0, static_cast<LONGLONG>(count)) > LONG_MAX) Raise(E_OUTOFMEMORY);
    FreeBlock();
    m_block = const_cast<BYTE*>(bytes);
    m_lent = true;
    m_reserved = 0;
    m_committed = 0;
    m_capacity = 0;
    m_size = m_position = static_cast<LONG>(count);
}

void CRangesStream::ReadFrom(IStream* source, ULONGLONG sizeHint, HRESULT streamError)
{
    const LONGLONG claimed = static_cast<LONGLONG>(std::min<ULONGLONG>(sizeHint, LONG_MAX));
    StreamAdapter from(source);
    for (;;) {
        LONGLONG piece;
        if (m_size < claimed) {
            // Up to the claim and one byte past it: a true claim ends on a
            // short read.
            piece = claimed - m_size + 1;
        } else {
            // Past the claim the source may still hold more (its size was
            // only a hint): the room left in the block, else its next growth.
            piece = m_capacity - 1 - m_size;
            if (piece <= 0) piece = GrownCapacity(m_capacity, m_capacity) - 1 - m_size;
        }
        piece = std::min<LONGLONG>(piece, kArrivalChunk);
        if (!Reserve(static_cast<LONGLONG>(m_size) + piece)) Raise(E_OUTOFMEMORY);
        const ULONG arrived = from.Read(m_block + m_size, static_cast<ULONG>(piece), streamError);
        m_size += static_cast<LONG>(arrived);
        if (arrived < piece) return;
    }
}

// A block of the stream's own for the lent bytes; on failure the stream is
// left lent, as it was.
bool CRangesStream::OwnLentBytes() noexcept
{
    BYTE* const lent = m_block;
    const LONG size = m_size;
    m_block = nullptr;
    m_lent = false;
    m_size = 0;
    if (!Reserve(size)) {
        m_block = lent;
        m_lent = true;
        m_size = size;
        return false;
    }
    if (size) memcpy(m_block, lent, static_cast<size_t>(size));
    m_size = size;
    return true;
}

void CRangesStream::CopyPrefix(BYTE* target, LONG count) const noexcept
{
    LONG held = count < m_size ? count : m_size;
    if (held > 0) memcpy(target, m_block, static_cast<size_t>(held));
    if (count > held) memset(target + held, 0, static_cast<size_t>(count - held));
}

CRangesStream* CRangesStream::FromInterface(IStream* stream) noexcept
{
    return PlainObjectOf<CRangesStream>(stream);
}

HRESULT CRangesStream::PutGrowing(const void* source, ULONG count) noexcept
{
    LONGLONG end = static_cast<LONGLONG>(m_position) + count;
    // A block that cannot grow takes nothing: the usual answer of a full medium.
    if (end > LONG_MAX || (m_lent && !OwnLentBytes()) || !Reserve(end)) return STG_E_MEDIUMFULL;
    // Bytes skipped by a seek past the size read back as zeros, never as stale memory.
    if (m_position > m_size) memset(m_block + m_size, 0, static_cast<size_t>(m_position - m_size));
    if (count) memcpy(m_block + m_position, source, count);
    m_position = static_cast<LONG>(end);
    if (m_position > m_size) m_size = m_position;
    return S_OK;
}

STDMETHODIMP CRangesStream::Read(void* pv, ULONG cb, ULONG* pcbRead)
{
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb && m_position < m_size) return STG_E_INVALIDPOINTER;
    ULONG count = Take(pv, cb);
    if (pcbRead) *pcbRead = count;
    return S_OK;
}

STDMETHODIMP CRangesStream::Write(const void* pv, ULONG cb, ULONG* pcbWritten)
{
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    HRESULT hr = Put(pv, cb);
    if (SUCCEEDED(hr) && pcbWritten) *pcbWritten = cb;
    return hr;
}

STDMETHODIMP CRangesStream::Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition)
{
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
    return S_OK;
}

STDMETHODIMP CRangesStream::SetSize(ULARGE_INTEGER)
{
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*)
{
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::Revert()
{
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::Stat(STATSTG*, DWORD)
{
    return E_NOTIMPL;
}

STDMETHODIMP CRangesStream::Clone(IStream**)
{
    return E_NOTIMPL;
}
