// The candidates for an object's own lock, measured in this process:
// set-up + tear-down, an uncontended acquire + release (and a re-entered one),
// and two and eight threads taking one lock in turn. Printed in nanoseconds and
// as a ratio to a critical section with the platform's default set-up.
//
//   lock_bench

#include <windows.h>

#include <cstdio>
#include <vector>

#include "bench/BenchSupport.h"
#include "com/ObjectLock.h"

namespace {

using bench::Best;

// A slim reader/writer lock made re-entrant with an owner id and a depth.
class SrwRecursiveLock {
public:
    void Lock() noexcept
    {
        const DWORD self = GetCurrentThreadId();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        AcquireSRWLockExclusive(&m_lock);
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }
    void Unlock() noexcept
    {
        if (--m_depth) return;
        m_owner.store(0, std::memory_order_relaxed);
        ReleaseSRWLockExclusive(&m_lock);
    }

private:
    SRWLOCK m_lock = SRWLOCK_INIT;
    std::atomic<DWORD> m_owner{0};
    ULONG m_depth = 0;
};

class DefaultSection {
public:
    DefaultSection() noexcept { InitializeCriticalSection(&m_section); }
    ~DefaultSection() { DeleteCriticalSection(&m_section); }
    void Lock() noexcept { EnterCriticalSection(&m_section); }
    void Unlock() noexcept { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

class NoDebugInfoSection {
public:
    NoDebugInfoSection() noexcept { InitializeCriticalSectionEx(&m_section, 0, CRITICAL_SECTION_NO_DEBUG_INFO); }
    ~NoDebugInfoSection() { DeleteCriticalSection(&m_section); }
    void Lock() noexcept { EnterCriticalSection(&m_section); }
    void Unlock() noexcept { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

template <class L>
double SetUpNs(int count)
{
    std::vector<L*> made(static_cast<size_t>(count));
    // The heap block is part of every object, so it is taken out of the figure.
    const double heap = Best([&] {
        for (auto& p : made) p = static_cast<L*>(operator new(sizeof(L)));
        for (auto* p : made) operator delete(p);
    });
    const double total = Best([&] {
        for (auto& p : made) p = new L;
        for (auto* p : made) delete p;
    });
    return (total - heap) * 1e9 / count;
}

template <class L>
double UncontendedNs(int depth)
{
    L lock;
    const int rounds = 2000000;
    return Best([&] {
        for (int i = 0; i < rounds; ++i) {
            for (int d = 0; d < depth; ++d) lock.Lock();
            for (int d = 0; d < depth; ++d) lock.Unlock();
        }
    }) * 1e9 / rounds;
}

// Total time for `threads` threads each taking the lock `rounds` times around
// a short hold, per acquisition.
template <class L>
double ContendedNs(int threads)
{
    L lock;
    const int rounds = 200000;
    volatile LONG shared = 0;
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        best = std::min(best, bench::OnThreads(threads, [&](int) {
            for (int i = 0; i < rounds; ++i) {
                lock.Lock();
                for (int k = 0; k < 20; ++k) shared = shared + 1;
                lock.Unlock();
            }
        }));
    }
    return best * 1e9 / (static_cast<double>(rounds) * threads);
}

struct Row {
    const char* name;
    size_t bytes;
    double setUp, plain, reentered, two, eight;
};

template <class L>
Row Measure(const char* name, bool setUp = true)
{
    return {name, sizeof(L), setUp ? SetUpNs<L>(setUp ? 20000 : 0) : 0, UncontendedNs<L>(1), UncontendedNs<L>(2),
            ContendedNs<L>(2), ContendedNs<L>(8)};
}

}  // namespace

int main()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    std::printf("lock_bench %s, %u cores\n", bench::Arch(), bench::CoreCount());
    std::vector<Row> rows;
    rows.push_back(Measure<DefaultSection>("critical section, default"));
    rows.push_back(Measure<NoDebugInfoSection>("critical section, no debug info"));
    rows.push_back(Measure<SrwRecursiveLock>("SRWLOCK + owner + depth"));
    rows.push_back(Measure<ObjectLock>("ObjectLock (word + WaitOnAddress)"));
    const Row& base = rows.front();
    std::printf("%-36s %5s %12s %12s %12s %14s %14s\n", "ns (ratio to default section)", "bytes", "set-up+down",
                "lock+unlock", "re-entered", "2 threads", "8 threads");
    for (const Row& r : rows)
        std::printf("%-36s %5u %6.1f %5.2fx %6.1f %5.2fx %6.1f %5.2fx %7.1f %5.2fx %7.1f %5.2fx\n", r.name,
                    static_cast<unsigned>(r.bytes), r.setUp, r.setUp / base.setUp, r.plain, r.plain / base.plain,
                    r.reentered, r.reentered / base.reentered, r.two, r.two / base.two, r.eight, r.eight / base.eight);
    CoUninitialize();
    return 0;
}
