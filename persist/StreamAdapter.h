#pragma once
// The thin adapter through which every saved field reaches its carrier stream.
// Each operation names the HRESULT it raises when the stream reports an error,
// because the record formats give different results for different fields.
//
// A host's stream gets each field as a call of its own, unbuffered: gathering
// fields into one write would change, for a stream that refuses a write as a
// whole or fails by call rather than by byte, which field fails and what the
// stream keeps of a failed save.
//
// The one exception is the stream "RANGES" that a save creates in a storage:
// it is new, holds nothing but this record, and is written from its start,
// so the host's storage sees one write of the whole record instead of one
// call per field. A failure then fails the whole record, which the save
// reports as it reports any failed write.

#include <windows.h>
#include <objidl.h>

#include "persist/RangesStream.h"
#include "com/HResultError.h"

class StreamAdapter {
public:
    // The caller keeps the stream alive for the adapter's lifetime.
    explicit StreamAdapter(IStream* stream) noexcept;
    // For writing only: writes for stream gathered in the server's memory
    // stream gathering (empty), reaching stream in one write at each Flush.
    // For the stream that a save created in a storage (see above).
    StreamAdapter(IStream* stream, CRangesStream* gathering) noexcept;

    IStream* Stream() const noexcept { return m_stream; }
    // This module's own memory stream (persist/RangesStream.h) when it is
    // the carrier or gathers the writes, else null: reading or writing it
    // cannot call out of this module.
    CRangesStream* OwnMemoryStream() const noexcept { return m_memory; }

    // Hands what was gathered to the stream in one write, then makes the
    // commit that any field asked for meanwhile, with that field's failure.
    // A write that fails or falls short raises failure. Nothing to do for
    // an adapter that does not gather.
    void Flush(HRESULT failure);

    // All size bytes are written, or failure is raised.
    void Write(const void* data, ULONG size, HRESULT failure)
    {
        if (!m_memory) return WriteToStream(data, size, failure);
        if (FAILED(m_memory->Put(data, size))) Raise(failure);
    }
    // Asks for size bytes and returns how many arrived (fewer only at the end
    // of the stream); a stream error, or a report of more bytes than were
    // asked for, raises failure.
    ULONG Read(void* data, ULONG size, HRESULT failure)
    {
        return m_memory ? m_memory->Take(data, size) : ReadFromStream(data, size, failure);
    }

    // True when the carrier is the server's memory stream and count bytes are
    // unread in it: a read of them cannot fall short.
    bool Holds(ULONGLONG count) const noexcept
    {
        ULONG unread = 0;
        if (m_memory) m_memory->Unread(unread);
        return count <= unread;
    }

    ULONGLONG Position(HRESULT failure);
    ULONGLONG Length(HRESULT failure);
    // The length the stream reports, or false when it cannot tell.
    bool TryLength(ULONGLONG& length) noexcept;
    void SeekFromBeginning(ULONGLONG offset, HRESULT failure);
    // Moves to offset without raising; used to put a stream back on a way out.
    HRESULT TrySeekFromBeginning(ULONGLONG offset) noexcept;
    // Gathered writes defer it to the next Flush.
    void Commit(HRESULT failure);

private:
    void WriteToStream(const void* data, ULONG size, HRESULT failure);
    ULONG ReadFromStream(void* data, ULONG size, HRESULT failure);

    IStream* m_stream;
    // The server's own memory stream is read and written without the
    // interface calls: the same bytes, positions and results, for a fraction
    // of the cost of one call per field.
    CRangesStream* m_memory;
    bool m_gathering = false;
    HRESULT m_deferredCommit = S_OK;  // the failure of the first commit asked since the last Flush
};
