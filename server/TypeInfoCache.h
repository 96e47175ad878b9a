#pragma once
// Type information for the interfaces the objects serve through IDispatch,
// loaded from the registered type library on first use (once, under a
// module-wide lock), shared by all objects, released when the module ends.
// Once loaded an entry is published for good: reading it takes no lock and
// touches no reference count, so calls by name on many threads do not meet.

#include <windows.h>
#include <oaidl.h>

namespace TypeInfoCache {

// A new reference to the type information of iid (which describes the
// interface table), or the failure of loading it; a failed load is tried again
// on the next call.
HRESULT Get(REFIID iid, LCID lcid, ITypeInfo** out) noexcept;

// The same without a reference of the caller's own: the information stays
// until the module ends, so it may be used while an object of the module lives.
HRESULT Borrow(REFIID iid, LCID lcid, ITypeInfo** out) noexcept;

// Looks a single name up with its exact spelling among the members of iid.
// Returns false when the name is not there or the information is not loaded.
bool FindExactName(REFIID iid, const OLECHAR* name, DISPID* id) noexcept;

// Drops every loaded entry (a module termination step: no call is under way).
void ReleaseAll() noexcept;

}  // namespace TypeInfoCache
