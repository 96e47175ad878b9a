#pragma once
// A ranges collection: the current text, the text it was made from, and an
// ordered array of ranges kept aligned with both through every edit.
//
// The members are spread over files by concern; each member below is
// defined in the file of its group:
//   range/DovraRanges.cpp          creation, Count, item, AddRange, RemoveRange,
//                                  RemoveAllRanges, Clear, Text, OriginText,
//                                  RemoveOnPutText, CreateRanges, CreateRange
//   range/DovraRangesEdits.cpp     InsertString, RemoveString and their origin
//                                  forms; the edit walk (AdjustRanges)
//   range/DovraRangesRangeText.cpp RangeText, RangeOriginText,
//                                  ReplaceText4Range, ReplaceOriginText4Range
//   range/DovraRangesTags.cpp      InsertTag, RemoveTag
//   range/DovraRangesEnum.cpp      EnumRanges
//   range/DovraRangesCombine.cpp   Concatenate, ExtractRanges
//   range/DovraRangesSelect.cpp    SelectRanges, SelectByPosition (for range
//                                  queries), FromInterface, and what a walk
//                                  tells the position index (RangesMoved,
//                                  BatchMoved)
//   range/DovraRangesBatch.cpp     ApplyEdits, the range editor's batch
//   persist/RangesRecord.cpp       Load, Save, Load2, Save2: the collection record
//   persist/RangesData.cpp         Data get and put
//   range/PropertyBagMembers.h     the property bag's members, shared with ranges
// Each of the two texts is a TextStore (range/TextStore.h); the position
// indexes are range/PositionIndex.h.

#include "DvrRange.h"
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "range/DovraRange.h"
#include "range/OwnRanges.h"
#include "range/PositionIndex.h"
#include "range/PropertyBagMembers.h"
#include "range/RangeAdjust.h"
#include "range/RangeArray.h"
#include "range/TextStore.h"
#include "com/Bstr.h"
#include "com/CacheLine.h"
#include "com/LineSlots.h"
#include "com/ComObject.h"
#include "com/ObjectRoot.h"

class PositionCriterion;
class RangeCriterion;

// Aligned to a cache line and a whole number of lines long: every call writes
// the lock word, and an edit the texts' lengths, and made one after another
// with another thread's collection they would share a line with it. A plain
// collection is made in a block of whole lines (com/LineSlots.h); an
// aggregated one by the over-aligned operator new (the heap alone aligns to
// 16 bytes on x64 and 8 on x86).
class alignas(kCacheLine) CDovraRanges : public ObjectRoot,
                                         public PropertyBagMembers<IDovraRanges5, CDovraRanges>,
                                         public PlacedInLineSlots<CDovraRanges> {
public:
    using Interfaces = InterfaceMap<IDovraRanges5, IDovraRanges4, IDovraRanges3, IDovraRanges2, IDovraRanges,
                                    IDovraPropertyBag, IDispatch>;

    ~CDovraRanges();

    static LineSlots& Slots() noexcept;

    // IDovraRanges
    STDMETHODIMP get_Count(LONG* pVal) override;
    STDMETHODIMP get_item(LONG Index, IDovraRange** pVal) override;
    STDMETHODIMP put_item(LONG Index, IDovraRange* range) override;
    STDMETHODIMP AddRange(LONG Index, IDovraRange** ppNewRange) override;
    STDMETHODIMP RemoveRange(LONG Index) override;
    STDMETHODIMP RemoveAllRanges() override;
    STDMETHODIMP get_Text(BSTR* pVal) override;
    STDMETHODIMP put_Text(BSTR text) override;
    STDMETHODIMP get_OriginText(BSTR* pVal) override;
    STDMETHODIMP put_OriginText(BSTR text) override;
    STDMETHODIMP InsertString(LONG Pos, BSTR SubStr) override;
    STDMETHODIMP RemoveString(LONG Pos, LONG Length) override;
    STDMETHODIMP InsertTag(LONG Pos, VARIANT varParam, BSTR* pNewTag) override;
    STDMETHODIMP RemoveTag(LONG Pos) override;
    STDMETHODIMP Load(IUnknown* pStreamOrStorage) override;
    STDMETHODIMP Save(IUnknown* pStreamOrStorage) override;
    STDMETHODIMP get_EnumRanges(VARIANT varPropertyName, VARIANT varPropertyValue, IUnknown** pVal) override;
    STDMETHODIMP InsertOriginString(LONG Pos, BSTR SubStr) override;
    STDMETHODIMP RemoveOriginString(LONG Pos, LONG Length) override;
    STDMETHODIMP Concatenate(IDovraRanges* pRanges) override;
    STDMETHODIMP ExtractRanges(IDovraRange* pDimensions, IDovraRanges* pDstRanges) override;
    STDMETHODIMP Clear() override;

    // IDovraRanges2
    STDMETHODIMP get_Data(VARIANT* pVal) override;
    STDMETHODIMP put_Data(VARIANT value) override;
    STDMETHODIMP get_RemoveOnPutText(LONG* pVal) override;
    STDMETHODIMP put_RemoveOnPutText(LONG value) override;

    // IDovraRanges3
    STDMETHODIMP get_RangeText(LONG Index, BSTR* pVal) override;
    STDMETHODIMP get_RangeOriginText(LONG Index, BSTR* pVal) override;
    STDMETHODIMP ReplaceText4Range(LONG Index, BSTR Text) override;
    STDMETHODIMP ReplaceOriginText4Range(LONG Index, BSTR Text) override;

    // IDovraRanges4
    STDMETHODIMP Load2(IUnknown* pStreamOrStorage, LONG Flags) override;
    STDMETHODIMP Save2(IUnknown* pStreamOrStorage, LONG Flags) override;

    // IDovraRanges5
    STDMETHODIMP CreateRanges(IDovraRanges** ppRanges) override;
    STDMETHODIMP CreateRange(IDovraRange** ppRanges) override;

    // A plain collection of this module behind ranges, recognised without
    // calling it, or null (a host's own collection, an aggregated one).
    static CDovraRanges* FromInterface(IDovraRanges* ranges) noexcept;

    // The ranges that meet criterion, in array order, each with a reference of
    // its own: one pass under this collection's lock, the plain ranges of this
    // module through their fast path, any other range through its accessors.
    std::vector<ComPtr<IDovraRange>> SelectRanges(const RangeCriterion& criterion);
    // The same for RangesAt and RangesIn, through the collection's position
    // index of that pair, made at the first such query
    // (range/PositionIndex.h). A collection that holds any range but plain
    // ones of this module reads every range, as SelectRanges does.
    std::vector<ComPtr<IDovraRange>> SelectByPosition(const PositionCriterion& criterion);

    // The range editor's work, under this collection's lock for the whole
    // call: edits of the text of pair, sorted by position with their
    // stretches apart, each checked here against that text (E_INVALIDARG,
    // nothing changed); the effect of making them one by one from the
    // highest position down. emptied gets the ranges whose length of that
    // pair was above 0 before and is 0 after, in array order, each once.
    // S_FALSE when no edit changes anything.
    HRESULT ApplyEdits(RangePair pair, const std::vector<TextEdit>& edits,
                       std::vector<ComPtr<IDovraRange>>& emptied);

private:
    // This collection's own interface: calls that must go through it (Text put
    // calling RemoveAllRanges, the tag operations, Load, Data) use this.
    IDovraRanges5* Self() noexcept { return Interfaces::Table(this); }

    // Ranges of this server that a load took out of the array and emptied,
    // to be used again for the records it reads (see RemoveAllKeepingSpares).
    using SpareRanges = std::vector<ComPtr<IDovraRange>>;

    // AddRange's work, under the lock: a new range of this server inserted
    // before index (-1 or Count: appended), with a reference for the caller.
    // A spare, when there is one, stands in for the new range.
    ComPtr<IDovraRange> InsertNewRange(LONG index, SpareRanges* spares = nullptr);

    // RemoveAllRanges for a load: every entry leaves the array, the last one
    // first, and each is released as there, except a range of this server
    // that only the array held, which is emptied and kept. Freeing and making
    // 100,000 ranges again is most of the cost of a load that replaces them.
    SpareRanges RemoveAllKeepingSpares();

    // The collection record (persist/RangesRecord.cpp): one save step and one
    // load step behind Save, Save2, Load, Load2 and Data.
    class RecordCarrier;
    void SaveRecord(const RecordCarrier& carrier);
    void WriteRecord(StreamAdapter& out, bool compact);
    void LoadRecord(const RecordCarrier& carrier, bool rewind);

    // Edits and per-range text, written once for both pairs; under the lock
    // (range/DovraRangesEdits.cpp, range/DovraRangesRangeText.cpp).
    TextStore& TextOf(RangePair pair) noexcept { return pair == RangePair::Text ? m_text : m_originText; }
    HRESULT InsertInto(RangePair pair, LONG Pos, BSTR SubStr);
    HRESULT RemoveFrom(RangePair pair, LONG Pos, LONG Length);
    void CopyRangeText(RangePair pair, LONG Index, BSTR* pVal);
    HRESULT ReplaceRangeText(RangePair pair, LONG Index, BSTR Text);
    // Runs the edits, in order, on each entry but skipIndex. While the pair's
    // structure is in use (m_own), the ranges of this module move through it
    // and its walked list (or, for what is left when memory runs out, by
    // WalkOwnRanges), and then the host's and aggregated ranges alone
    // through their accessors (WalkForeignRanges): the cost is theirs and the
    // edit's chunks, not the array's. Otherwise every entry from entry 0 up
    // (WalkAllRanges).
    void AdjustRanges(RangePair pair, RangeEdits edits, LONG skipIndex = -1);
    void WalkAllRanges(RangePair pair, RangeEdits edits, LONG skipIndex, bool& movedShared, bool& foreignSeen);
    void WalkOwnRanges(RangePair pair, RangeEdits edits, LONG skipIndex, bool& movedShared);
    void WalkForeignRanges(RangePair pair, RangeEdits edits, LONG skipIndex, bool& foreignSeen);
    void AdjustRanges(RangePair pair, std::initializer_list<RangeEdit> edits, LONG skipIndex = -1)
    {
        AdjustRanges(pair, RangeEdits(edits.begin(), edits.size()), skipIndex);
    }

    // What every walk that moves the ranges of one pair calls once it is
    // done, whatever moved them: the position index of that pair runs the
    // same edits on its copy at its next query. movedShared: the walk moved a
    // range that another entry holds too (here or in another collection),
    // whose indexes then read their ranges again. foreignSeen: the walk ran a
    // host's accessors, which may have called back into this collection.
    void RangesMoved(RangePair pair, RangeEdits edits, LONG skipIndex, bool movedShared, bool foreignSeen) noexcept;
    // The same for a batch of edits (the range editor's): the position index
    // of that pair reads every range again at its next query, which costs
    // about one walk, where replaying the batch's edits would cost one each.
    void BatchMoved(RangePair pair, bool movedShared) noexcept;

    // One edit of one pair through a range's accessors, and what it saw of
    // the range's length: the value read, and the value the range holds
    // after it as far as the calls tell (read is false when a read failed).
    struct SeenLength {
        bool read;
        LONG before;
        LONG after;
    };
    static SeenLength AdjustThroughAccessors(IDovraRange* range, const RangePairAccessors& pair,
                                             const RangeEdit& edit);

    // ApplyEdits' two paths (range/DovraRangesBatch.cpp): every own range
    // moved once after the new text is built once, or, while a host's range
    // stands in the array, each edit as RemoveString and InsertString make
    // it, so that the host's range sees the same accessor calls.
    using RangeList = std::vector<ComPtr<IDovraRange>>;
    void ApplyEditsAtOnce(RangePair pair, const std::vector<TextEdit>& edits, RangeList& emptied);
    void ApplyEditsThroughStructure(RangePair pair, const std::vector<TextEdit>& edits, RangeList& emptied);
    // One range moved by `turns` turns of the batch, as the walk moves a
    // range held by that many entries; true when it lost its text.
    static bool MoveByTurns(CDovraRange& own, RangePair pair, const EditBatch& batch, int turns, bool& movedShared) noexcept;
    void ApplyEditsOneByOne(RangePair pair, const std::vector<TextEdit>& edits, UINT longest, RangeList& emptied);

    // The one walk over the array, from entry 0 up, skipping skipIndex:
    // own(range, entry) for a plain range of this module, which calls nothing
    // back, so the array's reference keeps it alive; host(entry) for any other,
    // with a reference of its own while its code runs. Both the edit walk and
    // SelectRanges read Count again after every host's range: its accessor may
    // call back into this collection and change the array, and the walk then
    // goes on by index. A plain range calls nothing, so the count it leaves
    // stays in a register. own is taken by value: a copy in the walk's frame,
    // whose captures the compiler keeps in registers across the ranges'
    // atomic loads and stores. A null host leaves those entries alone,
    // uncalled. The choice of loop is made here once: an array
    // of plain ranges alone (the usual one) is walked with no table read per
    // entry; the other loop reads each entry's table.
    template <class Own, class Host>
    void WalkRanges(Own own, Host&& host, LONG skipIndex = -1);

    // Before the array, which tells it of every range that comes and goes
    // until the array's last entry is gone.
    OwnRanges m_own;
    CRangeArray m_ranges{&m_own};
    TextStore m_text;         // unset while never set
    TextStore m_originText;   // unset while never set
    LONG m_tagCounter = 0;
    LONG m_removeOnPutText = 1;
    // Only once this collection has been asked a position query.
    std::unique_ptr<PositionIndexes> m_positionIndex;
};

template <class Own, class Host>
void CDovraRanges::WalkRanges(Own own, Host&& host, LONG skipIndex)
{
    // Ranges live wherever the heap put them: the walk asks for the object a
    // few entries ahead while it works on this one, so it waits on memory less.
    constexpr LONG kAhead = 8;
    LONG count = m_ranges.Count();
    if (m_ranges.ForeignEntries() == 0) {
        const ComPtr<IDovraRange>* entries = m_ranges.Data();
        for (LONG i = 0; i < count; ++i) {
            if (i + kAhead < count) __builtin_prefetch(entries[i + kAhead].Get());
            if (i == skipIndex) continue;
            IDovraRange* entry = entries[i].Get();
            own(*static_cast<CDovraRange*>(entry), entry);
        }
        return;
    }
    // Read once: the table of plain ranges does not change while any exists.
    const void* const plainTable = ComObject<CDovraRange>::PlainTable();
    for (LONG i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(m_ranges.Peek(i + kAhead));
        if (i == skipIndex) continue;
        IDovraRange* entry = m_ranges.Peek(i);
        if (plainTable && ComObject<CDovraRange>::TableOf(entry) == plainTable) {
            own(*static_cast<CDovraRange*>(entry), entry);
            continue;
        }
        if constexpr (!std::is_null_pointer_v<std::decay_t<Host>>) {
            host(m_ranges.At(i));
            count = m_ranges.Count();
        }
    }
}
