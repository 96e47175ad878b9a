#include "com/LineSlots.h"

#include <windows.h>
#include <cstdint>

namespace {

constexpr size_t kRunBytes = 64 * 1024;
constexpr unsigned kBlocksPerRun = static_cast<unsigned>(kRunBytes / LineSlots::kBlockBytes) - 1;
// More bins than the threads that usually make objects at once.
constexpr unsigned kBins = 16;

struct Bin;

// A run's header, in its first line; blocks 1..kBlocksPerRun follow.
struct Run {
    Bin* bin;
    Run* previous;  // in the bin's list of runs with a free block
    Run* next;
    void* freeBlocks;  // given back; each one's first word is the next
    unsigned free;     // blocks free, those never handed out included
    unsigned unused;   // blocks from this one on were never handed out
};
static_assert(sizeof(Run) <= LineSlots::kBlockBytes, "the header is the run's first line");

struct alignas(kCacheLine) Bin {
    SRWLOCK lock;
    Run* withRoom;  // runs with at least one free block
    size_t runs;
};

// Zero is the unlocked SRWLOCK and the empty bin, so the bins are ready before
// any constructor runs and stay usable through the module's end.
Bin g_bins[kBins];

Bin& BinOfThisThread() noexcept
{
    // Thread ids are multiples of four.
    return g_bins[(GetCurrentThreadId() >> 2) % kBins];
}

Run* RunOf(void* block) noexcept
{
    return reinterpret_cast<Run*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kRunBytes} - 1));
}

void List(Bin& bin, Run* run) noexcept
{
    run->previous = nullptr;
    run->next = bin.withRoom;
    if (bin.withRoom) bin.withRoom->previous = run;
    bin.withRoom = run;
}

void Unlist(Bin& bin, Run* run) noexcept
{
    if (run->previous)
        run->previous->next = run->next;
    else
        bin.withRoom = run->next;
    if (run->next) run->next->previous = run->previous;
    run->previous = run->next = nullptr;
}

Run* NewRun(Bin& bin) noexcept
{
    void* pages = VirtualAlloc(nullptr, kRunBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!pages) return nullptr;
    auto* run = static_cast<Run*>(pages);
    *run = Run{&bin, nullptr, nullptr, nullptr, kBlocksPerRun, 1};
    List(bin, run);
    ++bin.runs;
    return run;
}

class BinLock {
public:
    explicit BinLock(Bin& bin) noexcept : m_bin(bin) { AcquireSRWLockExclusive(&m_bin.lock); }
    ~BinLock() { ReleaseSRWLockExclusive(&m_bin.lock); }
    BinLock(const BinLock&) = delete;
    BinLock& operator=(const BinLock&) = delete;

private:
    Bin& m_bin;
};

// Free runs go back when the module's image goes away (a DLL's unload, a
// program's end); a run still in use is left where it is.
struct ReleaseAtEnd {
    ~ReleaseAtEnd() { LineSlots::ReleaseUnused(); }
} g_releaseAtEnd;

}  // namespace

void* LineSlots::Take() noexcept
{
    Bin& bin = BinOfThisThread();
    BinLock lock(bin);
    Run* run = bin.withRoom;
    if (!run && !(run = NewRun(bin))) return nullptr;
    void* block;
    if (run->freeBlocks) {
        block = run->freeBlocks;
        run->freeBlocks = *static_cast<void**>(block);
    } else {
        block = reinterpret_cast<char*>(run) + kBlockBytes * run->unused++;
    }
    if (--run->free == 0) Unlist(bin, run);
    return block;
}

void LineSlots::Give(void* block) noexcept
{
    if (!block) return;
    Run* run = RunOf(block);
    Bin& bin = *run->bin;
    bool release = false;
    {
        BinLock lock(bin);
        *static_cast<void**>(block) = run->freeBlocks;
        run->freeBlocks = block;
        if (run->free++ == 0) {
            List(bin, run);
        } else if (run->free == kBlocksPerRun && (run->previous || run->next)) {
            // All free, and the bin has another run to take from.
            Unlist(bin, run);
            --bin.runs;
            release = true;
        }
    }
    if (release) VirtualFree(run, 0, MEM_RELEASE);
}

void LineSlots::ReleaseUnused() noexcept
{
    for (Bin& bin : g_bins) {
        Run* unused = nullptr;  // chained through next once taken out
        {
            BinLock lock(bin);
            for (Run* run = bin.withRoom; run;) {
                Run* next = run->next;
                if (run->free == kBlocksPerRun) {
                    Unlist(bin, run);
                    --bin.runs;
                    run->next = unused;
                    unused = run;
                }
                run = next;
            }
        }
        while (unused) {
            Run* next = unused->next;
            VirtualFree(unused, 0, MEM_RELEASE);
            unused = next;
        }
    }
}

size_t LineSlots::RunsHeld() noexcept
{
    size_t runs = 0;
    for (Bin& bin : g_bins) {
        BinLock lock(bin);
        runs += bin.runs;
    }
    return runs;
}
