// The range record: the range's bag, then Start, Length, OriginStart and
// OriginLength as 32-bit integers.

#include "range/DovraRange.h"

#include <initializer_list>

#include "persist/BagRecord.h"
#include "persist/FieldCodec.h"
#include "persist/RangesStream.h"
#include "com/ComPtr.h"
#include "com/HResultError.h"

namespace {

// Argument check of a range's Load and Save: E_POINTER for null, E_NOINTERFACE
// for an object that is no stream (a storage included), or the query's own failure.
ComPtr<IStream> RequireRecordStream(IUnknown* object)
{
    RequirePointer(object);
    ComPtr<IStream> stream = QueryRequired<IStream>(object);
    if (!stream) Raise(E_NOINTERFACE);
    return stream;
}

}  // namespace

void CDovraRange::WriteRecord(StreamAdapter& carrier, bool compact)
{
    WriteBag(carrier, Bag(), compact);
    const RangeSpan text = Span(RangePair::Text);
    const RangeSpan origin = Span(RangePair::Origin);
    for (LONG position : {text.start, text.length, origin.start, origin.length})
        WriteInt32(carrier, static_cast<ULONG>(position), E_FAIL);
}

void CDovraRange::ReadRecord(StreamAdapter& carrier, bool compact, Reach reach)
{
    ReadBag(carrier, Bag(), compact);
    auto store = [&](RangePair pair, RangeSpan span) {
        if (reach == Reach::CallerOnly)
            StoreUnseen(pair, span);
        else
            StorePair(pair, span);
    };
    // Each position is kept as soon as it is read, even if a later one is
    // short; a pair read whole is stored whole, in one write, so that a walk
    // moving the range meanwhile sees the old pair or the new one.
    for (RangePair pair : {RangePair::Text, RangePair::Origin}) {
        const LONG start = static_cast<LONG>(ReadInt32(carrier, {E_UNEXPECTED, E_FAIL}));
        try {
            const LONG length = static_cast<LONG>(ReadInt32(carrier, {E_UNEXPECTED, E_FAIL}));
            store(pair, {start, length});
        } catch (...) {
            if (reach == Reach::CallerOnly)
                StoreUnseen(pair, {start, Span(pair).length});
            else
                StoreStart(pair, start);
            throw;
        }
    }
}

STDMETHODIMP CDovraRange::Save(IUnknown* pStream)
{
    ComPtr<IStream> stream;
    return Method(*this, [&] { stream = RequireRecordStream(pStream); }, [&] {
        StreamAdapter carrier(stream.Get());
        WriteRecord(carrier, IsServerMemoryStream(pStream));
        carrier.Commit(E_FAIL);
    });
}

STDMETHODIMP CDovraRange::Load(IUnknown* pStream)
{
    ComPtr<IStream> stream;
    return Method(*this, [&] { stream = RequireRecordStream(pStream); }, [&] {
        StreamAdapter carrier(stream.Get());
        ReadRecord(carrier, IsServerMemoryStream(pStream), Reach::Shared);
    });
}

// The memory stream's Commit does nothing; one that gathers a storage's
// writes makes it once they are written, as Save would have made it.
// The collection does not hold a reference for the call: the range takes one
// while a value that is an object is saved, through calls out of this module
// that could remove it from the collection. Plain values make no such call.
HRESULT CDovraRange::SaveToMemory(StreamAdapter& memory, bool compact) noexcept
{
    ComPtr<IDovraRange> held;  // released after the lock
    return LockedCall(*this, [&] {
        if (Bag().HoldsObjects()) held = ComPtr<IDovraRange>(static_cast<IDovraRange*>(this));
        WriteRecord(memory, compact);
        memory.Commit(E_FAIL);
    });
}

HRESULT CDovraRange::LoadFromMemory(StreamAdapter& memory, bool compact) noexcept
{
    return UnlockedMethod([] {}, [&] { ReadRecord(memory, compact, Reach::CallerOnly); });
}
