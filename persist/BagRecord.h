#pragma once
// The bag record: a 16-bit property count, then per property its name string,
// its 16-bit type code and the payload of its value. The compact flag selects
// the form of single string values; string array elements are always compact.

#include "persist/StreamAdapter.h"
#include "range/PBag.h"

// Raises the HRESULT of the first failure; what was written before it stays.
void WriteBag(StreamAdapter& carrier, const CPBag& bag, bool compact);

// Empties the bag, then appends every record read, without looking names up.
// Raises the HRESULT of the first failure; the properties read before it stay.
void ReadBag(StreamAdapter& carrier, CPBag& bag, bool compact);

// The largest bag the 16-bit count can describe.
constexpr int kMaxSavedProperties = 32767;
