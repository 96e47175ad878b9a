#pragma once
// Blocks of exactly one cache line, for small objects that are made by the
// many and written on every call of their owner (a collection's ranges, each
// moved by every edit): no two blocks share a line, and a block costs its
// line and no heap header, so a 56-byte object takes 64 bytes, where the heap
// takes 64 for it on a 16-byte boundary and lets it straddle two lines.
//
// The blocks come in runs of 64 KB from VirtualAlloc (which starts every
// allocation on a 64 KB boundary, so a block finds its run by masking its
// address); a run's first line is its header. Threads take blocks through one
// of several bins, chosen by thread, each with its own lock and runs, so that
// threads that make objects at the same time seldom wait for each other; a
// block goes back to the run it came from, from any thread. A run whose
// blocks are all free goes back to the system unless it is its bin's last run
// with room.

#include <cstddef>

#include "com/CacheLine.h"

class LineSlots {
public:
    static constexpr size_t kBlockBytes = kCacheLine;

    // One block, on a line of its own; null when there is no memory.
    static void* Take() noexcept;
    // A block from Take, from any thread.
    static void Give(void* block) noexcept;

    // Gives back every run whose blocks are all free (the module does at its
    // end); runs with blocks in use stay.
    static void ReleaseUnused() noexcept;
    // Runs held now, for tests of the bookkeeping.
    static size_t RunsHeld() noexcept;
};
