/*
 * Gathers bytes in fixed-size chunks that stay put as more are added. ReadFrom and Append get free
 * space from Room, then advance m_size, which marks where the next byte goes; CopyTo joins the
 * chunks in order.
 */
#include "persist/FieldCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

BYTE* ArrivedBytes::Room(size_t& room)
{
    size_t offset = m_size % kArrivalChunk;
    // At 65536 bytes with one chunk, 1 == 1 adds a second; if a read then brings nothing, 1 != 2
    // and that chunk is reused.
    if (offset == 0 && m_size / kArrivalChunk == m_chunks.size()) {
        std::unique_ptr<BYTE[]> chunk(new (std::nothrow) BYTE[kArrivalChunk]);
        if (!chunk) Raise(m_memoryFailure);
        try {
            m_chunks.push_back(std::move(chunk));
        } catch (const std::bad_alloc&) {
            Raise(m_memoryFailure);
        }
    }
    room = kArrivalChunk - offset;
    return m_chunks.back().get() + offset;
}

bool ArrivedBytes::ReadFrom(StreamAdapter& carrier, ULONGLONG count, HRESULT streamError)
{
    while (m_size < count) {
        size_t room;
        BYTE* target = Room(room);
        // For 70000 bytes this asks for 65536, then 4464.
        ULONG wanted = static_cast<ULONG>(std::min<ULONGLONG>(room, count - m_size));
        ULONG arrived = carrier.Read(target, wanted, streamError);
        m_size += arrived;
        if (arrived < wanted) return false;
    }
    return true;
}

void ArrivedBytes::Append(const void* data, size_t size)
{
    const BYTE* from = static_cast<const BYTE*>(data);
    while (size > 0) {
        size_t room;
        BYTE* target = Room(room);
        size_t now = std::min(room, size);
        memcpy(target, from, now);
        m_size += now;
        from += now;
        size -= now;
    }
}

void ArrivedBytes::CopyTo(void* target) const noexcept
{
    BYTE* to = static_cast<BYTE*>(target);
    size_t left = m_size;
    for (const auto& chunk : m_chunks) {
        // The last chunk may be partly filled, or hold nothing after an empty read.
        size_t now = std::min<size_t>(left, kArrivalChunk);
        memcpy(to, chunk.get(), now);
        to += now;
        left -= now;
    }
}
