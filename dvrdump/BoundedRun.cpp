/*
 * Runs the work on a second thread and carries its outcome back through a Run on the waiting
 * caller's stack, which stays alive because the caller returns only once the thread has ended.
 */
#include "dvrdump/BoundedRun.h"

#include <objbase.h>
#include <cstdio>
#include <exception>

#include "com/HResultError.h"

namespace dvrdump {
namespace {

struct Run {
    const std::function<void()>* work;
    std::exception_ptr failure;
};

DWORD WINAPI RunOnThread(void* parameter)
{
    Run& run = *static_cast<Run*>(parameter);
    const HRESULT apartment = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
        // Raised inside the try, so a failed apartment reaches the caller as an exception, just
        // like a failure of the work.
        if (FAILED(apartment)) Raise(apartment);
        (*run.work)();
    } catch (...) {
        run.failure = std::current_exception();
    }
    // S_FALSE also counts as success and needs its matching CoUninitialize.
    if (SUCCEEDED(apartment)) CoUninitialize();
    return 0;
}

}  // namespace

void RunWithinOrGiveUp(const std::function<void()>& work, DWORD timeoutMs, const std::string& line, UINT exitCode)
{
    Run run{&work, nullptr};
    HANDLE thread = CreateThread(nullptr, 0, RunOnThread, &run, 0, nullptr);
    if (!thread) Raise(HRESULT_FROM_WIN32(GetLastError()));
    if (WaitForSingleObject(thread, timeoutMs) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), exitCode);
    }
    CloseHandle(thread);
    if (run.failure) std::rethrow_exception(run.failure);
}

}  // namespace dvrdump
