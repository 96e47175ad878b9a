// Tag markers: a numbered marker string inserted into Text with a range of its
// own, found again by that range's Start. Built on this collection's own
// InsertString, AddRange and RemoveString, called through its interface under
// the re-entrant lock, so their checks and range adjustment apply unchanged.

#include <climits>
#include <cstring>
#include <string>

#include "range/DovraRanges.h"
#include "range/PBag.h"

namespace {

const OLECHAR kTagMarker[] = L" ZQYW";
constexpr UINT kTagMarkerLength = 5;

// The parameter's text by its type after normalisation.
std::wstring ParameterText(const VARIANT& value)
{
    switch (V_VT(&value)) {
    case VT_EMPTY:
    case VT_ERROR:  // a missing optional argument, whatever its code
        return std::wstring();
    case VT_I2:
        return std::to_wstring(V_I2(&value));
    case VT_I4:
        return std::to_wstring(V_I4(&value));
    case VT_BSTR:
        return PropertyName(V_BSTR(&value));  // up to the first zero unit; null gives ""
    default:
        Raise(E_INVALIDARG);
    }
}

Bstr TagText(LONG number, const std::wstring& parameter)
{
    std::wstring tag(kTagMarker, kTagMarkerLength);
    tag += std::to_wstring(number);
    tag += L'P';
    tag += parameter;
    tag += L' ';
    if (tag.size() > static_cast<size_t>(INT_MAX)) Raise(E_OUTOFMEMORY);
    return Bstr::FromUnits(tag.data(), static_cast<UINT>(tag.size()));
}

bool HoldsMarkerAt(const TextStore& text, LONG pos) noexcept
{
    if (text.Length() - static_cast<UINT>(pos) < kTagMarkerLength) return false;
    OLECHAR found[kTagMarkerLength];
    text.Read(static_cast<UINT>(pos), kTagMarkerLength, found);
    return std::memcmp(found, kTagMarker, sizeof found) == 0;
}

// The index of range in the array, by identity: preferred if it still holds
// it, else the first that does; -1 when none does.
LONG IndexOfRange(const CRangeArray& ranges, IDovraRange* range, LONG preferred) noexcept
{
    const LONG count = ranges.Count();
    if (preferred >= 0 && preferred < count && ranges.Peek(preferred) == range) return preferred;
    for (LONG i = 0; i < count; ++i)
        if (ranges.Peek(i) == range) return i;
    return -1;
}

}  // namespace

STDMETHODIMP CDovraRanges::InsertTag(LONG Pos, VARIANT varParam, BSTR* pNewTag)
{
    return Method(*this, [&] { RequireOut(pNewTag); }, [&] {
        if (Pos < 0 || static_cast<UINT>(Pos) > m_text.Length()) Raise(E_INVALIDARG);
        Variant normalised;
        RaiseIfFailed(NormaliseValue(varParam, normalised));
        const std::wstring parameter = ParameterText(normalised.Get());

        // Wraps like a 32-bit two's-complement integer; stays advanced from here on.
        m_tagCounter = static_cast<LONG>(static_cast<ULONG>(m_tagCounter) + 1u);
        Bstr tag = TagText(m_tagCounter, parameter);

        RaiseIfFailed(Self()->InsertString(Pos, tag.Get()));
        ComPtr<IDovraRange> range;
        RaiseIfFailed(Self()->AddRange(0, range.Receive()));
        RaiseIfFailed(range->put_Start(Pos));
        RaiseIfFailed(range->put_Length(static_cast<LONG>(tag.Length())));
        *pNewTag = tag.Detach();
    });
}

STDMETHODIMP CDovraRanges::RemoveTag(LONG Pos)
{
    return Method(*this, [&]() -> HRESULT {
        if (Pos < 0 || static_cast<UINT>(Pos) > m_text.Length()) Raise(E_INVALIDARG);
        if (!HoldsMarkerAt(m_text, Pos)) return S_FALSE;

        // The first entry whose Start is Pos; one whose Start cannot be read is
        // passed over, as the edits pass it over.
        LONG found = -1;
        ComPtr<IDovraRange> range;
        for (LONG i = 0; i < m_ranges.Count() && found < 0; ++i) {
            range = m_ranges.At(i);
            LONG start = 0;
            if (SUCCEEDED(range->get_Start(&start)) && start == Pos) found = i;
        }
        if (found < 0) return S_FALSE;

        LONG length = 0;
        RaiseIfFailed(range->get_Length(&length));
        RaiseIfFailed(Self()->RemoveString(Pos, length));  // S_FALSE, nothing removed, is no failure
        // A host's accessor that called back into this collection may have
        // reshaped the array: the range found is removed wherever it now
        // stands (where it was found, if it is still there), and a range no
        // longer in the array is E_FAIL, with no other entry touched.
        const LONG at = IndexOfRange(m_ranges, range.Get(), found);
        if (at < 0) Raise(E_FAIL);
        m_ranges.RemoveAt(at);
        return S_OK;
    });
}
