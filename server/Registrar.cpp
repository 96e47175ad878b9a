/*
 * Turns registration script text into a tree of keys and applies that tree to the registry, and
 * registers the module's type library. RunResource fetches the text and passes it to RunScript,
 * where ScriptReader cuts it into tokens, ScriptParser builds the tree from them, and Install or
 * Uninstall walks it recursively. Helpers report failure by raising, and the public noexcept
 * functions return it as an HRESULT. The type library functions are a separate path that shares
 * only ModulePath and the error handling.
 */
#include "server/Registrar.h"

#include <oleauto.h>
#include <climits>
#include <cwctype>
#include <new>

#include "com/ComPtr.h"
#include "com/HResultError.h"
#include "com/MethodWrapper.h"

namespace {

const HRESULT kMalformed = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
// Deeper than any script needs; keeps a hostile script from exhausting the stack.
const int kMaxDepth = 32;

[[noreturn]] void Malformed() { Raise(kMalformed); }

// Ignores case, so script keywords, root names and replacement names match however they are
// written.
bool SameWord(const std::wstring& a, const wchar_t* b) { return _wcsicmp(a.c_str(), b) == 0; }

// --- The script as data ----------------------------------------------------

enum class KeyFlag { None, NoRemove, ForceRemove };

struct NamedValue {
    std::wstring name;
    std::wstring text;
};

// hasDefault is separate from defaultText because an empty default is legal: "= s ''" writes an
// empty string, while a key without "=" leaves its default value alone.
struct ScriptKey {
    KeyFlag flag = KeyFlag::None;
    std::wstring name;
    bool hasDefault = false;
    std::wstring defaultText;
    std::vector<NamedValue> values;
    std::vector<ScriptKey> subkeys;
};

struct ScriptRoot {
    HKEY root;
    std::vector<ScriptKey> keys;
};

// --- Reading ---------------------------------------------------------------

struct Token {
    enum Kind { End, Word, Quoted } kind = End;
    std::wstring text;

    // Matches bare words and not quoted ones, so a key whose name is a keyword, such as 'val' or
    // 'NoRemove', can be written in quotes.
    bool Is(const wchar_t* word) const { return kind == Word && SameWord(text, word); }
    bool IsName() const { return kind == Quoted || (kind == Word && text != L"{" && text != L"}" && text != L"="); }
};

class ScriptReader {
public:
    ScriptReader(const std::wstring& text, const std::vector<std::pair<std::wstring, std::wstring>>& replacements)
        : m_text(text), m_replacements(replacements)
    {
    }

    // Returns the next token, or one of kind End once the text is used up; asking again after that
    // gives End again.
    Token Next()
    {
        if (m_hasPending) {
            m_hasPending = false;
            return std::move(m_pending);
        }
        Token token;
        while (m_pos < m_text.size() && iswspace(m_text[m_pos])) ++m_pos;
        if (m_pos == m_text.size()) return token;
        std::wstring raw;
        if (m_text[m_pos] == L'\'') {
            token.kind = Token::Quoted;
            for (++m_pos;; ++m_pos) {
                if (m_pos == m_text.size()) Malformed();  // unterminated string
                if (m_text[m_pos] == L'\'') {
                    // A doubled quote stands for one quote and does not end the string: 'it''s'
                    // gives it's.
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == L'\'') {
                        raw += L'\'';
                        ++m_pos;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                raw += m_text[m_pos];
            }
        } else {
            // A bare word ends at white space and nowhere else, so braces and "=" must stand
            // apart: "Name={" is one word, not three tokens.
            token.kind = Token::Word;
            while (m_pos < m_text.size() && !iswspace(m_text[m_pos])) raw += m_text[m_pos++];
        }
        // Replacement comes after the token's end has been found, so a module path with spaces or
        // quotes in it still stays within one token.
        token.text = Replace(raw);
        return token;
    }

    // There is room for one token, so a second PutBack before Next would overwrite the first. The
    // text has already been through Replace and is handed back unchanged.
    void PutBack(Token token)
    {
        m_pending = std::move(token);
        m_hasPending = true;
    }

private:
    std::wstring Replace(const std::wstring& raw) const
    {
        std::wstring out;
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != L'%') {
                out += raw[i];
                continue;
            }
            // With MODULE given as C:\a.dll, "%MODULE%,1" has its closing sign at index 7, the
            // name between is MODULE, and copying resumes at the comma, giving "C:\a.dll,1". For
            // "%%" the name is empty and one "%" is written. A sign without a partner is
            // malformed.
            size_t close = raw.find(L'%', i + 1);
            if (close == std::wstring::npos) Malformed();
            std::wstring name = raw.substr(i + 1, close - i - 1);
            if (name.empty()) {
                out += L'%';
            } else {
                const std::wstring* value = nullptr;
                // The search runs on after a match, so when a name was added twice the later value
                // wins.
                for (auto& r : m_replacements)
                    if (SameWord(r.first, name.c_str())) value = &r.second;
                if (!value) Malformed();  // a replacement nobody provides
                out += *value;
            }
            i = close;
        }
        return out;
    }

    // Both members are references, so the script text and the replacement list must outlive the
    // reader.
    const std::wstring& m_text;
    const std::vector<std::pair<std::wstring, std::wstring>>& m_replacements;
    size_t m_pos = 0;
    Token m_pending;
    bool m_hasPending = false;
};

class ScriptParser {
public:
    explicit ScriptParser(ScriptReader& reader) : m_reader(reader) {}

    std::vector<ScriptRoot> Roots()
    {
        std::vector<ScriptRoot> roots;
        for (Token token = m_reader.Next(); token.kind != Token::End; token = m_reader.Next()) {
            ScriptRoot root;
            if (token.Is(L"HKCR") || token.Is(L"HKEY_CLASSES_ROOT"))
                root.root = HKEY_CLASSES_ROOT;
            else
                Malformed();
            Expect(L"{");
            // A root's braces are read with the same code as a key's, through a temporary key
            // whose subkeys are then moved into the root.
            ScriptKey holder;
            Body(holder, 0);
            if (!holder.values.empty()) Malformed();  // no values directly under a root
            root.keys = std::move(holder.subkeys);
            roots.push_back(std::move(root));
        }
        return roots;
    }

private:
    void Expect(const wchar_t* word)
    {
        if (!m_reader.Next().Is(word)) Malformed();
    }

    std::wstring Name()
    {
        Token token = m_reader.Next();
        // An empty name is refused because registry calls take an empty subkey name as the parent
        // key itself and an empty value name as the default value.
        if (!token.IsName() || token.text.empty()) Malformed();
        return std::move(token.text);
    }

    // "= s 'text'"
    std::wstring StringValue()
    {
        Expect(L"=");
        Expect(L"s");
        Token token = m_reader.Next();
        if (token.kind != Token::Quoted) Malformed();
        return std::move(token.text);
    }

    // The entries between '{' (already read) and '}'.
    void Body(ScriptKey& key, int depth)
    {
        // A root's body has depth 0 and each nested body adds one, so 32 levels of braces fit
        // inside the root's and the 33rd is malformed.
        if (depth > kMaxDepth) Malformed();
        for (;;) {
            Token token = m_reader.Next();
            if (token.kind == Token::End) Malformed();
            if (token.Is(L"}")) return;
            if (token.Is(L"val")) {
                NamedValue value;
                value.name = Name();
                value.text = StringValue();
                key.values.push_back(std::move(value));
                continue;
            }
            // The word may be a flag or already the key's name. Key decides that, so it has to see
            // the token again.
            m_reader.PutBack(std::move(token));
            key.subkeys.push_back(Key(depth + 1));
        }
    }

    ScriptKey Key(int depth)
    {
        ScriptKey key;
        Token token = m_reader.Next();
        if (token.Is(L"NoRemove"))
            key.flag = KeyFlag::NoRemove;
        else if (token.Is(L"ForceRemove"))
            key.flag = KeyFlag::ForceRemove;
        else
            m_reader.PutBack(std::move(token));
        // A flag word is consumed before this point, so the name is the token after it, or the one
        // just put back.
        key.name = Name();
        // One key per name: a path would create and delete keys the script does not name.
        if (key.name.find(L'\\') != std::wstring::npos) Malformed();

        token = m_reader.Next();
        if (token.Is(L"=")) {
            // StringValue expects to read the "=" itself.
            m_reader.PutBack(std::move(token));
            key.hasDefault = true;
            key.defaultText = StringValue();
            token = m_reader.Next();
        }
        // Without a brace the key has no body, and the token just read belongs to the enclosing
        // one: either its "}" or its next entry.
        if (token.Is(L"{"))
            Body(key, depth);
        else
            m_reader.PutBack(std::move(token));
        return key;
    }

    ScriptReader& m_reader;
};

// --- Writing and clearing --------------------------------------------------

class RegKey {
public:
    // Closes the key on destruction, which also covers a raise in the middle of the recursion.
    // Receive closes a key already held before its address is handed out for a new one.
    RegKey() = default;
    ~RegKey() { Reset(); }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;

    HKEY* Receive() { Reset(); return &m_key; }
    HKEY Get() const { return m_key; }
    void Reset()
    {
        if (m_key) RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};

void Check(LSTATUS status)
{
    // Registry calls return a Win32 code rather than setting the last error: status 5, access
    // denied, is raised as 0x80070005.
    if (status != ERROR_SUCCESS) Raise(HRESULT_FROM_WIN32(status));
}

// Not finding what is to be removed is not a failure.
void CheckRemoval(LSTATUS status)
{
    if (status != ERROR_FILE_NOT_FOUND) Check(status);
}

void SetString(HKEY key, const wchar_t* name, const std::wstring& text)
{
    // The size is in bytes and counts the terminating zero, as REG_SZ data requires: "abc" gives
    // (3 + 1) * 2 = 8.
    DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    Check(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes));
}

void Install(HKEY parent, const ScriptKey& key)
{
    // Must come before the key is created, so that values and subkeys from an earlier registration
    // do not survive. Keys without this flag are opened if they exist, and entries the script does
    // not name are left as they are.
    if (key.flag == KeyFlag::ForceRemove) CheckRemoval(RegDeleteTreeW(parent, key.name.c_str()));
    RegKey opened;
    Check(RegCreateKeyExW(parent, key.name.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                          opened.Receive(), nullptr));
    if (key.hasDefault) SetString(opened.Get(), nullptr, key.defaultText);
    for (const NamedValue& value : key.values) SetString(opened.Get(), value.name.c_str(), value.text);
    for (const ScriptKey& subkey : key.subkeys) Install(opened.Get(), subkey);
}

// Undoes one key, children first, so that the later subkey count sees just what the script did not
// remove. For a NoRemove key holding a ForceRemove key, the inner tree is deleted and the outer
// key stays.
void Uninstall(HKEY parent, const ScriptKey& key)
{
    if (key.flag == KeyFlag::ForceRemove) {
        CheckRemoval(RegDeleteTreeW(parent, key.name.c_str()));
        // The whole tree is gone, so there is nothing left to visit for the subkeys and values the
        // script lists.
        return;
    }
    RegKey opened;
    LSTATUS status = RegOpenKeyExW(parent, key.name.c_str(), 0, KEY_READ | KEY_WRITE, opened.Receive());
    // With the key missing, nothing the script lists beneath it can exist either.
    if (status == ERROR_FILE_NOT_FOUND) return;
    Check(status);
    for (const ScriptKey& subkey : key.subkeys) Uninstall(opened.Get(), subkey);
    for (const NamedValue& value : key.values) CheckRemoval(RegDeleteValueW(opened.Get(), value.name.c_str()));
    // Its named values are removed by now, but the key and its default value stay.
    if (key.flag == KeyFlag::NoRemove) return;

    DWORD subkeys = 0;
    Check(RegQueryInfoKeyW(opened.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr));
    if (subkeys == 0) {
        // Closed first because Windows keeps a deleted key until the last handle to it is closed.
        // The deletion goes through the parent's handle.
        opened.Reset();
        CheckRemoval(RegDeleteKeyW(parent, key.name.c_str()));
    } else if (key.hasDefault) {
        // Subkeys remain, so the key has to stay, and of its own data just the default value that
        // the script wrote is still to be removed.
        CheckRemoval(RegDeleteValueW(opened.Get(), nullptr));
    }
}

// The script text of a "REGISTRY" resource: ANSI text, ending at its size or
// at the first zero byte.
std::wstring ResourceText(HINSTANCE module, UINT resource)
{
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(resource), L"REGISTRY");
    if (!found) Raise(HRESULT_FROM_WIN32(GetLastError()));
    HGLOBAL loaded = LoadResource(module, found);
    const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (!bytes) Raise(HRESULT_FROM_WIN32(GetLastError()));
    DWORD size = SizeofResource(module, found);
    // Counted in int because MultiByteToWideChar takes its length as one, hence the INT_MAX bound.
    // A resource need not end in a zero byte, so the size is checked before each byte is read.
    int length = 0;
    while (static_cast<DWORD>(length) < size && length < INT_MAX && bytes[length] != '\0') ++length;
    // MultiByteToWideChar treats a length of 0 as an error. An empty script instead parses to no
    // roots and changes nothing.
    if (length == 0) return std::wstring();
    // The first call returns the number of UTF-16 units needed. With an explicit length no
    // terminator is counted, so the string has exactly the text's size.
    int units = MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0);
    if (units <= 0) Raise(kMalformed);
    std::wstring text(static_cast<size_t>(units), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, bytes, length, &text[0], units) != units) Raise(kMalformed);
    return text;
}

// --- Type library ------------------------------------------------------------

std::wstring WithExtension(const std::wstring& path, const wchar_t* extension)
{
    size_t name = path.find_last_of(L"\\/");
    size_t dot = path.find_last_of(L'.');
    // A dot before the last separator belongs to a folder: C:\app.v1\srv becomes
    // C:\app.v1\srv.tlb, while C:\app\srv.dll becomes C:\app\srv.tlb.
    if (dot == std::wstring::npos || (name != std::wstring::npos && dot < name)) return path + extension;
    return path.substr(0, dot) + extension;
}

// The type library of module, and the full path of the file it came from.
HRESULT LoadOwnTypeLibrary(HINSTANCE module, ComPtr<ITypeLib>& library, std::wstring& path)
{
    // path is changed along with each attempt, so on success it names the file that was really
    // loaded, which is what gets registered. REGKIND_NONE loads without registering. If both
    // attempts fail, the caller gets the second one's error.
    path = ModulePath(module);
    if (SUCCEEDED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Receive()))) return S_OK;
    path = WithExtension(path, L".tlb");
    return LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.Receive());
}

}  // namespace

void CRegistrar::AddReplacement(std::wstring name, std::wstring value)
{
    try {
        m_replacements.emplace_back(std::move(name), std::move(value));
    } catch (const std::bad_alloc&) {
        Raise(E_OUTOFMEMORY);
    }
}

HRESULT CRegistrar::RunScript(const std::wstring& script, bool install) const noexcept
{
    return UnlockedMethod([] {}, [&] {
        ScriptReader reader(script, m_replacements);
        std::vector<ScriptRoot> roots = ScriptParser(reader).Roots();
        for (const ScriptRoot& root : roots) {
            for (const ScriptKey& key : root.keys) {
                if (install)
                    Install(root.root, key);
                else
                    Uninstall(root.root, key);
            }
        }
    });
}

HRESULT CRegistrar::RunResource(HINSTANCE module, UINT resource, bool install) const noexcept
{
    return UnlockedMethod([] {}, [&] { return RunScript(ResourceText(module, resource), install); });
}

std::wstring ModulePath(HINSTANCE module)
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD got = GetModuleFileNameW(module, &path[0], static_cast<DWORD>(path.size()));
        if (got == 0) Raise(HRESULT_FROM_WIN32(GetLastError()));
        // A truncated result returns the full buffer size, so a smaller count means the path is
        // complete. The count leaves out the terminator, and resize trims to it.
        if (got < path.size()) {
            path.resize(got);
            return path;
        }
        // The buffer doubles from 260 to 520 and on to 33280, the first size at or past this
        // limit. A path that does not fit even there is an error.
        if (path.size() >= 32768) Raise(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
        path.resize(path.size() * 2);
    }
}

// Exported by oleaut32 but not declared by the mingw-w64 headers.
extern "C" HRESULT WINAPI RegisterTypeLibForUser(ITypeLib*, OLECHAR*, OLECHAR*);
extern "C" HRESULT WINAPI UnRegisterTypeLibForUser(REFGUID, WORD, WORD, LCID, SYSKIND);

HRESULT RegisterTypeLibrary(HINSTANCE module, RegistrationScope scope) noexcept
{
    return UnlockedMethod([] {}, [&] {
        ComPtr<ITypeLib> library;
        std::wstring path;
        RaiseIfFailed(LoadOwnTypeLibrary(module, library, path));
        // The registration functions take a non-const string, hence &path[0]. The null argument
        // means that no help directory is given.
        if (scope == RegistrationScope::User) return RegisterTypeLibForUser(library.Get(), &path[0], nullptr);
        return RegisterTypeLib(library.Get(), &path[0], nullptr);
    });
}

HRESULT UnregisterTypeLibrary(HINSTANCE module, RegistrationScope scope) noexcept
{
    return UnlockedMethod([] {}, [&] {
        ComPtr<ITypeLib> library;
        std::wstring path;
        RaiseIfFailed(LoadOwnTypeLibrary(module, library, path));
        TLIBATTR* attr = nullptr;
        RaiseIfFailed(library->GetLibAttr(&attr));
        // Copied because the attribute block belongs to the library and is invalid after
        // ReleaseTLibAttr. Releasing it straight away also leaves nothing to free on either return
        // below.
        TLIBATTR copy = *attr;
        library->ReleaseTLibAttr(attr);
        if (scope == RegistrationScope::User)
            return UnRegisterTypeLibForUser(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
        return UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
    });
}
