#include "com/TypeInfoCache.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Module.h"

namespace {

// What a load gives; never changed once published.
struct Loaded {
    ComPtr<ITypeInfo> info;
    std::vector<std::pair<std::wstring, DISPID>> names;
};

// One interface that an object has asked for. Entries are added at the head
// of a list under the module-wide lock and stay until ReleaseAll, so a reader
// walks the list with no lock.
struct Entry {
    IID iid;
    TypeLibraryRef library;
    Entry* next;
    // Null until loaded. Stored with release order once everything it points
    // to is in place, read with acquire order: a reader that sees the pointer
    // sees the whole load.
    std::atomic<Loaded*> loaded{nullptr};
};

std::atomic<Entry*> g_entries{nullptr};

class ModuleWideLock {
public:
    ModuleWideLock() { EnterCriticalSection(&Section()); }
    ~ModuleWideLock() { LeaveCriticalSection(&Section()); }

private:
    static CRITICAL_SECTION& Section()
    {
        static CRITICAL_SECTION section = [] {
            CRITICAL_SECTION s;
            InitializeCriticalSection(&s);
            return s;
        }();
        return section;
    }
};

Entry* FindEntry(REFIID iid) noexcept
{
    for (Entry* e = g_entries.load(std::memory_order_acquire); e; e = e->next)
        if (InlineIsEqualGUID(iid, e->iid)) return e;
    return nullptr;
}

// The entry of iid, added when it is not there yet; under the module-wide lock.
Entry& AddedEntry(const TypeLibraryRef& library, REFIID iid)
{
    if (Entry* known = FindEntry(iid)) return *known;
    auto* entry = new Entry{iid, library, g_entries.load(std::memory_order_relaxed)};
    g_entries.store(entry, std::memory_order_release);
    return *entry;
}

// The dual interface's own description (the interface table, not the
// dispinterface), so that Invoke calls through the object's table.
HRESULT InterfacePart(ITypeInfo* info, ComPtr<ITypeInfo>& out)
{
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr)) return hr;
    TYPEKIND kind = attr->typekind;
    info->ReleaseTypeAttr(attr);
    if (kind != TKIND_DISPATCH) {
        out = ComPtr<ITypeInfo>(info);
        return S_OK;
    }
    HREFTYPE ref;
    hr = info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref);
    if (FAILED(hr)) return hr;
    return info->GetRefTypeInfo(ref, out.Receive());
}

// Member names of the interface and of its bases down to IDispatch.
void CollectNames(ITypeInfo* start, std::vector<std::pair<std::wstring, DISPID>>& names)
{
    ComPtr<ITypeInfo> info(start);
    while (info) {
        TYPEATTR* attr = nullptr;
        if (FAILED(info->GetTypeAttr(&attr))) return;
        bool isDispatch = InlineIsEqualGUID(attr->guid, IID_IDispatch);
        WORD funcs = attr->cFuncs, bases = attr->cImplTypes;
        info->ReleaseTypeAttr(attr);
        if (isDispatch) return;
        for (WORD i = 0; i < funcs; ++i) {
            FUNCDESC* desc = nullptr;
            if (FAILED(info->GetFuncDesc(i, &desc))) continue;
            Bstr name;
            UINT got = 0;
            if (SUCCEEDED(info->GetNames(desc->memid, name.Receive(), 1, &got)) && got == 1 && !name.IsNull()) {
                std::wstring text(name.Get(), name.Length());
                bool known = false;
                for (auto& n : names) known = known || n.first == text;
                if (!known) names.emplace_back(std::move(text), desc->memid);
            }
            info->ReleaseFuncDesc(desc);
        }
        ComPtr<ITypeInfo> base;
        HREFTYPE ref;
        if (bases == 0 || FAILED(info->GetRefTypeOfImplType(0, &ref)) ||
            FAILED(info->GetRefTypeInfo(ref, base.Receive())))
            return;
        info = base;
    }
}

HRESULT Load(Entry& entry, LCID lcid)
{
    ComPtr<ITypeLib> library;
    HRESULT hr = LoadRegTypeLib(*entry.library.id, entry.library.major, entry.library.minor, lcid, library.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> described;
    hr = library->GetTypeInfoOfGuid(entry.iid, described.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> table;
    hr = InterfacePart(described.Get(), table);
    if (FAILED(hr)) return hr;
    auto loaded = std::make_unique<Loaded>();
    CollectNames(table.Get(), loaded->names);
    loaded->info = table;

    ServerModule::Instance().AddTermStepOnce(&TypeInfoCache::ReleaseAll);
    entry.loaded.store(loaded.release(), std::memory_order_release);
    return S_OK;
}

// The published load of iid, loading it first under the module-wide lock.
HRESULT Find(const TypeLibraryRef& library, REFIID iid, LCID lcid, const Loaded*& out) noexcept
{
    try {
        if (Entry* entry = FindEntry(iid)) {
            out = entry->loaded.load(std::memory_order_acquire);
            if (out) return S_OK;
        }
        ModuleWideLock lock;
        Entry& entry = AddedEntry(library, iid);
        if (!entry.loaded.load(std::memory_order_relaxed)) {
            HRESULT hr = Load(entry, lcid);
            if (FAILED(hr)) return hr;
        }
        out = entry.loaded.load(std::memory_order_relaxed);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

namespace TypeInfoCache {

HRESULT Get(const TypeLibraryRef& library, REFIID iid, LCID lcid, ITypeInfo** out) noexcept
{
    *out = nullptr;
    const Loaded* loaded = nullptr;
    HRESULT hr = Find(library, iid, lcid, loaded);
    if (FAILED(hr)) return hr;
    loaded->info.CopyTo(out);
    return S_OK;
}

HRESULT Borrow(const TypeLibraryRef& library, REFIID iid, LCID lcid, ITypeInfo** out) noexcept
{
    *out = nullptr;
    const Loaded* loaded = nullptr;
    HRESULT hr = Find(library, iid, lcid, loaded);
    if (FAILED(hr)) return hr;
    *out = loaded->info.Get();
    return S_OK;
}

bool FindExactName(REFIID iid, const OLECHAR* name, DISPID* id) noexcept
{
    if (!name) return false;
    Entry* entry = FindEntry(iid);
    const Loaded* loaded = entry ? entry->loaded.load(std::memory_order_acquire) : nullptr;
    if (!loaded) return false;
    for (auto& n : loaded->names) {
        if (n.first == name) {
            *id = n.second;
            return true;
        }
    }
    return false;
}

void ReleaseAll() noexcept
{
    ModuleWideLock lock;
    Entry* entry = g_entries.exchange(nullptr, std::memory_order_acq_rel);
    while (entry) {
        Entry* next = entry->next;
        delete entry->loaded.load(std::memory_order_relaxed);
        delete entry;
        entry = next;
    }
}

}  // namespace TypeInfoCache
