#pragma once
// The type library that describes the interfaces of this library's objects:
// what their IDispatch reads names and member descriptions from.

#include "DvrRange.h"
#include "com/DispatchImpl.h"

inline constexpr TypeLibraryRef kDvrRangeTypeLibrary{&LIBID_DVRRANGELib, 1, 0};

template <class Interface>
using DvrDispatch = DispatchImpl<Interface, kDvrRangeTypeLibrary>;
