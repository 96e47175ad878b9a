#include "range/DovraRanges.h"

#include <climits>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "range/DovraRange.h"

// Concatenate and ExtractRanges reach the other collection and every range only
// through their interfaces, one call at a time, so either may be a host's own
// object or this collection itself.

namespace {

template <class Object, class Getter>
LONG Read(Object* object, Getter get)
{
    LONG value = 0;
    RaiseIfFailed((object->*get)(&value));
    return value;
}

// A host's object that reports success without giving an object is refused
// rather than called through a null pointer.
template <class I>
ComPtr<I> Required(ComPtr<I> p)
{
    if (!p) Raise(E_FAIL);
    return p;
}

ComPtr<IDovraRange> Entry(IDovraRanges* ranges, LONG index)
{
    ComPtr<IDovraRange> range;
    RaiseIfFailed(ranges->get_item(index, range.Receive()));
    return Required(std::move(range));
}

ComPtr<IDovraRange> AppendedRange(IDovraRanges* ranges)
{
    ComPtr<IDovraRange> range;
    RaiseIfFailed(ranges->AddRange(-1, range.Receive()));
    return Required(std::move(range));
}

// The object of this module behind a range or a collection, or null.
CDovraRange* OwnObject(IDovraRange* range) noexcept { return CDovraRange::FromInterface(range); }
CDovraRanges* OwnObject(IDovraRanges* ranges) noexcept { return PlainObjectOf<CDovraRanges>(ranges); }

// Puts every property of from, in its order, into to through to's Property put.
// An object of this module hands over each property's own value by index (its
// bag may hold a name twice, as a loaded one can); a host's object can only
// be asked by name.
template <class Source>
void CopyProperties(Source* from, IDovraPropertyBag* to)
{
    LONG count = Read(from, &IDovraPropertyBag::get_PropCount);
    for (LONG i = 0; i < count; ++i) {
        Bstr name;
        RaiseIfFailed(from->get_PropName(i, name.Receive()));
        Variant value;
        if (auto* own = OwnObject(from))
            RaiseIfFailed(own->PropertyAt(i, &value));
        else
            RaiseIfFailed(from->get_Property(name.Get(), &value));
        RaiseIfFailed(to->put_Property(name.Get(), value.Get()));
    }
}

// A start moved past the old text; a negative start means "no place" and stays.
// Positions wrap as 32-bit two's complement.
LONG MovedBy(LONG start, UINT offset) noexcept
{
    return start < 0 ? start : static_cast<LONG>(static_cast<ULONG>(start) + offset);
}

struct Positions {
    LONG start, length, originStart, originLength;
};

Positions ReadPositions(IDovraRange* range)
{
    Positions p;
    p.start = Read(range, &IDovraRange::get_Start);
    p.length = Read(range, &IDovraRange::get_Length);
    p.originStart = Read(range, &IDovraRange::get_OriginStart);
    p.originLength = Read(range, &IDovraRange::get_OriginLength);
    return p;
}

void WritePositions(IDovraRange* range, const Positions& p)
{
    RaiseIfFailed(range->put_Start(p.start));
    RaiseIfFailed(range->put_OriginStart(p.originStart));
    RaiseIfFailed(range->put_Length(p.length));
    RaiseIfFailed(range->put_OriginLength(p.originLength));
}

// One stretch of a text, [start, start + length), as ExtractRanges reads it
// from its dimensions. Worked out in 64 bits: the 32-bit sums may overflow.
struct Stretch {
    LONG start;
    LONG length;

    LONGLONG Last() const noexcept { return static_cast<LONGLONG>(start) + length - 1; }
    bool Backwards() const noexcept { return start < 0 || length < 0; }

    // A range that ends just at the stretch's start still meets it.
    bool Meets(LONG s, LONG l) const noexcept
    {
        return s <= Last() && static_cast<LONGLONG>(s) + l >= start;
    }

    // A range's pair made relative to the stretch and cut to it. Only for a
    // stretch that is not backwards, so both results fit 32 bits.
    std::pair<LONG, LONG> Cut(LONG s, LONG l) const noexcept
    {
        LONGLONG relative = static_cast<LONGLONG>(s) - start;
        LONGLONG cutLength = l;
        if (relative < 0) {
            cutLength += relative;
            relative = 0;
        }
        if (relative + cutLength > length) cutLength = length - relative;
        if (cutLength < 0) cutLength = 0;
        return {static_cast<LONG>(relative), static_cast<LONG>(cutLength)};
    }

    // The stretch's code units of text, fewer where the text ends first.
    Bstr UnitsOf(const TextStore& text) const
    {
        UINT textLength = text.Length();
        UINT from = static_cast<UINT>(start) < textLength ? static_cast<UINT>(start) : textLength;
        UINT count = static_cast<UINT>(length) < textLength - from ? static_cast<UINT>(length) : textLength - from;
        return text.CopyRange(from, count);
    }
};

}  // namespace

STDMETHODIMP CDovraRanges::Concatenate(IDovraRanges* pRanges)
{
    return Method(*this, [&] { RequirePointer(pRanges); }, [&] {
        UINT textLength = m_text.Length();
        UINT originLength = m_originText.Length();

        // Both texts, all code units, zero units included; never left unset.
        Bstr tail;
        RaiseIfFailed(pRanges->get_Text(tail.Receive()));
        m_text.Splice(m_text.Length(), 0, tail.Get(), BstrLength(tail.Get()));
        RaiseIfFailed(pRanges->get_OriginText(tail.Receive()));
        m_originText.Splice(m_originText.Length(), 0, tail.Get(), BstrLength(tail.Get()));

        CopyProperties(pRanges, Self());

        // Read once: when pRanges is this collection, its copies are not copied again.
        LONG count = Read(pRanges, &IDovraRanges::get_Count);
        for (LONG k = 0; k < count; ++k) {
            ComPtr<IDovraRange> source = Entry(pRanges, k);
            ComPtr<IDovraRange> copy = AppendedRange(Self());
            RaiseIfFailed(copy->put_Start(MovedBy(Read(source.Get(), &IDovraRange::get_Start), textLength)));
            RaiseIfFailed(copy->put_OriginStart(
                MovedBy(Read(source.Get(), &IDovraRange::get_OriginStart), originLength)));
            RaiseIfFailed(copy->put_Length(Read(source.Get(), &IDovraRange::get_Length)));
            RaiseIfFailed(copy->put_OriginLength(Read(source.Get(), &IDovraRange::get_OriginLength)));
            CopyProperties(source.Get(), copy.Get());
        }
    });
}

STDMETHODIMP CDovraRanges::ExtractRanges(IDovraRange* pDimensions, IDovraRanges* pDstRanges)
{
    return Method(*this, [&] { RequirePointer(pDimensions); RequirePointer(pDstRanges); }, [&]() -> HRESULT {
        Stretch text, origin;
        text.start = Read(pDimensions, &IDovraRange::get_Start);
        origin.start = Read(pDimensions, &IDovraRange::get_OriginStart);
        text.length = Read(pDimensions, &IDovraRange::get_Length);
        origin.length = Read(pDimensions, &IDovraRange::get_OriginLength);

        if (text.length == 0 && origin.length == 0) return S_FALSE;
        // A stretch that begins before its text or runs backwards names no part
        // of it: refused like one that runs past the end, with nothing changed.
        if (text.Backwards() || origin.Backwards()) Raise(E_INVALIDARG);
        // One place beyond the end passes; the copy below is cut at the end.
        if (text.Last() > m_text.Length() || origin.Last() > m_originText.Length())
            Raise(E_INVALIDARG);

        // Both parts are taken before the destination, which may be this
        // collection, replaces its texts.
        Bstr textPart = text.UnitsOf(m_text);
        Bstr originPart = origin.UnitsOf(m_originText);
        RaiseIfFailed(pDstRanges->put_Text(textPart.Get()));
        RaiseIfFailed(pDstRanges->put_OriginText(originPart.Get()));

        CopyProperties(Self(), pDstRanges);

        // The ranges held now, each with a reference of its own: copies
        // appended to this collection are not examined, and a destination or
        // a range that calls back into this collection and removes ranges
        // does not take them out of the extraction.
        std::vector<ComPtr<IDovraRange>> sources;
        sources.reserve(static_cast<size_t>(m_ranges.Count()));
        for (LONG k = 0; k < m_ranges.Count(); ++k) sources.push_back(m_ranges.At(k));
        for (const ComPtr<IDovraRange>& source : sources) {
            Positions p = ReadPositions(source.Get());
            if (!text.Meets(p.start, p.length) && !origin.Meets(p.originStart, p.originLength)) continue;
            Positions cut;
            std::tie(cut.start, cut.length) = text.Cut(p.start, p.length);
            std::tie(cut.originStart, cut.originLength) = origin.Cut(p.originStart, p.originLength);
            ComPtr<IDovraRange> copy = AppendedRange(pDstRanges);
            WritePositions(copy.Get(), cut);
            CopyProperties(source.Get(), copy.Get());
        }
        return S_OK;
    });
}
