// The text of one range, read or replaced; written once for both pairs.

#include "range/DovraRange.h"
#include "range/DovraRanges.h"

namespace {

struct PairPositions {
    LONG start = 0;
    LONG length = 0;
};

// S, then L, through the range's accessors; raises their failure.
PairPositions ReadPositions(IDovraRange* range, RangePair pair)
{
    const RangePairAccessors& accessors = RangePairAccessors::Of(pair);
    PairPositions p;
    RaiseIfFailed((range->*accessors.getStart)(&p.start));
    RaiseIfFailed((range->*accessors.getLength)(&p.length));
    return p;
}

ComPtr<IDovraRange> EntryOrInvalid(const CRangeArray& ranges, LONG index)
{
    ComPtr<IDovraRange> range = ranges.At(index);
    if (!range) Raise(E_INVALIDARG);
    return range;
}

}  // namespace

// A range that lies partly or wholly outside its text reads as the code units
// of the text it covers, none if it covers none: the end is already cut so, and
// ranges may stand outside a text that was set without removing them. Worked
// out in 64 bits, as S + L may not fit 32.
void CDovraRanges::CopyRangeText(RangePair pair, LONG Index, BSTR* pVal)
{
    const TextStore& text = TextOf(pair);
    if (text.Length() == 0) return;  // unset or empty: a null string; Index is not looked at
    const PairPositions p = ReadPositions(EntryOrInvalid(m_ranges, Index).Get(), pair);
    const long long size = text.Length();
    const long long begin = p.start < 0 ? 0 : p.start;
    long long end = static_cast<long long>(p.start) + p.length;
    if (end > size) end = size;
    const UINT count = end > begin ? static_cast<UINT>(end - begin) : 0;
    *pVal = text.CopyRange(static_cast<UINT>(begin), count).Detach();
}

// A range that does not lie within its text (S or L below 0, S + L beyond the
// end) is refused with E_INVALIDARG and nothing changes: it marks no stretch to
// replace, and cutting it would put the new string where the range does not
// point and move the other ranges by an edit it does not name.
HRESULT CDovraRanges::ReplaceRangeText(RangePair pair, LONG Index, BSTR Text)
{
    TextStore& text = TextOf(pair);
    if (text.Length() == 0) return pair == RangePair::Text ? S_OK : E_NOTIMPL;
    ComPtr<IDovraRange> range = EntryOrInvalid(m_ranges, Index);
    const PairPositions p = ReadPositions(range.Get(), pair);
    if (p.start < 0 || p.length < 0 || static_cast<long long>(p.start) + p.length > text.Length())
        Raise(E_INVALIDARG);

    text.Splice(static_cast<UINT>(p.start), static_cast<UINT>(p.length), Text, BstrLength(Text));
    // The new text fits INT_MAX, so the new string's length does too.
    const LONG count = static_cast<LONG>(BstrLength(Text));
    RaiseIfFailed((range.Get()->*RangePairAccessors::Of(pair).putLength)(count));
    AdjustRanges(pair, {{EditKind::Removal, p.start, p.length}, {EditKind::Insertion, p.start, count}}, Index);
    return S_OK;
}

STDMETHODIMP CDovraRanges::get_RangeText(LONG Index, BSTR* pVal)
{
    return Method(*this, [&] { RequireOut(pVal); }, [&] { CopyRangeText(RangePair::Text, Index, pVal); });
}

STDMETHODIMP CDovraRanges::get_RangeOriginText(LONG Index, BSTR* pVal)
{
    return Method(*this, [&] { RequireOut(pVal); }, [&] { CopyRangeText(RangePair::Origin, Index, pVal); });
}

STDMETHODIMP CDovraRanges::ReplaceText4Range(LONG Index, BSTR Text)
{
    return Method(*this, [&] { if (!Text) Raise(E_INVALIDARG); },
                  [&] { return ReplaceRangeText(RangePair::Text, Index, Text); });
}

STDMETHODIMP CDovraRanges::ReplaceOriginText4Range(LONG Index, BSTR Text)
{
    return Method(*this, [&] { if (!Text) Raise(E_INVALIDARG); },
                  [&] { return ReplaceRangeText(RangePair::Origin, Index, Text); });
}
