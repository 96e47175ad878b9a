#include "com/LineSlots.h"

#include <windows.h>
#include <cstdint>

namespace {

constexpr size_t kRunBytes = 64 * 1024;

class BinLock {
public:
    explicit BinLock(ObjectLock& lock) noexcept : m_lock(lock) { m_lock.Lock(); }
    ~BinLock() { m_lock.Unlock(); }
    BinLock(const BinLock&) = delete;
    BinLock& operator=(const BinLock&) = delete;

private:
    ObjectLock& m_lock;
};

}  // namespace

// A run's header, in its first line; the blocks follow.
struct LineSlots::Run {
    ObjectLock* lock;  // its bin's
    Run** withRoom;    // its bin's list of runs with a free block
    size_t* runs;      // its bin's count
    Run* previous;     // in that list
    Run* next;
    void* freeBlocks;  // given back; each one's first word is the next
    unsigned blockBytes;
    unsigned blocks;   // in the run
    unsigned free;     // blocks free, those never handed out included
    unsigned unused;   // blocks from this one on were never handed out
};
static_assert(sizeof(LineSlots::Run) <= kCacheLine, "the header is the run's first line");

namespace {

using Run = LineSlots::Run;

Run* RunOf(void* block) noexcept
{
    return reinterpret_cast<Run*>(reinterpret_cast<uintptr_t>(block) & ~(uintptr_t{kRunBytes} - 1));
}

void List(Run* run) noexcept
{
    run->previous = nullptr;
    run->next = *run->withRoom;
    if (run->next) run->next->previous = run;
    *run->withRoom = run;
}

void Unlist(Run* run) noexcept
{
    if (run->previous)
        run->previous->next = run->next;
    else
        *run->withRoom = run->next;
    if (run->next) run->next->previous = run->previous;
    run->previous = run->next = nullptr;
}

}  // namespace

LineSlots::Bin& LineSlots::BinOfThisThread() noexcept
{
    // Thread ids are multiples of four.
    return m_bins[(GetCurrentThreadId() >> 2) % kBins];
}

LineSlots::Run* LineSlots::NewRun(Bin& bin) noexcept
{
    void* pages = VirtualAlloc(nullptr, kRunBytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!pages) return nullptr;
    auto* run = static_cast<Run*>(pages);
    const auto blockBytes = static_cast<unsigned>(BlockBytes());
    const auto blocks = static_cast<unsigned>((kRunBytes - kCacheLine) / blockBytes);
    *run = Run{&bin.lock, &bin.withRoom, &bin.runs, nullptr, nullptr, nullptr, blockBytes, blocks, blocks, 0};
    List(run);
    ++bin.runs;
    return run;
}

void* LineSlots::Take() noexcept
{
    Bin& bin = BinOfThisThread();
    BinLock lock(bin.lock);
    Run* run = bin.withRoom;
    if (!run && !(run = NewRun(bin))) return nullptr;
    void* block;
    if (run->freeBlocks) {
        block = run->freeBlocks;
        run->freeBlocks = *static_cast<void**>(block);
    } else {
        block = reinterpret_cast<char*>(run) + kCacheLine + size_t{run->blockBytes} * run->unused++;
    }
    if (--run->free == 0) Unlist(run);
    return block;
}

void LineSlots::Give(void* block) noexcept
{
    if (!block) return;
    Run* run = RunOf(block);
    bool release = false;
    {
        BinLock lock(*run->lock);
        *static_cast<void**>(block) = run->freeBlocks;
        run->freeBlocks = block;
        if (run->free++ == 0) {
            List(run);
        } else if (run->free == run->blocks && (run->previous || run->next)) {
            // All free, and the bin has another run to take from.
            Unlist(run);
            --*run->runs;
            release = true;
        }
    }
    if (release) VirtualFree(run, 0, MEM_RELEASE);
}

void LineSlots::ReleaseUnused() noexcept
{
    for (Bin& bin : m_bins) {
        Run* unused = nullptr;  // chained through next once taken out
        {
            BinLock lock(bin.lock);
            for (Run* run = bin.withRoom; run;) {
                Run* next = run->next;
                if (run->free == run->blocks) {
                    Unlist(run);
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
    for (Bin& bin : m_bins) {
        BinLock lock(bin.lock);
        runs += bin.runs;
    }
    return runs;
}
