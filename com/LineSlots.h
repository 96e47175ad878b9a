#pragma once
// Blocks of whole cache lines, for small objects that are made by the many
// and written on every call (a collection, and its ranges, each moved by
// every edit): no two blocks share a line, and a block costs its lines and no
// heap header. The heap gives a 56-byte object a 64-byte block on a 16-byte
// boundary, so that it straddles two lines with its neighbours; here it takes
// one line of its own and the same memory.
//
// The blocks come in runs of 64 KB from VirtualAlloc (which starts every
// allocation on a 64 KB boundary, so a block finds its run by masking its
// address); a run's first line is its header. Threads take blocks through one
// of several bins, chosen by thread, each with its own lock and runs, so that
// threads that make objects at the same time seldom wait for each other; a
// block goes back to the run it came from, from any thread. A run whose
// blocks are all free goes back to the system unless it is its bin's last run
// with room.
//
// A pool is constant-initialised, so a pool at namespace scope can be used
// before any constructor has run; its destructor gives back the runs all free.

#include <cstddef>
#include <new>

#include "com/CacheLine.h"
#include "com/ObjectLock.h"

class LineSlots {
public:
    explicit constexpr LineSlots(unsigned linesPerBlock) noexcept : m_lines(linesPerBlock) {}
    ~LineSlots() { ReleaseUnused(); }
    LineSlots(const LineSlots&) = delete;
    LineSlots& operator=(const LineSlots&) = delete;

    size_t BlockBytes() const noexcept { return m_lines * kCacheLine; }

    // One block, starting on a line; null when there is no memory.
    void* Take() noexcept;
    // A block from Take of any pool, from any thread.
    static void Give(void* block) noexcept;

    // Gives back every run whose blocks are all free; runs in use stay.
    void ReleaseUnused() noexcept;
    // Runs held now, for tests of the bookkeeping.
    size_t RunsHeld() noexcept;

    struct Run;

private:
    static constexpr unsigned kBins = 16;  // more than the threads that usually make objects at once
    // The object lock, not an SRWLOCK: under Wine an uncontended SRWLOCK
    // costs several times the object lock (bench/lock_bench), enough to make
    // a block cost as much as a heap block.
    struct alignas(kCacheLine) Bin {
        ObjectLock lock;
        Run* withRoom = nullptr;  // runs with at least one free block
        size_t runs = 0;
    };

    Bin& BinOfThisThread() noexcept;
    Run* NewRun(Bin& bin) noexcept;

    unsigned m_lines;
    Bin m_bins[kBins];
};

// Places a class's objects in blocks of its pool: Owner derives from this and
// gives its pool as `static LineSlots& Slots() noexcept`. The allocation is
// the non-throwing form that ComObject uses; a block too small for the object
// gives null, as a full heap does.
template <class Owner>
struct PlacedInLineSlots {
    static void* operator new(size_t size, const std::nothrow_t&) noexcept
    {
        LineSlots& pool = Owner::Slots();
        return size <= pool.BlockBytes() ? pool.Take() : nullptr;
    }
    static void operator delete(void* block) noexcept { LineSlots::Give(block); }
    static void operator delete(void* block, const std::nothrow_t&) noexcept { LineSlots::Give(block); }
};
