#pragma once
// Memory laid out by cache line, for state that one thread writes on every
// call while other threads work on objects of their own: what one object's
// calls write must not lie in a line that another object uses.
//
// The platform's heap (HeapAlloc, and operator new and malloc on top of it)
// aligns a block to 16 bytes on x64 and 8 on x86 and puts blocks side by
// side, so objects made one after another share lines. bench/threads_bench
// measures what that costs: eight collections made one after another on one
// thread, then edited each by a thread of its own, scale far worse in heap
// blocks than laid out by line, which scale as collections made far apart
// do (docs/benchmarks.md has the figures).

#include <cstddef>
#include <new>

inline constexpr size_t kCacheLine = 64;

template <class Size>
inline constexpr Size WholeLines(Size bytes) noexcept
{
    return (bytes + (kCacheLine - 1)) & ~Size{kCacheLine - 1};
}

// Lines of their own: bytes rounded up to whole lines, starting on a line.
// The over-aligned operator new of the C++ library (itself over the heap)
// does the aligning. Null when there is no memory.
inline void* AllocateLines(size_t bytes) noexcept
{
    if (bytes > static_cast<size_t>(-1) - kCacheLine) return nullptr;
    return ::operator new(WholeLines(bytes), std::align_val_t{kCacheLine}, std::nothrow);
}

inline void FreeLines(void* block) noexcept
{
    ::operator delete(block, std::align_val_t{kCacheLine});
}

// An allocator of whole lines for a standard container's storage: the
// elements start on a line and no other block lies in their last line.
template <class T>
struct LineAllocator {
    using value_type = T;

    LineAllocator() noexcept = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) noexcept {}

    T* allocate(size_t count)
    {
        if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        void* block = AllocateLines(count * sizeof(T));
        if (!block) throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { FreeLines(block); }

    template <class U>
    bool operator==(const LineAllocator<U>&) const noexcept { return true; }
    template <class U>
    bool operator!=(const LineAllocator<U>&) const noexcept { return false; }
};
