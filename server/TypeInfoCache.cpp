#include "server/TypeInfoCache.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DvrRange.h"
#include "server/Bstr.h"
#include "server/ComPtr.h"
#include "server/Module.h"

namespace {

// What a load gives; never changed once published.
struct Loaded {
    ComPtr<ITypeInfo> info;
    std::vector<std::pair<std::wstring, DISPID>> names;
};

struct Entry {
    const IID* iid;
    // Null until loaded. Stored with release order once everything it points
    // to is in place, read with acquire order: a reader that sees the pointer
    // sees the whole load.
    std::atomic<Loaded*> loaded{nullptr};
};

// Whether ReleaseAll is among the module's termination steps.
bool g_releaseScheduled = false;

// The four interfaces that objects serve: the bag object, a range, a
// collection, the range query.
Entry g_entries[] = {{&IID_IDovraPropertyBag}, {&IID_IDovraRange}, {&IID_IDovraRanges5}, {&IID_IDovraRangeQuery}};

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

Entry* FindEntry(REFIID iid)
{
    for (Entry& e : g_entries)
        if (InlineIsEqualGUID(iid, *e.iid)) return &e;
    return nullptr;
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
    HRESULT hr = LoadRegTypeLib(LIBID_DVRRANGELib, 1, 0, lcid, library.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> described;
    hr = library->GetTypeInfoOfGuid(*entry.iid, described.Receive());
    if (FAILED(hr)) return hr;
    ComPtr<ITypeInfo> table;
    hr = InterfacePart(described.Get(), table);
    if (FAILED(hr)) return hr;
    auto loaded = std::make_unique<Loaded>();
    CollectNames(table.Get(), loaded->names);
    loaded->info = table;

    if (!g_releaseScheduled) {
        ServerModule::Instance().AddTermStep(&TypeInfoCache::ReleaseAll);
        g_releaseScheduled = true;
    }
    entry.loaded.store(loaded.release(), std::memory_order_release);
    return S_OK;
}

// The published load of iid, loading it first under the module-wide lock.
HRESULT Find(REFIID iid, LCID lcid, const Loaded*& out) noexcept
{
    try {
        Entry* entry = FindEntry(iid);
        if (!entry) return TYPE_E_ELEMENTNOTFOUND;
        out = entry->loaded.load(std::memory_order_acquire);
        if (out) return S_OK;
        ModuleWideLock lock;
        if (!entry->loaded.load(std::memory_order_relaxed)) {
            HRESULT hr = Load(*entry, lcid);
            if (FAILED(hr)) return hr;
        }
        out = entry->loaded.load(std::memory_order_relaxed);
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

namespace TypeInfoCache {

HRESULT Get(REFIID iid, LCID lcid, ITypeInfo** out) noexcept
{
    *out = nullptr;
    const Loaded* loaded = nullptr;
    HRESULT hr = Find(iid, lcid, loaded);
    if (FAILED(hr)) return hr;
    loaded->info.CopyTo(out);
    return S_OK;
}

HRESULT Borrow(REFIID iid, LCID lcid, ITypeInfo** out) noexcept
{
    *out = nullptr;
    const Loaded* loaded = nullptr;
    HRESULT hr = Find(iid, lcid, loaded);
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
    for (Entry& e : g_entries) delete e.loaded.exchange(nullptr, std::memory_order_acq_rel);
    // A module started again schedules the release anew.
    g_releaseScheduled = false;
}

}  // namespace TypeInfoCache
