/*
 * Keeps a collection's array of ranges and its two texts, and makes new ranges and collections. An
 * index is checked before the array changes, and a new text is built in a local store and swapped
 * in, so a failed allocation leaves the old one standing. AddRange works through InsertNewRange,
 * which can also take ranges that RemoveAllKeepingSpares emptied, so a load calls that first and
 * passes the spares on. Setting the current text can drop the ranges, while setting the origin
 * text leaves them.
 */
#include "range/DovraRanges.h"

#include "range/DovraRange.h"

#include "com/LineSlots.h"

// The block size below is a division that drops any remainder, so a size that is not whole lines
// would give blocks too small for the object.
static_assert(sizeof(ComObject<CDovraRanges>) % kCacheLine == 0, "a collection is whole lines");

namespace {

// Constant-initialised: no guard on the way to a block.
LineSlots g_collectionBlocks{sizeof(ComObject<CDovraRanges>) / kCacheLine};

}  // namespace

LineSlots& CDovraRanges::Slots() noexcept { return g_collectionBlocks; }

CDovraRanges::~CDovraRanges()
{
    // Texts, then the bag, then the ranges (last first).
    m_originText.Reset();
    m_text.Reset();
    Bag().RemoveAll();
    m_ranges.RemoveAll();
}

STDMETHODIMP CDovraRanges::get_Count(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = m_ranges.Count(); });
}

STDMETHODIMP CDovraRanges::get_item(LONG Index, IDovraRange** pVal)
{
    return Method(*this, [&] { RequireOut(pVal); }, [&] {
        // The reference taken here is the one the caller receives through Detach.
        ComPtr<IDovraRange> entry = m_ranges.At(Index);
        if (!entry) Raise(E_INVALIDARG);
        *pVal = entry.Detach();
    });
}

STDMETHODIMP CDovraRanges::put_item(LONG Index, IDovraRange* range)
{
    return Method(*this, [&] { RequirePointer(range); }, [&] {
        // Count itself is allowed and appends: with 3 ranges, 0 to 2 replace, 3 appends, and -1
        // and 4 are refused.
        if (Index < 0 || Index > m_ranges.Count()) Raise(E_INVALIDARG);
        if (Index == m_ranges.Count())
            m_ranges.Append(range);
        else
            m_ranges.Replace(Index, range);
    });
}

STDMETHODIMP CDovraRanges::AddRange(LONG Index, IDovraRange** ppNewRange)
{
    return Method(*this, [&] { RequireOut(ppNewRange); }, [&] { *ppNewRange = InsertNewRange(Index).Detach(); });
}

ComPtr<IDovraRange> CDovraRanges::InsertNewRange(LONG index, SpareRanges* spares)
{
    // With 3 ranges, 1 inserts before the second, -1 and 3 append, and -2 and 4 are refused before
    // any spare is used up.
    if (index < -1 || index > m_ranges.Count()) Raise(E_INVALIDARG);
    ComPtr<IDovraRange> range;
    if (spares && !spares->empty()) {
        // Spares were stored last entry first, so taking from the back reuses them in their old
        // array order: A, B, C are kept as C, B, A and come out as A, B, C.
        range = std::move(spares->back());
        spares->pop_back();
    } else {
        ComObject<CDovraRange>* created;
        RaiseIfFailed(CDovraRange::CreateObject(&created));
        // The object has no reference yet: a failing query must destroy it.
        created->AddRef();
        HRESULT hr = created->QueryInterface(IID_IDovraRange, range.ReceiveVoid());
        created->Release();
        RaiseIfFailed(hr);
    }
    if (index == -1 || index == m_ranges.Count())
        m_ranges.Append(range.Get());
    else
        m_ranges.Insert(index, range.Get());
    return range;
}

CDovraRanges::SpareRanges CDovraRanges::RemoveAllKeepingSpares()
{
    m_tagCounter = 0;
    // The array is empty before any range is released or emptied: either may
    // call out of this module (a host's range, a value that is an object).
    CRangeArray::Entries removed = m_ranges.TakeAll();
    SpareRanges spares;
    bool keep = true;
    // Room for all entries is reserved now, so the push_back in the loop cannot throw halfway
    // through.
    try {
        spares.reserve(removed.size());
    } catch (const std::bad_alloc&) {
        keep = false;  // then every range is released
    }
    while (!removed.empty()) {
        // Moved, not copied: a second reference would make ResetIfOnlyReference see a shared
        // range. One that is not kept is released at the end of its turn.
        ComPtr<IDovraRange> last = std::move(removed.back());
        removed.pop_back();
        CDovraRange* own = keep ? CDovraRange::FromInterface(last.Get()) : nullptr;
        if (own && own->ResetIfOnlyReference()) spares.push_back(std::move(last));
    }
    m_ranges.KeepRoom(removed);
    return spares;
}

STDMETHODIMP CDovraRanges::RemoveRange(LONG Index)
{
    return Method(*this, [&] {
        // Here -1 and Count are errors, unlike in AddRange.
        if (Index < 0 || Index >= m_ranges.Count()) Raise(E_INVALIDARG);
        m_ranges.RemoveAt(Index);
    });
}

STDMETHODIMP CDovraRanges::RemoveAllRanges()
{
    return Method(*this, [&] {
        m_tagCounter = 0;
        m_ranges.RemoveAll();
    });
}

STDMETHODIMP CDovraRanges::get_Text(BSTR* pVal)
{
    return Method(*this, [&] { RequireOut(pVal); }, [&] { *pVal = m_text.Copy().Detach(); });
}

STDMETHODIMP CDovraRanges::get_OriginText(BSTR* pVal)
{
    return Method(*this, [&] { RequireOut(pVal); }, [&] { *pVal = m_originText.Copy().Detach(); });
}

STDMETHODIMP CDovraRanges::put_Text(BSTR text)
{
    return Method(*this, [&] { RequirePointer(text); }, [&]() -> HRESULT {
        TextStore copy;
        copy.Assign(text, BstrLength(text));
        // An equal text returns before the removal below, so the ranges survive whatever
        // m_removeOnPutText holds.
        if (m_text.Holds(text, BstrLength(text))) return S_FALSE;
        // Before the swap, so a failed removal leaves the old text in place.
        if (m_removeOnPutText) RaiseIfFailed(Self()->RemoveAllRanges());
        m_text.Swap(copy);
        return S_OK;
    });
}

STDMETHODIMP CDovraRanges::put_OriginText(BSTR text)
{
    return Method(*this, [&] { RequirePointer(text); }, [&]() -> HRESULT {
        TextStore copy;
        copy.Assign(text, BstrLength(text));
        if (m_originText.Holds(text, BstrLength(text))) return S_FALSE;
        m_originText.Swap(copy);
        return S_OK;
    });
}

STDMETHODIMP CDovraRanges::Clear()
{
    return Method(*this, [&] {
        // Both empty texts first, so a failed allocation changes nothing.
        TextStore emptyText, emptyOrigin;
        emptyText.Assign(L"", 0);
        emptyOrigin.Assign(L"", 0);
        Bag().RemoveAll();
        m_ranges.RemoveAll();
        // Both texts end up set to empty, not unset as in a new collection.
        m_text.Swap(emptyText);
        m_originText.Swap(emptyOrigin);
    });
}

STDMETHODIMP CDovraRanges::get_RemoveOnPutText(LONG* pVal)
{
    return Method(*this, [&] { RequirePointer(pVal); }, [&] { *pVal = m_removeOnPutText; });
}

STDMETHODIMP CDovraRanges::put_RemoveOnPutText(LONG value)
{
    // Any value is stored as given; put_Text treats all but 0 as yes.
    return Method(*this, [&] { m_removeOnPutText = value; });
}

STDMETHODIMP CDovraRanges::CreateRanges(IDovraRanges** ppRanges)
{
    return UnlockedMethod([&] { RequireOut(ppRanges); }, [&] {
        return ComObject<CDovraRanges>::CreateInstance(IID_IDovraRanges, reinterpret_cast<void**>(ppRanges));
    });
}

STDMETHODIMP CDovraRanges::CreateRange(IDovraRange** ppRanges)
{
    // The new range is in no array until put_item places it.
    return UnlockedMethod([&] { RequireOut(ppRanges); }, [&] {
        return ComObject<CDovraRange>::CreateInstance(IID_IDovraRange, reinterpret_cast<void**>(ppRanges));
    });
}
