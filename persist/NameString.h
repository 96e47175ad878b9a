#pragma once
// Name strings: a 32-bit count of bytes, then the name in the ANSI code page.

#include <windows.h>
#include <string>

#include "persist/StreamAdapter.h"

// Every failure is E_FAIL. The name read ends at its first zero byte.
void WriteNameString(StreamAdapter& carrier, const std::wstring& name);
std::wstring ReadNameString(StreamAdapter& carrier);

// The ANSI code page names are saved in.
UINT NameCodePage() noexcept;
