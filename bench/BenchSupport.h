#pragma once
// Small helpers the benchmark programs share: a clock, a best-of timer, a
// failure check, the core count and threads started together.

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace bench {

inline double Now()
{
    static const LARGE_INTEGER frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f;
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    return static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Best time of one run over at least `runs` runs.
inline double Best(const std::function<void()>& run, int runs = 5)
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const double begin = Now();
        run();
        best = std::min(best, Now() - begin);
    }
    return best;
}

inline void Check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed: 0x%08lx\n", what, static_cast<unsigned long>(hr));
        std::exit(1);
    }
}

inline unsigned CoreCount()
{
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors;
}

inline const char* Arch()
{
#ifdef _WIN64
    return "x64";
#else
    return "x86";
#endif
}

struct ThreadShared {
    const std::function<void(int)>* body;
    HANDLE go;
    bool mta;
};
struct ThreadArg {
    ThreadShared* shared;
    int index;
    HANDLE ready;
};

inline DWORD WINAPI ThreadStart(void* p)
{
    auto* arg = static_cast<ThreadArg*>(p);
    CoInitializeEx(nullptr, arg->shared->mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    SetEvent(arg->ready);
    WaitForSingleObject(arg->shared->go, INFINITE);
    (*arg->shared->body)(arg->index);
    CoUninitialize();
    return 0;
}

// Seconds for `count` threads each running body(index) at once, from a common
// start: every thread is created and waiting before the clock starts.
inline double OnThreads(int count, const std::function<void(int)>& body, bool multithreadedApartment = true)
{
    ThreadShared shared{&body, CreateEventW(nullptr, TRUE, FALSE, nullptr), multithreadedApartment};
    std::vector<ThreadArg> args(static_cast<size_t>(count));
    std::vector<HANDLE> threads, ready;
    for (int i = 0; i < count; ++i) {
        args[static_cast<size_t>(i)] = {&shared, i, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        ready.push_back(args[static_cast<size_t>(i)].ready);
        threads.push_back(CreateThread(nullptr, 0, &ThreadStart, &args[static_cast<size_t>(i)], 0, nullptr));
    }
    WaitForMultipleObjects(static_cast<DWORD>(count), ready.data(), TRUE, INFINITE);
    const double begin = Now();
    SetEvent(shared.go);
    WaitForMultipleObjects(static_cast<DWORD>(count), threads.data(), TRUE, INFINITE);
    const double seconds = Now() - begin;
    for (HANDLE h : threads) CloseHandle(h);
    for (HANDLE h : ready) CloseHandle(h);
    CloseHandle(shared.go);
    return seconds;
}

}  // namespace bench
