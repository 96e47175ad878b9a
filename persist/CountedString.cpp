#include "persist/CountedString.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "com/HResultError.h"
#include "persist/CompactCodec.h"
#include "persist/FieldCodec.h"
#include "persist/RangesStream.h"

namespace {

// Writes the compact form through a bounded batch, handing the carrier each
// full batch of kBatch bytes and then the rest: the writes a host's stream
// sees depend only on the encoded bytes, not on the pieces the units come in
// (the last unit written whole carries from one piece to the next).
class CompactWriter {
public:
    CompactWriter(StreamAdapter& carrier, HRESULT failure) noexcept : m_carrier(carrier), m_failure(failure) {}

    void Piece(const OLECHAR* units, UINT count)
    {
        if (count == 0) return;
        UINT i = 0;
        if (!m_started) {
            m_lastFull = units[0];
            m_used = static_cast<size_t>(EncodeCompact(units, 1, m_batch) - m_batch);
            m_started = true;
            i = 1;
        }
        while (i < count) {
            const UINT slice = std::min<UINT>(count - i, kSlice);
            m_used = static_cast<size_t>(EncodeCompactFollowing(units + i, slice, m_lastFull, m_batch + m_used) -
                                         m_batch);
            i += slice;
            while (m_used >= kBatch) {
                m_carrier.Write(m_batch, kBatch, m_failure);
                m_used -= kBatch;
                memmove(m_batch, m_batch + kBatch, m_used);
            }
        }
    }

    void Finish()
    {
        if (m_used) m_carrier.Write(m_batch, static_cast<ULONG>(m_used), m_failure);
        m_used = 0;
    }

    static constexpr ULONG kBatch = 16384;

private:
    // Units encoded between checks of the batch: below kBatch before, so at
    // most three bytes each more after.
    static constexpr UINT kSlice = 1024;

    StreamAdapter& m_carrier;
    HRESULT m_failure;
    bool m_started = false;
    OLECHAR m_lastFull = 0;
    size_t m_used = 0;
    BYTE m_batch[kBatch + CompactBound(kSlice)];
};

// A short string's whole encoding fits a small buffer, and goes to the carrier
// in the one write that the batch would make of it; the batch, its stack
// frame probed page by page, is only set up for longer strings.
constexpr UINT kShortCompactUnits = 64;
static_assert(CompactBound(kShortCompactUnits) <= CompactWriter::kBatch, "a short string is one batch");

[[gnu::noinline]] void WriteLongCompact(StreamAdapter& carrier, const OLECHAR* units, UINT count, HRESULT failure)
{
    CompactWriter writer(carrier, failure);
    writer.Piece(units, count);
    writer.Finish();
}

[[gnu::noinline]] void WriteLongCompactText(StreamAdapter& carrier, const TextStore& text, HRESULT failure)
{
    CompactWriter writer(carrier, failure);
    text.ForEachChunk(0, text.Length(), [&](const OLECHAR* units, UINT count) {
        writer.Piece(units, count);
        return true;
    });
    writer.Finish();
}

void WriteCompact(StreamAdapter& carrier, const OLECHAR* units, UINT count, HRESULT failure)
{
    if (count > kShortCompactUnits) return WriteLongCompact(carrier, units, count, failure);
    BYTE encoded[CompactBound(kShortCompactUnits)];
    const BYTE* end = EncodeCompact(units, count, encoded);
    carrier.Write(encoded, static_cast<ULONG>(end - encoded), failure);
}

// Reads the compact form from a host's stream, a batch at a time. Each unit
// takes one byte at least, so a request for no more bytes than units remain
// never reads past the string's end: the carrier is left exactly where
// reading unit by unit would leave it.
class CompactReader {
public:
    CompactReader(StreamAdapter& carrier, HRESULT failure) noexcept : m_carrier(carrier), m_failure(failure) {}

    void First(OLECHAR* out)
    {
        BYTE full[2];
        Exact(full, sizeof full);
        DecodeCompact(full, sizeof full, out, 1);
        m_lastFull = *out;
    }

    void Following(OLECHAR* out, ULONG count)
    {
        while (count > 0) {
            const ULONG wanted = std::min<ULONG>(count, sizeof(m_batch));
            const ULONG arrived = m_carrier.Read(m_batch, wanted, m_failure);
            const CompactDecoded decoded = DecodeCompactFollowing(m_batch, arrived, out, count, m_lastFull);
            out += decoded.units;
            count -= static_cast<ULONG>(decoded.units);
            if (arrived < wanted) Raise(m_failure);
            if (decoded.bytes == arrived) continue;
            // A unit written whole began in the batch's last bytes: the rest
            // of it, exactly, and the unit.
            BYTE full[3] = {0, m_batch[arrived - 1], 0};
            if (arrived - decoded.bytes == 1)
                Exact(full + 1, 2);
            else
                Exact(full + 2, 1);
            DecodeCompactFollowing(full, sizeof full, out, 1, m_lastFull);
            ++out;
            --count;
        }
    }

private:
    void Exact(BYTE* out, ULONG size)
    {
        if (m_carrier.Read(out, size, m_failure) != size) Raise(m_failure);
    }

    StreamAdapter& m_carrier;
    HRESULT m_failure;
    OLECHAR m_lastFull = 0;
    BYTE m_batch[16384];
};

BSTR AllocateUnits(ULONG units, HRESULT memoryFailure)
{
    BSTR s = SysAllocStringLen(nullptr, units);
    if (!s) Raise(memoryFailure);
    return s;
}

// Up to this many units a compact string is decoded straight into its result.
constexpr ULONG kCompactDirectUnits = kArrivalChunk / sizeof(OLECHAR);

Bstr ReadCompactUnits(StreamAdapter& carrier, ULONG units, StringFailures failures)
{
    CompactReader reader(carrier, failures.data);
    if (units <= kCompactDirectUnits) {
        Bstr text = Bstr::Attach(AllocateUnits(units, failures.memory));
        reader.First(text.Data());
        reader.Following(text.Data() + 1, units - 1);
        return text;
    }
    ArrivedBytes arrived(failures.memory);
    std::unique_ptr<OLECHAR[]> batch(new (std::nothrow) OLECHAR[kCompactDirectUnits]);
    if (!batch) Raise(failures.memory);
    reader.First(batch.get());
    arrived.Append(batch.get(), sizeof(OLECHAR));
    for (ULONG left = units - 1; left > 0;) {
        ULONG now = std::min(left, kCompactDirectUnits);
        reader.Following(batch.get(), now);
        arrived.Append(batch.get(), now * sizeof(OLECHAR));
        left -= now;
    }
    Bstr text = Bstr::Attach(AllocateUnits(units, failures.memory));
    arrived.CopyTo(text.Data());
    return text;
}

// The server's memory stream holds every byte of its image already, so a
// string that its unread bytes could hold (each unit takes one at least) is
// allocated at once and decoded in place by the same decoder, the whole image
// its batch. False, with nothing read, when that cannot be done: the reader
// of a host's stream then gives its usual result, failures included.
bool ReadCompactInPlace(CRangesStream& memory, ULONG units, HRESULT dataFailure, Bstr& text, Bstr* spare)
{
    ULONG available;
    const BYTE* bytes = memory.Unread(available);
    if (units > available) return false;
    // A spare is written over only once the bytes are known to hold the whole
    // string, so a read that fails leaves it as it was.
    const bool reuse = spare && spare->Get() && spare->Length() == units &&
                       CompactFitsIn(bytes, available, units);
    BSTR allocated = reuse ? spare->Detach() : SysAllocStringLen(nullptr, units);
    if (!allocated) return false;
    text = Bstr::Attach(allocated);
    const CompactDecoded decoded = DecodeCompact(bytes, available, allocated, units);
    if (decoded.units != units) {
        memory.Skip(available);
        Raise(dataFailure);
    }
    memory.Skip(static_cast<ULONG>(decoded.bytes));
    return true;
}

}  // namespace

void WriteCountedString(StreamAdapter& carrier, BSTR text, bool compact, HRESULT failure)
{
    WriteCountedUnits(carrier, text, BstrLength(text), compact, failure);
}

void WriteCountedUnits(StreamAdapter& carrier, const OLECHAR* text, UINT units, bool compact, HRESULT failure)
{
    if (units > INT_MAX) Raise(failure);
    WriteInt32(carrier, units, failure);
    if (units == 0) return;
    if (compact)
        WriteCompact(carrier, text, units, failure);
    else
        carrier.Write(text, units * sizeof(OLECHAR), failure);
}

void WriteCountedText(StreamAdapter& carrier, const TextStore& text, bool compact, HRESULT failure)
{
    const UINT units = text.Length();
    if (units > INT_MAX) Raise(failure);
    WriteInt32(carrier, units, failure);
    if (units == 0) return;
    if (!compact) {
        text.ForEachChunk(0, units, [&](const OLECHAR* piece, UINT count) {
            carrier.Write(piece, count * sizeof(OLECHAR), failure);
            return true;
        });
    } else if (units <= kShortCompactUnits) {
        OLECHAR flat[kShortCompactUnits];
        text.Read(0, units, flat);
        WriteCompact(carrier, flat, units, failure);
    } else {
        WriteLongCompactText(carrier, text, failure);
    }
}

Bstr ReadCountedString(StreamAdapter& carrier, bool compact, StringFailures failures, Bstr* spare)
{
    ULONG units = ReadInt32(carrier, {failures.data, failures.data});
    if (units == 0) return Bstr::Attach(AllocateUnits(0, failures.memory));
    if (compact) {
        // The one place the memory stream's path is chosen.
        Bstr text;
        if (CRangesStream* memory = carrier.OwnMemoryStream())
            if (ReadCompactInPlace(*memory, units, failures.data, text, spare)) return text;
        return ReadCompactUnits(carrier, units, failures);
    }
    Bstr text;
    ReadCountedBytes(carrier, ULONGLONG{units} * sizeof(OLECHAR), {failures.data, failures.data}, failures.memory,
                     [&](size_t) {
                         text = Bstr::Attach(AllocateUnits(units, failures.memory));
                         return text.Data();
                     });
    return text;
}
