#pragma once
// Small helpers the benchmark programs share: a clock, a best-of timer, a
// failure check, the core count and load, threads started together, the
// speed-up of many threads over one, and a range's record as the server's
// walk meets it, for the floors the benches measure.

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A range as the walk meets one of the server's: its pair as one 64-bit
// word, its lock word and its count of entries, on a line of its own.
struct alignas(64) LineRecord {
    std::atomic<uint64_t> pair{0};
    std::atomic<LONG> lock{0};
    std::atomic<uint16_t> entries{1};

    // The walk's two checks before it moves a range: its lock free, one entry holding it.
    bool MovedByWalk() const
    {
        return lock.load(std::memory_order_acquire) == 0 && entries.load(std::memory_order_relaxed) <= 1;
    }
    static uint64_t Pack(int32_t start, int32_t length)
    {
        return static_cast<uint32_t>(start) | uint64_t{static_cast<uint32_t>(length)} << 32;
    }
};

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
    double end;
};

inline DWORD WINAPI ThreadStart(void* p)
{
    auto* arg = static_cast<ThreadArg*>(p);
    CoInitializeEx(nullptr, arg->shared->mta ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
    SetEvent(arg->ready);
    WaitForSingleObject(arg->shared->go, INFINITE);
    (*arg->shared->body)(arg->index);
    arg->end = Now();
    CoUninitialize();
    return 0;
}

// Seconds for `count` threads each running body(index) at once, from a common
// start to the moment the last body ends: every thread is created and waiting
// before the clock starts, and leaving the apartment is not timed.
inline double OnThreads(int count, const std::function<void(int)>& body, bool multithreadedApartment = true)
{
    ThreadShared shared{&body, CreateEventW(nullptr, TRUE, FALSE, nullptr), multithreadedApartment};
    std::vector<ThreadArg> args(static_cast<size_t>(count));
    std::vector<HANDLE> threads, ready;
    for (int i = 0; i < count; ++i) {
        args[static_cast<size_t>(i)] = {&shared, i, CreateEventW(nullptr, TRUE, FALSE, nullptr), 0.0};
        ready.push_back(args[static_cast<size_t>(i)].ready);
        threads.push_back(CreateThread(nullptr, 0, &ThreadStart, &args[static_cast<size_t>(i)], 0, nullptr));
    }
    WaitForMultipleObjects(static_cast<DWORD>(count), ready.data(), TRUE, INFINITE);
    const double begin = Now();
    SetEvent(shared.go);
    WaitForMultipleObjects(static_cast<DWORD>(count), threads.data(), TRUE, INFINITE);
    double end = begin;
    for (const ThreadArg& arg : args) end = std::max(end, arg.end);
    for (HANDLE h : threads) CloseHandle(h);
    for (HANDLE h : ready) CloseHandle(h);
    CloseHandle(shared.go);
    return end - begin;
}

// One thread doing every share in turn against `threads` threads doing one
// share each at once; work(index) is share index. Each of `runs` rounds times
// both, one right after the other, so that a change in the machine's load
// falls on both; the best of each is kept.
struct SpeedUpTimes {
    double alone;     // seconds for one thread to do all the shares
    double together;  // seconds for the threads to do one share each
    double Ratio() const { return alone / together; }
};

inline SpeedUpTimes SpeedUp(int threads, const std::function<void(int)>& work, int runs = 3,
                            bool multithreadedApartment = true)
{
    SpeedUpTimes best{1e30, 1e30};
    for (int run = 0; run < runs; ++run) {
        best.alone = std::min(best.alone, OnThreads(1, [&](int) {
            for (int i = 0; i < threads; ++i) work(i);
        }, multithreadedApartment));
        best.together = std::min(best.together, OnThreads(threads, work, multithreadedApartment));
    }
    return best;
}

// The machine's load averages (1, 5 and 15 minutes) for the figures'
// heading, read where Wine shows the host's file system (drive Z:); "unknown"
// elsewhere.
inline std::string LoadAverage()
{
    std::string load = "unknown";
    if (FILE* file = std::fopen("Z:\\proc\\loadavg", "r")) {
        double one, five, fifteen;
        if (std::fscanf(file, "%lf %lf %lf", &one, &five, &fifteen) == 3) {
            char text[64];
            std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
            load = text;
        }
        std::fclose(file);
    }
    return load;
}
}  // namespace bench
