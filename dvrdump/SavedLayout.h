#pragma once
// Walks the bytes of a saved collection record field by field, as the
// reference's "Saved forms" describe them, without loading anything. It finds
// where an image is broken (the byte offset and the field) before the library
// is given it, and keeps the type code each property was saved with, which a
// loaded value does not always show (VT_EMPTY loads as the missing value, an
// empty array as VT_EMPTY).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvrdump {

// The saved type codes of one bag, in bag order, with each property's name.
struct SavedBag {
    std::vector<uint16_t> types;
    std::vector<std::string> names;  // the name bytes as saved (ANSI code page)
};

struct SavedLayout {
    SavedBag bag;                  // the collection's own
    std::vector<SavedBag> ranges;  // one per range record
    size_t end = 0;                // offset just after the record
};

// Where and why a walk stopped.
struct LayoutFault {
    size_t offset = 0;
    std::string field;
    std::string problem;
};

// Walks the collection record that starts at offset. compact: the strings are
// in the compact form (a Data image) rather than the plain form (a host's
// stream or a storage). Returns false and fills fault when the bytes end
// early or hold what no saved record holds.
bool WalkCollection(const std::vector<uint8_t>& bytes, size_t offset, bool compact, SavedLayout& layout,
                    LayoutFault& fault);

// The saved type codes this program knows, and their names in its JSON.
const char* TypeName(uint16_t typeCode);         // nullptr for an unknown code
bool TypeCodeOf(const std::string& name, uint16_t& typeCode);

}  // namespace dvrdump
