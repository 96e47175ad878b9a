#include "persist/FieldCodec.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr OLECHAR HighByte(OLECHAR unit) noexcept { return static_cast<OLECHAR>(unit & 0xFF00); }

constexpr OLECHAR FullUnit(const BYTE* b) noexcept { return static_cast<OLECHAR>(b[0] | (b[1] << 8)); }

// The one-byte runs of the compact form, where the work is: units that share
// the high byte of the last full unit and have a non-zero low byte, and the
// bytes that stand for them. Each function takes the longest whole blocks of
// such units it finds at the start (eight or sixteen with SSE2, four or
// eight otherwise) and returns how many units it took; the unit-by-unit code
// around it does the rest, so both give the same bytes.
//
// Each is called only where a whole block remains: a short string, most of
// them, is then coded without setting up the vector constants for each unit
// (measured under Wine, x86, Data put of 100,000 ranges with a 9-unit string
// each: a quarter of the put went into those set-ups).
#if defined(__SSE2__)
constexpr size_t kEncodeBlock = 8, kDecodeBlock = 16;

size_t EncodeRun(const OLECHAR* units, size_t count, OLECHAR high, BYTE* out) noexcept
{
    const __m128i highMask = _mm_set1_epi16(static_cast<short>(0xFF00));
    const __m128i lowMask = _mm_set1_epi16(0x00FF);
    const __m128i highs = _mm_set1_epi16(static_cast<short>(high));
    size_t done = 0;
    for (; count - done >= 8; done += 8) {
        const __m128i eight = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + done));
        const __m128i lows = _mm_and_si128(eight, lowMask);
        const __m128i sameHigh = _mm_cmpeq_epi16(_mm_and_si128(eight, highMask), highs);
        const __m128i zeroLow = _mm_cmpeq_epi16(lows, _mm_setzero_si128());
        if (_mm_movemask_epi8(_mm_andnot_si128(zeroLow, sameHigh)) != 0xFFFF) break;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(lows, lows));
    }
    return done;
}

size_t DecodeRun(const BYTE* bytes, size_t size, OLECHAR high, OLECHAR* out, size_t count) noexcept
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i highs = _mm_set1_epi16(static_cast<short>(high));
    size_t done = 0;
    for (; count - done >= 16 && size - done >= 16; done += 16) {
        const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + done));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, zero))) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done),
                         _mm_or_si128(_mm_unpacklo_epi8(sixteen, zero), highs));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 8),
                         _mm_or_si128(_mm_unpackhi_epi8(sixteen, zero), highs));
    }
    return done;
}
#else
constexpr size_t kEncodeBlock = 4, kDecodeBlock = 8;

size_t EncodeRun(const OLECHAR* units, size_t count, OLECHAR high, BYTE* out) noexcept
{
    const uint64_t highs = 0x0001000100010001ull * high;
    size_t done = 0;
    for (; count - done >= 4; done += 4) {
        uint64_t four;
        memcpy(&four, units + done, sizeof four);
        const uint64_t lows = four & 0x00FF00FF00FF00FFull;
        // Same high byte in all four, and no low byte 0 (each low byte plus 0xFF carries).
        if ((four & 0xFF00FF00FF00FF00ull) != highs ||
            ((lows + 0x00FF00FF00FF00FFull) & 0x0100010001000100ull) != 0x0100010001000100ull)
            break;
        const uint64_t pairs = lows | (lows >> 8);
        const uint32_t packed = static_cast<uint32_t>((pairs & 0xFFFF) | ((pairs >> 16) & 0xFFFF0000));
        memcpy(out + done, &packed, sizeof packed);
    }
    return done;
}

size_t DecodeRun(const BYTE* bytes, size_t size, OLECHAR high, OLECHAR* out, size_t count) noexcept
{
    size_t done = 0;
    for (; count - done >= 8 && size - done >= 8; done += 8) {
        uint64_t eight;
        memcpy(&eight, bytes + done, sizeof eight);
        if ((eight - 0x0101010101010101ull) & ~eight & 0x8080808080808080ull) break;  // a zero byte
        for (int j = 0; j < 8; ++j) out[done + j] = static_cast<OLECHAR>(high | bytes[done + j]);
    }
    return done;
}
#endif

// Encodes units after the first in the compact form into out, which has room
// for three bytes per unit, and returns the end of what it wrote.
BYTE* EncodeCompact(const OLECHAR* units, size_t count, OLECHAR& lastFull, BYTE* out) noexcept
{
    size_t i = 0;
    while (i < count) {
        const OLECHAR high = HighByte(lastFull);
        const size_t run = count - i >= kEncodeBlock ? EncodeRun(units + i, count - i, high, out) : 0;
        i += run;
        out += run;
        if (i == count) break;
        const OLECHAR unit = units[i++];
        if ((unit & 0xFF) != 0 && HighByte(unit) == high) {
            *out++ = static_cast<BYTE>(unit);
        } else {
            *out++ = 0;
            *out++ = static_cast<BYTE>(unit);
            *out++ = static_cast<BYTE>(unit >> 8);
            lastFull = unit;
        }
    }
    return out;
}

// Decodes units after the first from bytes[0, size) into out; false when the
// bytes end before count units are complete. used receives the bytes taken
// (all of them on failure).
bool DecodeCompact(const BYTE* bytes, size_t size, OLECHAR* out, size_t count, OLECHAR& lastFull,
                   size_t& used) noexcept
{
    size_t at = 0, done = 0;
    while (done < count) {
        const OLECHAR high = HighByte(lastFull);
        const size_t run = count - done >= kDecodeBlock && size - at >= kDecodeBlock
                               ? DecodeRun(bytes + at, size - at, high, out + done, count - done)
                               : 0;
        at += run;
        done += run;
        if (done == count || at == size) break;
        const BYTE b = bytes[at++];
        if (b != 0) {
            out[done++] = static_cast<OLECHAR>(high | b);
            continue;
        }
        if (size - at < 2) break;
        lastFull = FullUnit(bytes + at);
        at += 2;
        out[done++] = lastFull;
    }
    used = done == count ? at : size;
    return done == count;
}

// Writes the compact form through a bounded batch, handing the carrier each
// full batch of kBatch bytes and then the rest: the writes a host's stream
// sees depend only on the encoded bytes.
class CompactWriter {
public:
    CompactWriter(StreamAdapter& carrier, HRESULT failure) noexcept : m_carrier(carrier), m_failure(failure) {}

    void Units(const OLECHAR* units, UINT count)
    {
        OLECHAR lastFull = units[0];
        m_batch[0] = static_cast<BYTE>(lastFull);
        m_batch[1] = static_cast<BYTE>(lastFull >> 8);
        size_t used = 2;
        for (UINT i = 1; i < count;) {
            const UINT slice = std::min<UINT>(count - i, kSlice);
            used = static_cast<size_t>(EncodeCompact(units + i, slice, lastFull, m_batch + used) - m_batch);
            i += slice;
            while (used >= kBatch) {
                m_carrier.Write(m_batch, kBatch, m_failure);
                used -= kBatch;
                memmove(m_batch, m_batch + kBatch, used);
            }
        }
        if (used) m_carrier.Write(m_batch, static_cast<ULONG>(used), m_failure);
    }

    static constexpr ULONG kBatch = 16384;

private:
    // Units encoded between checks of the batch: below kBatch before, so at
    // most three bytes each more after.
    static constexpr UINT kSlice = 1024;

    StreamAdapter& m_carrier;
    HRESULT m_failure;
    BYTE m_batch[kBatch + 3 * kSlice];
};

// A short string's whole encoding fits a small buffer, and goes to the carrier
// in the one write that the batch would make of it; the batch, its stack
// frame probed page by page, is only set up for longer strings.
constexpr UINT kShortCompactUnits = 64;
static_assert(3 * kShortCompactUnits <= CompactWriter::kBatch, "a short string is one batch");

[[gnu::noinline]] void WriteLongCompact(StreamAdapter& carrier, const OLECHAR* units, UINT count, HRESULT failure)
{
    CompactWriter(carrier, failure).Units(units, count);
}

void WriteCompact(StreamAdapter& carrier, const OLECHAR* units, UINT count, HRESULT failure)
{
    if (count > kShortCompactUnits) return WriteLongCompact(carrier, units, count, failure);
    BYTE encoded[3 * kShortCompactUnits];
    OLECHAR lastFull = units[0];
    encoded[0] = static_cast<BYTE>(lastFull);
    encoded[1] = static_cast<BYTE>(lastFull >> 8);
    const BYTE* end = EncodeCompact(units + 1, count - 1, lastFull, encoded + 2);
    carrier.Write(encoded, static_cast<ULONG>(end - encoded), failure);
}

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
        m_lastFull = FullUnit(full);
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
                    m_lastFull = FullUnit(full);
                    *out++ = m_lastFull;
                }
                --count;
            }
            if (arrived < wanted) Raise(m_failure);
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

// Whether bytes[0, size) hold the compact form of units units whole, as
// DecodeCompact would find: one byte per unit, three for the first unit and
// for each unit behind a zero byte. Only the zero bytes are looked for.
bool CompactFitsIn(const BYTE* bytes, size_t size, size_t units) noexcept
{
    if (size < 2) return false;
    size_t at = 2, done = 1;
    while (done < units) {
        const size_t window = std::min(size - at, units - done);
        const void* zero = memchr(bytes + at, 0, window);
        if (!zero) return window == units - done;
        const size_t plain = static_cast<size_t>(static_cast<const BYTE*>(zero) - (bytes + at));
        if (size - at - plain < 3) return false;
        at += plain + 3;
        done += plain + 1;
    }
    return true;
}

// The server's memory stream holds every byte of its image already, so a
// string that its unread bytes could hold (each unit takes one at least) is
// allocated at once and decoded in place, with no batch or chunks between.
// False, with nothing read, when that cannot be done: the general reader then
// gives its usual result, failures included.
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
    if (available < 2) {
        memory.Skip(available);
        Raise(dataFailure);
    }
    OLECHAR lastFull = FullUnit(bytes);
    allocated[0] = lastFull;
    size_t used;
    const bool whole = DecodeCompact(bytes + 2, available - 2, allocated + 1, units - 1, lastFull, used);
    memory.Skip(static_cast<ULONG>(2 + used));
    if (!whole) Raise(dataFailure);
    return true;
}

// Whether the name code page turns each unit from 1 to 0x7F into the byte of
// the same value, and back: so in every ANSI code page. Checked once, so that
// names of plain ASCII, nearly all of them, need no conversion call.
bool AsciiIsItself() noexcept
{
    static const bool same = [] {
        constexpr int kCount = 0x7F;
        wchar_t units[kCount], back[2 * kCount];
        char bytes[2 * kCount];
        for (int i = 0; i < kCount; ++i) units[i] = static_cast<wchar_t>(i + 1);
        if (WideCharToMultiByte(NameCodePage(), 0, units, kCount, bytes, sizeof bytes, nullptr, nullptr) != kCount ||
            MultiByteToWideChar(NameCodePage(), 0, bytes, kCount, back, 2 * kCount) != kCount)
            return false;
        for (int i = 0; i < kCount; ++i)
            if (static_cast<BYTE>(bytes[i]) != i + 1 || back[i] != units[i]) return false;
        return true;
    }();
    return same;
}

// True when converting text gives the same values, unit for byte: the empty
// text, or plain ASCII (no zero) where the code page keeps ASCII as itself.
template <class Text>
bool ConvertsAsItself(const Text& text) noexcept
{
    for (auto c : text)
        if (static_cast<unsigned>(c) - 1 >= 0x7F) return false;
    return text.empty() || AsciiIsItself();
}

}  // namespace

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

// Names of plain ASCII up to this length, nearly all of them, are narrowed
// and read on the stack, with no string between.
constexpr size_t kShortName = 64;

void WriteNameString(StreamAdapter& carrier, const std::wstring& name)
{
    if (name.size() > INT_MAX) Raise(E_FAIL);
    if (name.size() <= kShortName && ConvertsAsItself(name)) {
        char narrow[kShortName];
        for (size_t i = 0; i < name.size(); ++i) narrow[i] = static_cast<char>(name[i]);
        WriteInt32(carrier, static_cast<ULONG>(name.size()), E_FAIL);
        if (!name.empty()) carrier.Write(narrow, static_cast<ULONG>(name.size()), E_FAIL);
        return;
    }
    std::string bytes;
    if (ConvertsAsItself(name)) {
        bytes.assign(name.begin(), name.end());
    } else {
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
    if (count <= kShortName) {
        char narrow[kShortName];
        ReadCountedBytes(carrier, count, {E_FAIL, E_FAIL}, E_FAIL, [&](size_t) { return narrow; });
        const std::string_view read(narrow, strnlen(narrow, count));
        if (ConvertsAsItself(read)) return std::wstring(read.begin(), read.end());
        bytes.assign(read);
    } else {
        ReadCountedBytes(carrier, count, {E_FAIL, E_FAIL}, E_FAIL, [&](size_t size) {
            bytes.resize(size);
            return &bytes[0];
        });
        bytes.resize(strnlen(bytes.data(), bytes.size()));
        if (ConvertsAsItself(bytes)) return std::wstring(bytes.begin(), bytes.end());
    }
    int size = static_cast<int>(bytes.size());
    int units = MultiByteToWideChar(NameCodePage(), 0, bytes.data(), size, nullptr, 0);
    if (units <= 0) Raise(E_FAIL);
    std::wstring name(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(NameCodePage(), 0, bytes.data(), size, &name[0], units) != units) Raise(E_FAIL);
    return name;
}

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

Bstr ReadCountedString(StreamAdapter& carrier, bool compact, StringFailures failures, Bstr* spare)
{
    ULONG units = ReadInt32(carrier, {failures.data, failures.data});
    if (units == 0) return Bstr::Attach(AllocateUnits(0, failures.memory));
    if (compact) {
        Bstr text;
        if (CRangesStream* memory = carrier.Memory())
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

namespace {

void SetStreamSize(IStream* stream, ULONG size)
{
    ULARGE_INTEGER length;
    length.QuadPart = size;
    if (FAILED(stream->SetSize(length))) Raise(E_OUTOFMEMORY);
}

void WriteToNewStream(IStream* to, const void* data, ULONG size)
{
    ULONG written = 0;
    if (FAILED(to->Write(data, size, &written)) || written != size) Raise(E_UNEXPECTED);
}

}  // namespace

void CopyBlockToNewStream(StreamAdapter& from, IStream* to, ULONG count)
{
    if (count == 0) return;
    if (CRangesStream* memory = from.Memory()) {
        ULONG available;
        const BYTE* bytes = memory->Unread(available);
        if (count <= available) {
            SetStreamSize(to, count);
            WriteToNewStream(to, bytes, count);
            memory->Skip(count);
            if (FAILED(to->Commit(STGC_DEFAULT))) Raise(E_UNEXPECTED);
            return;
        }
    }
    ULONG bufferSize = std::min(count, kBlockCopyBuffer);
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[bufferSize]);
    if (!buffer) Raise(E_OUTOFMEMORY);
    ULONG reserved = 0;
    for (ULONG done = 0; done < count;) {
        ULONG chunk = std::min(count - done, bufferSize);
        if (from.Read(buffer.get(), chunk, E_UNEXPECTED) != chunk) Raise(E_FAIL);
        if (done + chunk > reserved) {
            reserved = static_cast<ULONG>(std::min<ULONGLONG>(count, std::max<ULONGLONG>(done + chunk, 2ull * reserved)));
            SetStreamSize(to, reserved);
        }
        WriteToNewStream(to, buffer.get(), chunk);
        done += chunk;
    }
    if (FAILED(to->Commit(STGC_DEFAULT))) Raise(E_UNEXPECTED);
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
