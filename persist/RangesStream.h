#pragma once
// The server's own memory stream. It carries the Data property's record
// (saved into it, or lent or filled from the host's array for a load), gathers
// a save's writes for the stream "RANGES" of a storage, and holds a storage's
// record read whole before it is decoded. Each use lives for one call; only
// the collection and the ranges it saves or loads see it. It answers a
// private marker interface so that records written to it for Data choose the
// compact string form.

#include <windows.h>
#include <objidl.h>
#include <cstdint>
#include <cstring>

#include "com/ComObject.h"
#include "com/ComPtr.h"
#include "com/FewBytes.h"

// The memory-stream marker: the same interface table as IStream, under this
// server's private identifier. No method of its own.
struct IDvrRangesStreamMarker : public IStream {};
__CRT_UUID_DECL(IDvrRangesStreamMarker, 0x453678c5, 0xd759, 0x4f68, 0xab, 0x8b, 0xc0, 0x7d, 0x08, 0x9f, 0xd3, 0xe4)

// True when object answers the memory-stream marker (the compact flag).
bool IsServerMemoryStream(IUnknown* object) noexcept;

// memcpy for the few bytes of a record's field, inline: up to 16 bytes
// without a call out of the module.
inline void CopyFieldBytes(void* target, const void* source, size_t count) noexcept
{
    if (count > 16)
        memcpy(target, source, count);
    else
        MoveFewBytes(target, source, count);
}

class CRangesStream : public IDvrRangesStreamMarker {
public:
    using Interfaces = InterfaceMap<IDvrRangesStreamMarker, IStream>;
    using Object = ComObject<CRangesStream>;

    CRangesStream() = default;
    ~CRangesStream();
    CRangesStream(const CRangesStream&) = delete;
    CRangesStream& operator=(const CRangesStream&) = delete;

    // No lock of its own: the stream is only reached inside the lock of the
    // collection using it.

    // A new, empty stream with one reference; raises E_OUTOFMEMORY.
    static ComPtr<Object> Create();

    // The server's own stream behind an interface pointer, recognised by its
    // interface table (the object is not called); null for any other stream.
    static CRangesStream* FromInterface(IStream* stream) noexcept;

    // Read and Write as the interface does them, for callers already inside
    // this module (the stream adapter), without the interface call. Inline,
    // because the record writers make one call per field: the usual write,
    // within the capacity and not past the size, needs no growth.
    ULONG Take(void* target, ULONG count) noexcept
    {
        ULONG held = m_position >= m_size ? 0 : static_cast<ULONG>(m_size - m_position);
        // The whole request first: its size stays the caller's constant, so a
        // field's copy compiles to a move instead of a call.
        if (count <= held) {
            if (count) {
                CopyFieldBytes(target, m_block + m_position, count);
                m_position += static_cast<LONG>(count);
            }
            return count;
        }
        if (held) {
            memcpy(target, m_block + m_position, held);
            m_position += static_cast<LONG>(held);
        }
        return held;
    }
    HRESULT Put(const void* source, ULONG count) noexcept
    {
        if (m_position > m_size || static_cast<LONGLONG>(m_position) + count >= m_capacity)
            return PutGrowing(source, count);
        if (count) CopyFieldBytes(m_block + m_position, source, count);
        m_position += static_cast<LONG>(count);
        if (m_position > m_size) m_size = m_position;
        return S_OK;
    }

    // The bytes from the position to the size, read in place by decoders of
    // this module; Skip then moves the position past what they used (at most count).
    const BYTE* Unread(ULONG& count) const noexcept
    {
        count = m_position >= m_size ? 0 : static_cast<ULONG>(m_size - m_position);
        return m_block + (count ? m_position : 0);
    }
    void Skip(ULONG count) noexcept { m_position += static_cast<LONG>(count); }

    // For the Data property, inside its collection's lock.
    LONG Position() const noexcept { return m_position; }
    // The first count bytes; those past the size (skipped by a seek) are zeros.
    void CopyPrefix(BYTE* target, LONG count) const noexcept;
    // Holds count bytes from offset 0, size and position both at count, in a
    // block of the stream's own; raises E_OUTOFMEMORY.
    void Fill(const BYTE* bytes, ULONGLONG count);
    // The same without a copy, for a fresh stream: the caller's bytes are read in place
    // and must stay as they are while the stream is used (Data put holds its
    // array for the whole load). A write first copies them into a block of
    // the stream's own. Raises E_OUTOFMEMORY for more than a block can hold.
    void Lend(const BYTE* bytes, ULONGLONG count);
    // For a fresh stream: holds what source delivers from its position until
    // a read comes back short; position 0. sizeHint, the size the source
    // claims (0 when it cannot tell), only shapes the reads: up to it and one
    // byte past it in pieces of at most one arrival chunk, then into the room
    // the block already has, then as the block grows. Each piece is given
    // memory only once the one before arrived whole, so a claim alone never
    // costs more than a chunk. Raises streamError for an error of the source,
    // E_OUTOFMEMORY (also for more than a block can hold).
    void ReadFrom(IStream* source, ULONGLONG sizeHint, HRESULT streamError);
    // The bytes held, from offset 0 to the size.
    const BYTE* Bytes() const noexcept { return m_block; }
    LONG Size() const noexcept { return m_size; }
    // Empty again, size and position 0, the block kept for what comes next.
    void Empty() noexcept { m_size = m_position = 0; }

    // ISequentialStream
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override;
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
    // IStream
    STDMETHODIMP Seek(LARGE_INTEGER dlibMove, DWORD dwOrigin, ULARGE_INTEGER* plibNewPosition) override;
    STDMETHODIMP SetSize(ULARGE_INTEGER libNewSize) override;
    STDMETHODIMP CopyTo(IStream* pstm, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                        ULARGE_INTEGER* pcbWritten) override;
    STDMETHODIMP Commit(DWORD grfCommitFlags) override;
    STDMETHODIMP Revert() override;
    STDMETHODIMP LockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER libOffset, ULARGE_INTEGER cb, DWORD dwLockType) override;
    STDMETHODIMP Stat(STATSTG* pstatstg, DWORD grfStatFlag) override;
    STDMETHODIMP Clone(IStream** ppstm) override;

private:
    HRESULT PutGrowing(const void* source, ULONG count) noexcept;
    // Grows the block by the 4000 / doubling / +64000 rule until its capacity
    // exceeds needed; false when it cannot.
    bool Reserve(LONGLONG needed) noexcept;
    static LONGLONG GrownCapacity(LONGLONG capacity, LONGLONG needed) noexcept;
    bool OwnLentBytes() noexcept;
    bool MoveToRegion(size_t capacity) noexcept;
    void FreeBlock() noexcept;

    BYTE* m_block = nullptr;
    bool m_lent = false;    // m_block is the caller's (Lend), not to be freed or grown
    size_t m_reserved = 0;   // address space held for the block; 0 while it is on the heap
    size_t m_committed = 0;  // of that, the bytes with pages committed
    LONG m_capacity = 0;
    LONG m_position = 0;
    LONG m_size = 0;
};
