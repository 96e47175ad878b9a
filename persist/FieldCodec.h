#pragma once
// The fields everything saved is made of: little-endian integers, and bytes
// read under a count. The others have a file each: name strings
// (NameString.h), counted strings (CountedString.h, with the compact form in
// CompactCodec.h) and the block copy between two streams (BlockCopy.h).
//
// Counts come from the carrier and are not trusted with memory: data under a
// count is gathered in bounded chunks as it arrives, and the final buffer is
// taken only once all of it is there. A hostile count costs at most one chunk.

#include <windows.h>
#include <memory>
#include <vector>

#include "persist/StreamAdapter.h"
#include "com/HResultError.h"

// What a read raises when fewer bytes arrive than the field needs, and when
// the stream reports an error.
struct ReadFailures {
    HRESULT shortData;
    HRESULT streamError;
};

// Inline: a record is mostly such fields, each one adapter call. Every
// processor Windows runs on is little-endian, so a value's own bytes are its
// field: written whole, they reach the stream as one store, where bytes
// stored one by one and read back as a word stall the x86 build.
inline void WriteInt16(StreamAdapter& carrier, USHORT value, HRESULT failure)
{
    carrier.Write(&value, sizeof(value), failure);
}

inline void WriteInt32(StreamAdapter& carrier, ULONG value, HRESULT failure)
{
    carrier.Write(&value, sizeof(value), failure);
}

inline USHORT ReadInt16(StreamAdapter& carrier, ReadFailures failures)
{
    BYTE bytes[2];
    if (carrier.Read(bytes, sizeof(bytes), failures.streamError) != sizeof(bytes)) Raise(failures.shortData);
    return static_cast<USHORT>(bytes[0] | (bytes[1] << 8));
}

inline ULONG ReadInt32(StreamAdapter& carrier, ReadFailures failures)
{
    BYTE bytes[4];
    if (carrier.Read(bytes, sizeof(bytes), failures.streamError) != sizeof(bytes)) Raise(failures.shortData);
    return static_cast<ULONG>(bytes[0]) | (static_cast<ULONG>(bytes[1]) << 8) |
           (static_cast<ULONG>(bytes[2]) << 16) | (static_cast<ULONG>(bytes[3]) << 24);
}

// Bytes read under a count from the carrier, kept in chunks of kArrivalChunk
// so that memory follows what arrived, not what the count promised.
constexpr ULONG kArrivalChunk = 65536;

class ArrivedBytes {
public:
    explicit ArrivedBytes(HRESULT memoryFailure) noexcept : m_memoryFailure(memoryFailure) {}

    // Reads until count bytes are held; false when the stream ends first.
    bool ReadFrom(StreamAdapter& carrier, ULONGLONG count, HRESULT streamError);
    void Append(const void* data, size_t size);
    size_t Size() const noexcept { return m_size; }
    void CopyTo(void* target) const noexcept;

private:
    BYTE* Room(size_t& room);

    HRESULT m_memoryFailure;
    std::vector<std::unique_ptr<BYTE[]>> m_chunks;
    size_t m_size = 0;
};

// Reads count bytes into the buffer that place(count) returns. Up to one chunk,
// or when the server's memory stream holds them all already, the buffer is
// asked for first and filled in one request; beyond that it is asked for only
// after every byte has arrived. Raises failures.shortData when fewer bytes
// arrive, memoryFailure when the chunks cannot be had.
template <class Place>
void ReadCountedBytes(StreamAdapter& carrier, ULONGLONG count, ReadFailures failures, HRESULT memoryFailure,
                      Place&& place)
{
    if (count <= kArrivalChunk || carrier.Holds(count)) {
        void* target = place(static_cast<size_t>(count));
        if (count == 0) return;
        if (carrier.Read(target, static_cast<ULONG>(count), failures.streamError) != count)
            Raise(failures.shortData);
        return;
    }
    ArrivedBytes arrived(memoryFailure);
    if (!arrived.ReadFrom(carrier, count, failures.streamError)) Raise(failures.shortData);
    arrived.CopyTo(place(arrived.Size()));
}
