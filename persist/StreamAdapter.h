#pragma once
// The thin adapter through which every saved field reaches its carrier stream.
// Each operation names the HRESULT it raises when the stream reports an error,
// because the record formats give different results for different fields.
//
// A host's stream gets each field as a call of its own, unbuffered: gathering
// fields into one write would change, for a stream that refuses a write as a
// whole or fails by call rather than by byte, which field fails and what the
// stream keeps of a failed save.

#include <windows.h>
#include <objidl.h>

#include "persist/RangesStream.h"
#include "com/HResultError.h"

class StreamAdapter {
public:
    // The caller keeps the stream alive for the adapter's lifetime.
    explicit StreamAdapter(IStream* stream) noexcept;

    IStream* Stream() const noexcept { return m_stream; }
    // The server's own memory stream when it is the carrier, else null.
    CRangesStream* Memory() const noexcept { return m_memory; }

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

    ULONGLONG Position(HRESULT failure);
    ULONGLONG Length(HRESULT failure);
    void SeekFromBeginning(ULONGLONG offset, HRESULT failure);
    // Moves to offset without raising; used to put a stream back on a way out.
    HRESULT TrySeekFromBeginning(ULONGLONG offset) noexcept;
    void Commit(HRESULT failure);

private:
    void WriteToStream(const void* data, ULONG size, HRESULT failure);
    ULONG ReadFromStream(void* data, ULONG size, HRESULT failure);

    IStream* m_stream;
    // The server's own memory stream is read and written without the
    // interface calls: the same bytes, positions and results, for a fraction
    // of the cost of one call per field.
    CRangesStream* m_memory;
};
