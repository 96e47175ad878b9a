#pragma once
// Type information for the interfaces the objects serve through IDispatch,
// loaded from the registered type library on first use (once, under a
// module-wide lock), shared by all objects, released when the module ends.
// The library and the interfaces are the callers' own: each object names the
// registered library that describes its interface (TypeLibraryRef).
// Once loaded an entry is published for good: reading it takes no lock and
// touches no reference count, so calls by name on many threads do not meet.

#include <windows.h>
#include <oaidl.h>

// A registered type library: its identifier and version.
struct TypeLibraryRef {
    const GUID* id;
    WORD major;
    WORD minor;
};

namespace TypeInfoCache {

// A new reference to the type information of iid (which describes the
// interface table) from library, or the failure of loading it; a failed load
// is tried again on the next call.
HRESULT Get(const TypeLibraryRef& library, REFIID iid, LCID lcid, ITypeInfo** out) noexcept;

// The same without a reference of the caller's own: the information stays
// until the module ends, so it may be used while an object of the module lives.
HRESULT Borrow(const TypeLibraryRef& library, REFIID iid, LCID lcid, ITypeInfo** out) noexcept;

// Looks a single name up with its exact spelling among the members of iid.
// Returns false when the name is not there or the information is not loaded.
bool FindExactName(REFIID iid, const OLECHAR* name, DISPID* id) noexcept;

// Drops every loaded entry (a module termination step: no call is under way).
void ReleaseAll() noexcept;

}  // namespace TypeInfoCache
