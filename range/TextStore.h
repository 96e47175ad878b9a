#pragma once
// One of a collection's two texts: unset, or a run of UTF-16 code units (any
// of them zero; none at all for the empty text, which differs from unset).
//
// The units are kept in storage with room to spare: an edit moves them in
// place, and only an edit that outgrows the room makes new storage, about
// half as long again as needed, so that the next edits fit again. Growing is
// the one step of an edit that can fail, and it comes before anything changes.
//
// The storage is whole cache lines of its own (com/CacheLine.h), not a
// platform string: every edit writes the units and a string from the heap
// shares its first and last lines with whatever the heap put beside it,
// another thread's collection included.

#include <windows.h>
#include <oleauto.h>

#include "com/Bstr.h"

// One edit of a batch: the stretch [pos, pos + removed) of the text as it
// is before the batch, replaced by inserted[0, count).
struct TextEdit {
    UINT pos;
    UINT removed;
    const OLECHAR* inserted;
    UINT count;
};

class TextStore {
public:
    TextStore() noexcept = default;
    ~TextStore();
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    bool IsNull() const noexcept { return !m_units; }
    UINT Length() const noexcept { return m_length; }
    // The units; null only while unset. Valid until the text next changes.
    const OLECHAR* Units() const noexcept { return m_units; }

    // A new string holding the text, null while unset; raises E_OUTOFMEMORY.
    Bstr Copy() const;
    // Same length and code units as units[0, count); an unset text equals nothing.
    bool Holds(const OLECHAR* units, UINT count) const noexcept;

    // The text becomes a copy of units[0, count), or of the string given (a
    // null string: unset); raises E_OUTOFMEMORY and stays as it was when
    // there is no room. The room is used again when the copy fits in it, so a
    // large text loaded again costs no fresh pages.
    void Assign(const OLECHAR* units, UINT count);
    void Assign(const Bstr& text);
    void Swap(TextStore& other) noexcept;
    void Reset() noexcept;

    // Replaces the removed units from pos on (the caller keeps pos + removed
    // within the text) by inserted[0, count); an unset text becomes set. Raises
    // E_OUTOFMEMORY, with nothing changed, when there is no room or the text
    // would pass INT_MAX units, which no 32-bit position could address.
    void Splice(UINT pos, UINT removed, const OLECHAR* inserted, UINT count);
    // Every edit at once, into a new string: the edits sorted by pos, their
    // stretches apart and within the text. Raises as Splice does.
    void SpliceAll(const TextEdit* edits, size_t count);
    // Room for length units in all, so that splices up to that length cannot
    // fail; raises E_OUTOFMEMORY, with nothing changed, when there is none.
    // An unset text stays unset: its first splice makes its room.
    void Reserve(UINT length);

    // The units the storage holds (Length at most), for tests of its layout.
    UINT Room() const noexcept { return m_room; }

private:
    // Storage for at least `units` units (one line for none), rounded up to
    // whole lines; raises E_OUTOFMEMORY.
    static OLECHAR* AllocateRoom(UINT units, UINT& room);
    // The same with half as much again to spare where that can be had.
    static OLECHAR* AllocateAmpleRoom(UINT units, UINT& room);

    OLECHAR* m_units = nullptr;  // null while unset
    UINT m_room = 0;             // units the storage holds
    UINT m_length = 0;           // units of text at the start of the storage
};
