#pragma once
// Which ranges a batch of the range editor emptied: those whose length of the
// edited pair was above 0 before the batch and is 0 after it, each once, at
// its first entry, in array order. The one rule for every path of the batch.
//
// A path enters the array's entries as they stand before the edits, then
// tells every length of a range that it learns, in the order it learns them:
// the first is the range's length before, the last its length after. A range
// none is learned of is left out (a host's range whose accessors fail), and
// so is one entered later (put into the array by a host's call on the way).
// What a path learns is what it may read without calls of its own:
//   - a range of this module: its pair, read before and after the edits;
//   - a host's range in a collection of this module: the lengths the edits
//     themselves read and write on it, so that it sees exactly the calls the
//     edits one by one make (CDovraRanges::ApplyEditsOneByOne);
//   - a range of a host's collection: its length accessor, before the edits
//     and, for one that may have been emptied, after them.
// The batch at once (CDovraRanges::ApplyEditsAtOnce) reads every range's
// pair as it moves it, and applies Emptied by array slot itself, without
// records: it keeps no table of its ranges.

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "DvrRange.h"
#include "com/ComPtr.h"

class EmptiedRanges {
public:
    // The rule, for a range's length before the batch and after it.
    static constexpr bool Emptied(LONG before, LONG after) noexcept { return before > 0 && after == 0; }

    struct Entered {
        size_t record;  // one for each range, however many entries hold it
        bool first;     // the range's first entry
    };
    // The array's next entry, before the edits.
    Entered Enter(IDovraRange* range);
    // The record of a range entered, or kNone.
    static constexpr size_t kNone = static_cast<size_t>(-1);
    size_t Find(IDovraRange* range) const noexcept;

    // A length of the record's range that the batch learned.
    void Saw(size_t record, LONG length) noexcept;

    size_t Records() const noexcept { return m_records.size(); }
    IDovraRange* RangeOf(size_t record) const noexcept { return m_records[record].range.Get(); }
    // Whether the record's range can still be one the batch empties: its
    // length before was learned and is above 0. Only those need a length after.
    bool MayBeEmptied(size_t record) const noexcept
    {
        return m_records[record].seen && m_records[record].first > 0;
    }

    // The ranges emptied, in the order of their first entries, appended.
    void TakeInto(std::vector<ComPtr<IDovraRange>>& emptied);

private:
    struct Record {
        ComPtr<IDovraRange> range;
        bool seen = false;
        LONG first = 0;
        LONG last = 0;
    };
    std::vector<Record> m_records;
    std::unordered_map<IDovraRange*, size_t> m_byRange;
};
