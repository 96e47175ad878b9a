#pragma once
// The compact form of a string's code units, as pure functions over buffers.
//
// The first unit is written whole: two bytes, low byte first. A later unit
// that has the high byte of the last unit written whole and a low byte other
// than zero is written as its low byte alone; any other unit as a zero byte
// followed by the unit whole, which is then the last unit written whole. So a
// unit takes one byte at least and three at most.
//
// The carrier stays outside: the counted-string reader and writer
// (CountedString.cpp) hand these functions a batch of a host's stream, or the
// whole unread image of the server's memory stream.
//
// Inline, so that the file that codes strings compiles the codec into its
// readers and writers as it did when they shared one file: Data codes 100,000
// short strings a call, and none of them pays a call out. The block runs take
// SSE2 where the including file is built with it (every x64 file; on x86,
// CountedString.cpp alone) and a portable form otherwise; each form lives in
// a namespace of its own, so files built either way link together.

#include <windows.h>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
inline namespace compact_sse2 {
#else
inline namespace compact_portable {
#endif

// Room that the compact form of count units can need.
constexpr size_t CompactBound(size_t count) noexcept { return 3 * count; }

struct CompactDecoded {
    size_t units;  // units decoded
    size_t bytes;  // bytes they took
};

namespace compact_detail {

constexpr OLECHAR HighByte(OLECHAR unit) noexcept { return static_cast<OLECHAR>(unit & 0xFF00); }

constexpr OLECHAR FullUnit(const BYTE* b) noexcept { return static_cast<OLECHAR>(b[0] | (b[1] << 8)); }

// The one-byte runs of the compact form, where the work is: units that share
// the high byte of the last full unit and have a non-zero low byte, and the
// bytes that stand for them. Each function takes the longest whole blocks of
// such units it finds at the start (eight or sixteen with SSE2, four or
// eight otherwise) and returns how many units it took; the unit-by-unit code
// around it does the rest, so both forms give the same bytes.
//
// Each is called only where a whole block remains: a short string, most of
// them, is then coded without setting up the vector constants for each unit
// (bench/persist_bench, x86, Data put of 100,000 ranges with a short string
// each: without this, those set-ups were a large part of the put).
#if defined(__SSE2__)
inline constexpr size_t kEncodeBlock = 8, kDecodeBlock = 16;

inline size_t EncodeRun(const OLECHAR* units, size_t count, OLECHAR high, BYTE* out) noexcept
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

inline size_t DecodeRun(const BYTE* bytes, size_t size, OLECHAR high, OLECHAR* out, size_t count) noexcept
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
inline constexpr size_t kEncodeBlock = 4, kDecodeBlock = 8;

inline size_t EncodeRun(const OLECHAR* units, size_t count, OLECHAR high, BYTE* out) noexcept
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

inline size_t DecodeRun(const BYTE* bytes, size_t size, OLECHAR high, OLECHAR* out, size_t count) noexcept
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

}  // namespace compact_detail

// The same for units that follow others already encoded: lastFull is the last
// unit written whole before them, and is kept up to date.
inline BYTE* EncodeCompactFollowing(const OLECHAR* units, size_t count, OLECHAR& lastFull, BYTE* out) noexcept
{
    using namespace compact_detail;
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

// Encodes units[0, count), count > 0, into out (room for CompactBound(count))
// and returns the end of what it wrote.
inline BYTE* EncodeCompact(const OLECHAR* units, size_t count, BYTE* out) noexcept
{
    using namespace compact_detail;
    OLECHAR lastFull = units[0];
    out[0] = static_cast<BYTE>(lastFull);
    out[1] = static_cast<BYTE>(lastFull >> 8);
    return EncodeCompactFollowing(units + 1, count - 1, lastFull, out + 2);
}

// Decodes units that follow others, lastFull as for the encoder, from
// bytes[0, size) into out. Stops after count units or before the first unit
// that the bytes do not hold whole; bytes left over are then the start of
// that unit, a zero byte and at most one more.
inline CompactDecoded DecodeCompactFollowing(const BYTE* bytes, size_t size, OLECHAR* out, size_t count,
                                      OLECHAR& lastFull) noexcept
{
    using namespace compact_detail;
    size_t at = 0, done = 0;
    while (done < count) {
        const OLECHAR high = HighByte(lastFull);
        const size_t run = count - done >= kDecodeBlock && size - at >= kDecodeBlock
                               ? DecodeRun(bytes + at, size - at, high, out + done, count - done)
                               : 0;
        at += run;
        done += run;
        if (done == count || at == size) break;
        const BYTE b = bytes[at];
        if (b != 0) {
            out[done++] = static_cast<OLECHAR>(high | b);
            ++at;
            continue;
        }
        if (size - at < 3) break;
        lastFull = FullUnit(bytes + at + 1);
        at += 3;
        out[done++] = lastFull;
    }
    return {done, at};
}

// Decodes a string of count units, count > 0, from bytes[0, size) into out.
// Fewer than count units when the bytes end first.
inline CompactDecoded DecodeCompact(const BYTE* bytes, size_t size, OLECHAR* out, size_t count) noexcept
{
    using namespace compact_detail;
    if (size < 2) return {0, 0};
    OLECHAR lastFull = FullUnit(bytes);
    out[0] = lastFull;
    const CompactDecoded following = DecodeCompactFollowing(bytes + 2, size - 2, out + 1, count - 1, lastFull);
    return {1 + following.units, 2 + following.bytes};
}

// Whether bytes[0, size) hold a whole string of units units, as DecodeCompact
// would find. Only the zero bytes are looked for.
inline bool CompactFitsIn(const BYTE* bytes, size_t size, size_t units) noexcept
{
    using namespace compact_detail;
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

}  // inline namespace
