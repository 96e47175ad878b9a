#pragma once
// Reading registry keys back in the view a test names: for the suites that
// check what registration wrote.

#include <windows.h>
#include <objbase.h>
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
