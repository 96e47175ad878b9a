#pragma once
// Work that may never end, given a bound. The platform's compound-file reader
// can loop for ever on a damaged file (a directory entry whose sibling is
// itself), and a thread stuck inside it cannot be stopped from outside. So the
// work runs on a thread of its own, and when the bound passes the process
// ends at once, without its usual exit steps: the stuck thread may hold a lock
// (the heap's, a DLL's) that those steps would wait for.

#include <windows.h>
#include <functional>
#include <string>

namespace dvrdump {

// Runs work on a new thread, in the multithreaded apartment, and waits for it
// at most timeoutMs; what the work throws is thrown here. When it has not
// ended by then, writes line to the standard error and ends the process with
// exitCode.
void RunWithinOrGiveUp(const std::function<void()>& work, DWORD timeoutMs, const std::string& line, UINT exitCode);

}  // namespace dvrdump
