/*
 * Keeps one record per distinct range, indexed by pointer, and folds its reported lengths into a
 * first and a last.
 */
#include "range/EmptiedRanges.h"

EmptiedRanges::Entered EmptiedRanges::Enter(IDovraRange* range)
{
    const auto found = m_byRange.find(range);
    if (found != m_byRange.end()) return {found->second, false};
    m_records.push_back({ComPtr<IDovraRange>(range)});
    try {
        m_byRange.emplace(range, m_records.size() - 1);
    } catch (...) {
        // Otherwise a failed map insertion would leave a record that Find cannot reach.
        m_records.pop_back();
        throw;
    }
    return {m_records.size() - 1, true};
}

size_t EmptiedRanges::Find(IDovraRange* range) const noexcept
{
    const auto found = m_byRange.find(range);
    return found == m_byRange.end() ? kNone : found->second;
}

void EmptiedRanges::Saw(size_t record, LONG length) noexcept
{
    Record& r = m_records[record];
    // Lengths 5, 3, 0 leave first 5 and last 0, emptied; 0, 4, 0 does not count.
    if (!r.seen) {
        r.seen = true;
        r.first = length;
    }
    r.last = length;
}

void EmptiedRanges::TakeInto(std::vector<ComPtr<IDovraRange>>& emptied)
{
    // Moves the references out of the records, so call it last.
    for (Record& r : m_records)
        if (r.seen && Emptied(r.first, r.last)) emptied.push_back(std::move(r.range));
}
