#pragma once
// The collection's ordered array of ranges. Each entry holds one counted
// reference, taken when stored and released when replaced or removed. Entries
// are any objects that implement IDovraRange; null is never stored. The
// entries lie in whole cache lines of their own: every edit's walk reads them.
//
// The array also keeps what a position index needs to know of its entries: a
// count that moves on every change of membership, the slots of the entries
// that are not plain ranges of this module, in array order, and, in each
// plain range, how many entries of all collections hold it
// (CDovraRange::EntryAdded).

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "DvrRange.h"
#include "com/CacheLine.h"
#include "com/ComPtr.h"
#include "range/DovraRange.h"

// Told of every plain range of this module that comes into the array or
// leaves it, under the collection's lock: the collection's own ranges'
// structures (range/OwnRanges.h). None of its calls fails.
class ArrayWatcher {
public:
    // After the entry is in place and counted (EntryAdded).
    virtual void Entered(CDovraRange& range) noexcept = 0;
    // Once the entry is out of the array, before it is counted out.
    virtual void Leaving(CDovraRange& range) noexcept = 0;
    // Every entry is about to leave at once.
    virtual void AllLeaving() noexcept = 0;

protected:
    ~ArrayWatcher() = default;
};

class CRangeArray {
public:
    using Entries = std::vector<ComPtr<IDovraRange>, LineAllocator<ComPtr<IDovraRange>>>;

    CRangeArray() = default;
    explicit CRangeArray(ArrayWatcher* watcher) noexcept : m_watcher(watcher) {}
    CRangeArray(const CRangeArray&) = delete;
    CRangeArray& operator=(const CRangeArray&) = delete;
    ~CRangeArray() { RemoveAll(); }

    LONG Count() const noexcept { return static_cast<LONG>(m_entries.size()); }

    // The entry with a reference of its own, or null outside 0..Count-1.
    ComPtr<IDovraRange> At(LONG index) const
    {
        if (index < 0 || index >= Count()) return nullptr;
        return m_entries[static_cast<size_t>(index)];
    }

    // The entry itself, no reference taken; only for 0 <= index < Count, and
    // only while nothing can release it.
    IDovraRange* Peek(LONG index) const noexcept { return m_entries[static_cast<size_t>(index)].Get(); }
    const ComPtr<IDovraRange>* Data() const noexcept { return m_entries.data(); }

    // Inserts before index (index == Count appends); the array takes a reference.
    void Insert(LONG index, IDovraRange* range)
    {
        MakeFirstRoom();
        RoomForForeign(range);
        m_entries.insert(m_entries.begin() + index, ComPtr<IDovraRange>(range));
        ShiftForeign(index, +1);
        CountIn(range, index);
    }
    void Append(IDovraRange* range)
    {
        MakeFirstRoom();
        RoomForForeign(range);
        m_entries.emplace_back(range);
        CountIn(range, Count() - 1);
    }
    // Room for count entries in all, for a load that knows how many will come.
    void Reserve(size_t count) { m_entries.reserve(count); }
    // The new entry is in place before the old one is released.
    void Replace(LONG index, IDovraRange* range)
    {
        RoomForForeign(range);
        ComPtr<IDovraRange> old = std::move(m_entries[static_cast<size_t>(index)]);
        m_entries[static_cast<size_t>(index)] = ComPtr<IDovraRange>(range);
        CountIn(range, index);
        CountOut(old.Get(), index);
    }

    // Takes the entry out first, then releases it, so a destructor that runs
    // during the release never sees a half-updated array.
    void RemoveAt(LONG index)
    {
        ComPtr<IDovraRange> removed = std::move(m_entries[static_cast<size_t>(index)]);
        m_entries.erase(m_entries.begin() + index);
        CountOut(removed.Get(), index);
        ShiftForeign(index, -1);
    }

    // Every entry, taken out at once: the array is empty before the first of
    // them is released.
    Entries TakeAll() noexcept
    {
        if (m_watcher && !m_entries.empty()) m_watcher->AllLeaving();
        Entries taken = std::exchange(m_entries, Entries());
        m_foreignSlots.clear();
        for (const ComPtr<IDovraRange>& entry : taken) CountOut(entry.Get(), -1);
        return taken;
    }

    // Releases every entry, the last one first, once the array is empty: a
    // host's range whose release calls back into the collection finds it
    // empty, and what it adds stays.
    void RemoveAll() noexcept
    {
        Entries removed = TakeAll();
        while (!removed.empty()) removed.pop_back();
        KeepRoom(removed);
    }

    // An emptied list taken out by TakeAll gives its room back to the array,
    // for the entries that follow, unless a release has put entries in meanwhile.
    void KeepRoom(Entries& emptied) noexcept
    {
        if (m_entries.empty() && emptied.empty()) m_entries.swap(emptied);
    }

    // Moves on every change of membership: an entry added, removed or replaced.
    uint64_t Membership() const noexcept { return m_membership; }
    // Entries that are not plain ranges of this module (a host's own, an
    // aggregated one): their positions can change without any sign, and an
    // edit reaches them only through their accessors.
    LONG ForeignEntries() const noexcept { return static_cast<LONG>(m_foreignSlots.size()); }
    // Their slots in array order: the i-th of them, and the place in that
    // list of the first after slot `after` (ForeignEntries when none), for a
    // walk that goes on after an array that a host's call changed
    // (Membership moved).
    LONG ForeignSlot(LONG i) const noexcept { return m_foreignSlots[static_cast<size_t>(i)]; }
    LONG ForeignAfter(LONG after) const noexcept
    {
        return static_cast<LONG>(std::upper_bound(m_foreignSlots.begin(), m_foreignSlots.end(), after) -
                                 m_foreignSlots.begin());
    }

private:
    // A collection holds a few ranges or many: the first entry gets a line's
    // room, so a small collection grows its array once at most, not three times.
    void MakeFirstRoom()
    {
        if (m_entries.capacity() == 0) m_entries.reserve(kCacheLine / sizeof(ComPtr<IDovraRange>));
    }

    // The slot list kept in step with the entries, in one place: room is
    // made before the entries change, so that the steps after cannot fail.
    // Each step costs the foreign entries at most.
    void RoomForForeign(IDovraRange* range)
    {
        if (!CDovraRange::FromInterface(range) && m_foreignSlots.size() == m_foreignSlots.capacity())
            m_foreignSlots.reserve(std::max<size_t>(8, 2 * m_foreignSlots.capacity()));
    }
    // Slots from `from` on move by delta: an entry went in or out there.
    void ShiftForeign(LONG from, LONG delta) noexcept
    {
        for (auto slot = std::lower_bound(m_foreignSlots.begin(), m_foreignSlots.end(), from);
             slot != m_foreignSlots.end(); ++slot)
            *slot += delta;
    }
    // slot: where the entry stands (came in) or stood (went out); -1 when
    // every entry leaves at once and the list is already empty.
    void CountIn(IDovraRange* range, LONG slot) noexcept
    {
        ++m_membership;
        if (CDovraRange* own = CDovraRange::FromInterface(range)) {
            own->EntryAdded();
            if (m_watcher) m_watcher->Entered(*own);
        } else {
            m_foreignSlots.insert(std::lower_bound(m_foreignSlots.begin(), m_foreignSlots.end(), slot), slot);
        }
    }
    void CountOut(IDovraRange* range, LONG slot) noexcept
    {
        ++m_membership;
        if (CDovraRange* own = CDovraRange::FromInterface(range)) {
            if (m_watcher) m_watcher->Leaving(*own);
            own->EntryRemoved();
        } else if (range && slot >= 0) {
            m_foreignSlots.erase(std::lower_bound(m_foreignSlots.begin(), m_foreignSlots.end(), slot));
        }
    }

    Entries m_entries;
    ArrayWatcher* m_watcher = nullptr;
    uint64_t m_membership = 0;
    // The slots of the entries that are not plain ranges of this module, in
    // array order.
    std::vector<LONG> m_foreignSlots;
};
