#include "persist/FieldCodec.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr OLECHAR HighByte(OLECHAR unit) noexcept { return static_cast<OLECHAR>(unit & 0xFF00); }

// Encodes the compact form into a bounded batch and hands each full batch to
// the carrier. Only the server's own memory stream is written compact.
class CompactWriter {
public:
    CompactWriter(StreamAdapter& carrier, HRESULT failure) noexcept : m_carrier(carrier), m_failure(failure) {}

    void Units(const OLECHAR* units, UINT count)
    {
        OLECHAR lastFull = units[0];
        Full(lastFull);
        for (UINT i = 1; i < count; ++i) {
            OLECHAR unit = units[i];
            if ((unit & 0xFF) != 0 && HighByte(unit) == HighByte(lastFull)) {
                Byte(static_cast<BYTE>(unit));
            } else {
                Byte(0);
                Full(unit);
                lastFull = unit;
            }
        }
        Flush();
    }

private:
    void Byte(BYTE b)
    {
        if (m_used == sizeof(m_batch)) Flush();
        m_batch[m_used++] = b;
    }
    void Full(OLECHAR unit)
    {
        Byte(static_cast<BYTE>(unit));
        Byte(static_cast<BYTE>(unit >> 8));
    }
    void Flush()
    {
        if (m_used) m_carrier.Write(m_batch, m_used, m_failure);
        m_used = 0;
    }

    StreamAdapter& m_carrier;
    HRESULT m_failure;
    BYTE m_batch[16384];
    ULONG m_used = 0;
};

// Decodes the compact form. Each unit takes at least one byte, so a request
// for no more bytes than units remain never reads past the string's end: the
// carrier is left exactly where unit-by-unit reading would leave it.
class CompactReader {
public:
    CompactReader(StreamAdapter& carrier, HRESULT failure) noexcept : m_carrier(carrier), m_failure(failure) {}

    void First(OLECHAR* out)
    {
        BYTE full[2];
        Exact(full, 2);
        m_lastFull = Unit(full);
        *out = m_lastFull;
    }

    void Following(OLECHAR* out, ULONG count)
    {
        while (count > 0) {
            ULONG wanted = std::min<ULONG>(count, sizeof(m_batch));
            ULONG arrived = m_carrier.Read(m_batch, wanted, m_failure);
            ULONG i = 0;
            while (i < arrived) {
                BYTE b = m_batch[i++];
                if (b != 0) {
                    *out++ = static_cast<OLECHAR>(HighByte(m_lastFull) | b);
                } else {
                    BYTE full[2];
                    ULONG inBatch = std::min<ULONG>(arrived - i, 2);
                    memcpy(full, m_batch + i, inBatch);
                    i += inBatch;
                    if (inBatch < 2) {
                        if (arrived < wanted) Raise(m_failure);
                        Exact(full + inBatch, 2 - inBatch);
                    }
                    m_lastFull = Unit(full);
                    *out++ = m_lastFull;
                }
                --count;
            }
            if (arrived < wanted) Raise(m_failure);
        }
    }

private:
    static OLECHAR Unit(const BYTE* b) noexcept { return static_cast<OLECHAR>(b[0] | (b[1] << 8)); }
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

}  // namespace

void WriteInt16(StreamAdapter& carrier, USHORT value, HRESULT failure)
{
    BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
    carrier.Write(bytes, sizeof(bytes), failure);
}

void WriteInt32(StreamAdapter& carrier, ULONG value, HRESULT failure)
{
    BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                     static_cast<BYTE>(value >> 24)};
    carrier.Write(bytes, sizeof(bytes), failure);
}

USHORT ReadInt16(StreamAdapter& carrier, ReadFailures failures)
{
    BYTE bytes[2];
    if (carrier.Read(bytes, sizeof(bytes), failures.streamError) != sizeof(bytes)) Raise(failures.shortData);
    return static_cast<USHORT>(bytes[0] | (bytes[1] << 8));
}

ULONG ReadInt32(StreamAdapter& carrier, ReadFailures failures)
{
    BYTE bytes[4];
    if (carrier.Read(bytes, sizeof(bytes), failures.streamError) != sizeof(bytes)) Raise(failures.shortData);
    return static_cast<ULONG>(bytes[0]) | (static_cast<ULONG>(bytes[1]) << 8) |
           (static_cast<ULONG>(bytes[2]) << 16) | (static_cast<ULONG>(bytes[3]) << 24);
}

// The ANSI code page where the platform has one. Otherwise Windows-1252 stands
// in: it holds every name this format was written with on such platforms, and
// its default character '?' (the conversion's own) replaces what it lacks.
UINT NameCodePage() noexcept
{
    static const UINT page = [] {
        CPINFO info;
        return GetCPInfo(CP_ACP, &info) ? static_cast<UINT>(CP_ACP) : 1252u;
    }();
    return page;
}

void WriteNameString(StreamAdapter& carrier, const std::wstring& name)
{
    if (name.size() > INT_MAX) Raise(E_FAIL);
    std::string bytes;
    if (!name.empty()) {
        int units = static_cast<int>(name.size());
        int size = WideCharToMultiByte(NameCodePage(), 0, name.data(), units, nullptr, 0, nullptr, nullptr);
        if (size <= 0) Raise(E_FAIL);
        bytes.resize(static_cast<size_t>(size));
        if (WideCharToMultiByte(NameCodePage(), 0, name.data(), units, &bytes[0], size, nullptr, nullptr) != size)
            Raise(E_FAIL);
    }
    WriteInt32(carrier, static_cast<ULONG>(bytes.size()), E_FAIL);
    if (!bytes.empty()) carrier.Write(bytes.data(), static_cast<ULONG>(bytes.size()), E_FAIL);
}

std::wstring ReadNameString(StreamAdapter& carrier)
{
    ULONG count = ReadInt32(carrier, {E_FAIL, E_FAIL});
    // No conversion can take a name this long: refused before anything more is read.
    if (count > INT_MAX) Raise(E_FAIL);
    std::string bytes;
    ReadCountedBytes(carrier, count, {E_FAIL, E_FAIL}, E_FAIL, [&](size_t size) {
        bytes.resize(size);
        return &bytes[0];
    });
    bytes.resize(strnlen(bytes.data(), bytes.size()));
    if (bytes.empty()) return std::wstring();
    int size = static_cast<int>(bytes.size());
    int units = MultiByteToWideChar(NameCodePage(), 0, bytes.data(), size, nullptr, 0);
    if (units <= 0) Raise(E_FAIL);
    std::wstring name(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(NameCodePage(), 0, bytes.data(), size, &name[0], units) != units) Raise(E_FAIL);
    return name;
}

void WriteCountedString(StreamAdapter& carrier, BSTR text, bool compact, HRESULT failure)
{
    UINT units = BstrLength(text);
    if (units > INT_MAX) Raise(failure);
    WriteInt32(carrier, units, failure);
    if (units == 0) return;
    if (compact)
        CompactWriter(carrier, failure).Units(text, units);
    else
        carrier.Write(text, units * sizeof(OLECHAR), failure);
}

Bstr ReadCountedString(StreamAdapter& carrier, bool compact, StringFailures failures)
{
    ULONG units = ReadInt32(carrier, {failures.data, failures.data});
    if (units == 0) return Bstr::Attach(AllocateUnits(0, failures.memory));
    if (compact) return ReadCompactUnits(carrier, units, failures);
    Bstr text;
    ReadCountedBytes(carrier, ULONGLONG{units} * sizeof(OLECHAR), {failures.data, failures.data}, failures.memory,
                     [&](size_t) {
                         text = Bstr::Attach(AllocateUnits(units, failures.memory));
                         return text.Data();
                     });
    return text;
}

void CopyBlock(StreamAdapter& from, StreamAdapter& to, ULONG count)
{
    if (count == 0) return;
    ULONG bufferSize = std::min(count, kBlockCopyBuffer);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
    if (!buffer) Raise(E_OUTOFMEMORY);
    for (ULONG left = count; left > 0;) {
        ULONG chunk = std::min(left, bufferSize);
        if (from.Read(buffer.get(), chunk, E_UNEXPECTED) != chunk) Raise(E_FAIL);
        to.Write(buffer.get(), chunk, E_UNEXPECTED);
        left -= chunk;
    }
    to.Commit(E_UNEXPECTED);
}

BYTE* ArrivedBytes::Room(size_t& room)
{
    size_t offset = m_size % kArrivalChunk;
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
        size_t now = std::min<size_t>(left, kArrivalChunk);
        memcpy(to, chunk.get(), now);
        to += now;
        left -= now;
    }
}
