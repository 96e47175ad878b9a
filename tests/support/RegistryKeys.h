#pragma once
// Reading registry keys back in the view a test names: for the suites that
// check what registration wrote.

#include <windows.h>
#include <objbase.h>
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <vector>

// This architecture's own view: the 32-bit one for the x86 library.
inline const REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
// The subkey of a type library's version and locale that names its file.
inline const wchar_t* const kTypeLibPlatform = sizeof(void*) == 8 ? L"win64" : L"win32";

inline std::wstring GuidText(REFGUID guid)
{
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return text;
}

inline std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length && length < MAX_PATH ? std::wstring(full, length) : path;
}

// Paths as the platform compares them: without regard to case.
inline bool SamePath(const std::optional<std::wstring>& a, const std::wstring& b)
{
    return a && CompareStringOrdinal(a->c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// root\path opened for reading in one view; false when the key is missing.
class RegistryKey {
public:
    RegistryKey(HKEY root, const std::wstring& path, REGSAM view = kOwnView)
    {
        if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &m_key) != ERROR_SUCCESS) m_key = nullptr;
    }
    ~RegistryKey() { if (m_key) RegCloseKey(m_key); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    explicit operator bool() const { return m_key != nullptr; }

    // nullptr: the default value. nullopt when the key or the string value is missing.
    std::optional<std::wstring> String(const wchar_t* name = nullptr) const
    {
        wchar_t buffer[1024];
        DWORD bytes = sizeof buffer - sizeof(wchar_t), type = 0;
        if (!m_key || RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes) !=
                          ERROR_SUCCESS || type != REG_SZ)
            return std::nullopt;
        buffer[bytes / sizeof(wchar_t)] = L'\0';
        return std::wstring(buffer);
    }

    std::vector<std::wstring> Subkeys() const
    {
        std::vector<std::wstring> names;
        wchar_t name[256];
        for (DWORD i = 0; m_key; ++i) {
            DWORD length = 256;
            if (RegEnumKeyExW(m_key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            names.emplace_back(name, length);
        }
        return names;
    }

    DWORD ValueCount() const
    {
        DWORD values = 0;
        if (m_key)
            RegQueryInfoKeyW(m_key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr);
        return values;
    }

private:
    HKEY m_key = nullptr;
};

inline bool KeyExists(HKEY root, const std::wstring& path, REGSAM view = kOwnView)
{
    return static_cast<bool>(RegistryKey(root, path, view));
}

// The string value of root\path (nullptr: the default value).
inline std::optional<std::wstring> ReadString(HKEY root, const std::wstring& path, const wchar_t* name = nullptr,
                                              REGSAM view = kOwnView)
{
    return RegistryKey(root, path, view).String(name);
}

// Every key and value of a registry tree, by path relative to its top: what
// a registration added, changed or left behind is the difference of two.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    bool operator==(const RegistryValue& other) const { return type == other.type && data == other.data; }
    bool operator!=(const RegistryValue& other) const { return !(*this == other); }
};
// Names of keys and values as the registry compares them: without regard to case.
struct RegistryNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const
    {
        return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                    TRUE) == CSTR_LESS_THAN;
    }
};
using RegistryValues = std::map<std::wstring, RegistryValue, RegistryNameLess>;  // by name; L"" the default value
using RegistryTree = std::map<std::wstring, RegistryValues, RegistryNameLess>;   // by path; L"" the top itself

namespace registry_tree_detail {

inline void Read(HKEY key, const std::wstring& path, REGSAM view, RegistryTree& tree)
{
    DWORD subkeys = 0, longestSubkey = 0, values = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &longestSubkey, nullptr, &values, &longestName,
                         &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    RegistryValues& own = tree[path];
    std::vector<wchar_t> name(std::max(longestName, longestSubkey) + 2);
    for (DWORD i = 0; i < values; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size()), type = 0, bytes = longestData;
        RegistryValue value;
        value.data.resize(longestData);
        if (RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, value.data.data(), &bytes) !=
            ERROR_SUCCESS)
            break;
        value.type = type;
        value.data.resize(bytes);
        own[std::wstring(name.data(), nameLength)] = value;
    }
    std::vector<std::wstring> names;
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD nameLength = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key, i, name.data(), &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name.data(), nameLength);
    }
    for (const std::wstring& subkey : names) {
        HKEY child;
        if (RegOpenKeyExW(key, subkey.c_str(), 0, KEY_READ | view, &child) != ERROR_SUCCESS) continue;
        Read(child, path.empty() ? subkey : path + L"\\" + subkey, view, tree);
        RegCloseKey(child);
    }
}

}  // namespace registry_tree_detail

// root\path and everything beneath it, in one view; empty when it is missing.
inline RegistryTree ReadTree(HKEY root, const std::wstring& path, REGSAM view = kOwnView)
{
    RegistryTree tree;
    HKEY key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return tree;
    registry_tree_detail::Read(key, L"", view, tree);
    RegCloseKey(key);
    return tree;
}

// The keys of after that before lacks, and those whose values differ (with
// all of after's values).
inline RegistryTree AddedOrChanged(const RegistryTree& before, const RegistryTree& after)
{
    RegistryTree changed;
    for (const auto& [path, values] : after) {
        auto old = before.find(path);
        if (old == before.end() || old->second != values) changed[path] = values;
    }
    return changed;
}

// One line per key and one per value, for messages and comparisons:
// `path`, then `path : name = type data`.
inline std::vector<std::wstring> TreeLines(const RegistryTree& tree)
{
    std::vector<std::wstring> lines;
    for (const auto& [path, values] : tree) {
        lines.push_back(path);
        for (const auto& [name, value] : values) {
            std::wstring line = path + L" : " + (name.empty() ? L"@" : name) + L" = ";
            if (value.type == REG_SZ || value.type == REG_EXPAND_SZ) {
                line += (value.type == REG_SZ ? L"REG_SZ \"" : L"REG_EXPAND_SZ \"");
                std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()),
                                  value.data.size() / sizeof(wchar_t));
                while (!text.empty() && text.back() == L'\0') text.pop_back();
                line += text + L"\"";
            } else if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
                DWORD number;
                memcpy(&number, value.data.data(), sizeof number);
                line += L"REG_DWORD " + std::to_wstring(number);
            } else {
                line += L"type " + std::to_wstring(value.type);
                wchar_t hex[4];
                for (BYTE b : value.data) {
                    swprintf(hex, 4, L" %02x", b);
                    line += hex;
                }
            }
            lines.push_back(line);
        }
    }
    return lines;
}
