#pragma once
// The block copy: count bytes from one stream to another, as a stream value of
// a property bag is saved and loaded.

#include <windows.h>
#include <objidl.h>

#include "persist/StreamAdapter.h"

// Copies count bytes through a buffer of at most 65536 bytes, then commits the
// destination: E_OUTOFMEMORY for the buffer, E_FAIL when the source ends
// early, E_UNEXPECTED for an error of either stream or of the commit.
constexpr ULONG kBlockCopyBuffer = 65536;
void CopyBlock(StreamAdapter& from, StreamAdapter& to, ULONG count);

// CopyBlock into a new, empty platform memory stream, with the same results,
// and E_OUTOFMEMORY when the stream cannot grow. That stream reallocates on
// every write that makes it longer (quadratic for large data, measured under
// Wine), so it is sized before it is written: to count at once when the
// server's memory stream already holds that many bytes, otherwise by doubling
// as the bytes arrive, so that a count alone never commits memory.
void CopyBlockToNewStream(StreamAdapter& from, IStream* to, ULONG count);
