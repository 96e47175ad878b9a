#pragma once
// The stream a range record is written to or read from.

#include <windows.h>
#include <objidl.h>

#include "com/ComPtr.h"
#include "com/HResultError.h"

// Argument check of a range's Load and Save: E_POINTER for null, E_NOINTERFACE
// for an object that is no stream (a storage included), or the query's own failure.
inline ComPtr<IStream> RequireRecordStream(IUnknown* object)
{
    RequirePointer(object);
    ComPtr<IStream> stream = QueryRequired<IStream>(object);
    if (!stream) Raise(E_NOINTERFACE);
    return stream;
}
