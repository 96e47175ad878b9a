#pragma once
// Counted strings: a 32-bit count of code units, then the units in the plain
// form (two bytes each, low byte first) or the compact form (CompactCodec.h).
// A null string is written as the empty one; reading gives a string of
// exactly the stored length, empty and non-null for 0.

#include <windows.h>
#include <oleauto.h>

#include "com/Bstr.h"
#include "persist/StreamAdapter.h"
#include "range/TextStore.h"

void WriteCountedString(StreamAdapter& carrier, BSTR text, bool compact, HRESULT failure = E_FAIL);
// The same for count units that need not be a string of their own.
void WriteCountedUnits(StreamAdapter& carrier, const OLECHAR* units, UINT count, bool compact, HRESULT failure = E_FAIL);
// The same for a text, chunk by chunk: the same bytes, and for the compact
// form the same writes, as the text's units written from one string. The
// plain form takes a write per chunk; only for this module's memory stream.
void WriteCountedText(StreamAdapter& carrier, const TextStore& text, bool compact, HRESULT failure = E_FAIL);

struct StringFailures {
    HRESULT data = E_FAIL;           // short data or a stream error
    HRESULT memory = E_OUTOFMEMORY;  // no string can be had
};
// A spare string of exactly the length read, when given, is filled in place
// of a new one (from the server's memory stream); it is written over only
// once the whole string is there, so a read that fails leaves it as it was.
Bstr ReadCountedString(StreamAdapter& carrier, bool compact, StringFailures failures = {}, Bstr* spare = nullptr);
