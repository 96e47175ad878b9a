/*
 * Steps through a collection record once, front to back, checking that each field fits in the
 * bytes left. It keeps only the type codes, the property names and the end offset. WalkCollection
 * makes a Walker whose readers share one cursor, so they must be called in the order the fields
 * are stored. A failed check throws a Stop, which unwinds the nested readers and comes back to the
 * caller as a LayoutFault. One table of type codes serves both the walk and the name lookups.
 */
#include "dvrdump/SavedLayout.h"

#include <cstring>

namespace dvrdump {
namespace {

struct TypeRow {
    uint16_t code;
    const char* name;
};

// A row added here makes Bag accept the code, so Payload needs a matching case. Without one it
// would consume no bytes, and the next property's name length would be read from inside this
// value.
const TypeRow kTypes[] = {
    {0x0000, "VT_EMPTY"},       {0x0002, "VT_I2"},          {0x0003, "VT_I4"},
    {0x0008, "VT_BSTR"},        {0x000A, "VT_ERROR"},       {0x000B, "VT_BOOL"},
    {0x000D, "VT_UNKNOWN"},     {0x2002, "VT_ARRAY|VT_I2"}, {0x2008, "VT_ARRAY|VT_BSTR"},
    {0x2011, "VT_ARRAY|VT_UI1"}, {0x2012, "VT_ARRAY|VT_UI2"},
};

// Thrown inside the walk; WalkCollection turns it into its fault.
struct Stop {
    LayoutFault fault;
};

// Works from the highest digit down and keeps leading zeros: Hex(8, 4) starts at shift 12 and
// gives "0x0008".
std::string Hex(uint32_t value, int digits)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

class Walker {
public:
    Walker(const std::vector<uint8_t>& bytes, size_t offset, bool compact)
        : m_bytes(bytes), m_at(offset), m_compact(compact)
    {
    }

    SavedLayout Collection()
    {
        SavedLayout layout;
        layout.bag = Bag("collection bag");
        // Taken before the read, so that a negative count is reported at its own first byte and
        // not at the byte after it.
        const size_t countAt = m_at;
        const int32_t count = Int32("range count");
        if (count < 0) Fail(countAt, "range count", std::to_string(count) + " is negative");
        CountedString("Text", m_compact);
        CountedString("OriginText", m_compact);
        // A huge count needs no check of its own: a range takes at least 18 bytes, 2 for its
        // property count and 16 for its positions, so the walk stops once the bytes run out.
        for (int32_t i = 0; i < count; ++i) {
            const std::string range = "range " + std::to_string(i);
            layout.ranges.push_back(Bag(range + " bag"));
            for (const char* position : {"Start", "Length", "OriginStart", "OriginLength"})
                Int32(range + " " + position);
        }
        layout.end = m_at;
        return layout;
    }

private:
    [[noreturn]] void Fail(size_t at, const std::string& field, const std::string& problem)
    {
        throw Stop{LayoutFault{at, field, problem}};
    }

    size_t Left() const { return m_at < m_bytes.size() ? m_bytes.size() - m_at : 0; }

    // Stops unless n more bytes of field are left; what says what they hold.
    void Need(uint64_t n, const std::string& field, const std::string& what = std::string())
    {
        if (n > Left())
            Fail(m_at, field,
                 (what.empty() ? std::string() : what + ": ") + std::to_string(n) + " bytes needed, " +
                     std::to_string(Left()) + " left");
    }

    uint32_t Unsigned(size_t size, const std::string& field)
    {
        Need(size, field);
        uint32_t value = 0;
        // Little-endian, one byte at a time, so the field may lie at an odd offset: 12 01 gives
        // 0x12 | 0x01 << 8 = 0x0112.
        for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(m_bytes[m_at + i]) << (8 * i);
        m_at += size;
        return value;
    }

    int32_t Int32(const std::string& field) { return static_cast<int32_t>(Unsigned(4, field)); }

    void Skip(uint64_t n, const std::string& field, const std::string& what = std::string())
    {
        Need(n, field, what);
        // The cast loses nothing, since Need has shown that n is at most Left().
        m_at += static_cast<size_t>(n);
    }

    void CountedString(const std::string& field, bool compact)
    {
        const size_t countAt = m_at;
        const uint32_t units = Unsigned(4, field + " length");
        if (units == 0) return;
        if (!compact) {
            // Widened before doubling: in 32 bits, 0x80000000 units would come to 0 bytes and pass
            // the check.
            Skip(uint64_t{units} * 2, field, std::to_string(units) + " code units");
            return;
        }
        // Compact: the first unit in full, then one byte per unit, or a zero
        // byte and the unit in full. Each unit takes at least one byte.
        if (uint64_t{units} + 1 > Left())
            Fail(countAt, field,
                 std::to_string(units) + " code units cannot fit in the " + std::to_string(Left()) + " bytes left");
        // Three units saved as 41 00, 42, 00 34 12 take 2 + 1 + 3 = 6 bytes. The check above is
        // only the lower bound, here 4, so the loop still checks each unit.
        Skip(2, field, "code unit 0");
        for (uint32_t unit = 1; unit < units; ++unit) {
            Need(1, field, "code unit " + std::to_string(unit));
            if (m_bytes[m_at++] == 0) Skip(2, field, "code unit " + std::to_string(unit));
        }
    }

    SavedBag Bag(const std::string& owner)
    {
        SavedBag bag;
        // The count is signed: 0xFFFF becomes -1, the loop does not run and the bag counts as
        // empty, as in ReadBag.
        const int16_t count = static_cast<int16_t>(Unsigned(2, owner + " property count"));
        for (int16_t i = 0; i < count; ++i) {
            const std::string property = owner + " property " + std::to_string(i);
            const size_t nameAt = m_at;
            const uint32_t nameBytes = Unsigned(4, property + " name length");
            // Must come before the name is copied, or the copy would read past the end of the
            // bytes.
            Need(nameBytes, property + " name");
            std::string name(reinterpret_cast<const char*>(m_bytes.data() + m_at), nameBytes);
            name = name.substr(0, std::strlen(name.c_str()));  // a name ends at its first zero byte
            // Moves by the saved byte count, not by the shortened name: five bytes "ab", zero,
            // "cd" give the name "ab" but are passed whole.
            m_at += nameBytes;
            for (const std::string& earlier : bag.names)
                if (earlier == name)
                    Fail(nameAt, property + " name",
                         "\"" + name + "\" is named twice in one bag, and only the first can be read");
            const size_t typeAt = m_at;
            const uint16_t type = static_cast<uint16_t>(Unsigned(2, property + " type code"));
            // The walk cannot go on past an unknown code, because only the type tells how long the
            // value is and so where the next property starts.
            if (!TypeName(type)) Fail(typeAt, property + " type code", Hex(type, 4) + " is not a saved value type");
            Payload(type, property + " value");
            bag.types.push_back(type);
            bag.names.push_back(name);
        }
        return bag;
    }

    void Payload(uint16_t type, const std::string& field)
    {
        switch (type) {
        case 0x0000: return;
        case 0x0002: case 0x000B: Skip(2, field); return;
        case 0x0003: case 0x000A: Skip(4, field); return;
        case 0x0008: CountedString(field, m_compact); return;
        case 0x000D: {
            const uint32_t n = Unsigned(4, field + " byte count");
            Skip(n, field, std::to_string(n) + " stream bytes");
            return;
        }
        case 0x2002: case 0x2011: case 0x2012: {
            const uint32_t n = Unsigned(4, field + " element count");
            const uint64_t size = type == 0x2011 ? 1 : 2;
            // size has 64 bits, so the product cannot wrap for any 32-bit n.
            Skip(n * size, field, std::to_string(n) + " elements");
            return;
        }
        case 0x2008: {
            const uint32_t n = Unsigned(4, field + " element count");
            // Elements are compact whatever m_compact says, matching WriteStringArray. Each takes
            // at least its 4-byte length, so an excessive n runs into the end of the bytes.
            for (uint32_t i = 0; i < n; ++i) CountedString(field + " element " + std::to_string(i), true);
            return;
        }
        }
    }

    // A reference: the vector must outlive the walker, which WalkCollection uses only within one
    // expression.
    const std::vector<uint8_t>& m_bytes;
    size_t m_at;
    bool m_compact;
};

}  // namespace

const char* TypeName(uint16_t typeCode)
{
    for (const TypeRow& row : kTypes)
        if (row.code == typeCode) return row.name;
    return nullptr;
}

// The match is exact, including case; typeCode is left untouched when the result is false.
bool TypeCodeOf(const std::string& name, uint16_t& typeCode)
{
    for (const TypeRow& row : kTypes)
        if (name == row.name) {
            typeCode = row.code;
            return true;
        }
    return false;
}

bool WalkCollection(const std::vector<uint8_t>& bytes, size_t offset, bool compact, SavedLayout& layout,
                    LayoutFault& fault)
{
    // An offset equal to the size passes here and stops at the first field instead, with 2 bytes
    // needed and 0 left.
    if (offset > bytes.size()) {
        fault = LayoutFault{offset, "collection", "the offset lies past the end (" + std::to_string(bytes.size()) +
                                                      " bytes)"};
        return false;
    }
    try {
        // layout is assigned only after the whole record has been walked, so on a fault the
        // caller's layout keeps what it held.
        layout = Walker(bytes, offset, compact).Collection();
        return true;
    } catch (const Stop& stop) {
        fault = stop.fault;
        return false;
    }
}

}  // namespace dvrdump
