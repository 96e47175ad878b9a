#include "persist/NameString.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "com/HResultError.h"
#include "persist/FieldCodec.h"

namespace {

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
