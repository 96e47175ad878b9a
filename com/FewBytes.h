#pragma once
// A move of at most 16 bytes, inline, in at most two overlapping loads and
// two stores: for a few bytes a call to the runtime's memcpy or memmove cost
// more than the move. Every byte is read before any is stored, so source and
// target may overlap.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline void MoveFewBytes(void* target, const void* source, size_t count) noexcept
{
    unsigned char* to = static_cast<unsigned char*>(target);
    const unsigned char* from = static_cast<const unsigned char*>(source);
    auto move = [&](auto word) {
        decltype(word) head, tail;
        std::memcpy(&head, from, sizeof word);
        std::memcpy(&tail, from + count - sizeof word, sizeof word);
        std::memcpy(to, &head, sizeof word);
        std::memcpy(to + count - sizeof word, &tail, sizeof word);
    };
    if (count >= 8)
        move(uint64_t{});
    else if (count >= 4)
        move(uint32_t{});
    else if (count >= 2)
        move(uint16_t{});
    else if (count == 1)
        *to = *from;
}
