// The collection record: the bag, the range count, Text, OriginText, then each
// range's own record, on a host's stream, in the stream "RANGES" of a
// structured storage, or in the server's memory stream behind Data
// (persist/RangesData.cpp).

#include "range/DovraRanges.h"

#include <algorithm>

#include "range/DovraRange.h"

#include "persist/BagRecord.h"
#include "persist/CountedString.h"
#include "persist/FieldCodec.h"
#include "persist/RangesStream.h"

namespace {

const OLECHAR kRangesStreamName[] = L"RANGES";

}  // namespace

// What a host handed to Load or Save: a stream, or else a structured storage.
class CDovraRanges::RecordCarrier {
public:
    // The argument checks, made before the collection's lock.
    static RecordCarrier From(IUnknown* object)
    {
        RequirePointer(object);
        RecordCarrier carrier;
        carrier.m_object = object;
        HRESULT hr = object->QueryInterface(IID_IStream, carrier.m_stream.ReceiveVoid());
        if (SUCCEEDED(hr) && carrier.m_stream) return carrier;
        if (FAILED(hr) && hr != E_NOINTERFACE) Raise(hr);
        hr = object->QueryInterface(IID_IStorage, carrier.m_storage.ReceiveVoid());
        if (SUCCEEDED(hr) && carrier.m_storage) return carrier;
        if (FAILED(hr) && hr != E_NOINTERFACE) Raise(hr);
        Raise(E_NOINTERFACE);
    }

    // A storage never sets the compact flag: only the server's memory stream does.
    bool Compact() const noexcept { return m_stream && IsServerMemoryStream(m_object); }
    bool Storage() const noexcept { return static_cast<bool>(m_storage); }

    // The stream is written from where it stands; a storage's "RANGES" is replaced.
    ComPtr<IStream> OpenForSave() const
    {
        if (m_stream) return m_stream;
        ComPtr<IStream> stream;
        if (FAILED(m_storage->CreateStream(kRangesStreamName, STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                           0, stream.Receive())) ||
            !stream)
            Raise(STG_E_UNKNOWN);
        return stream;
    }

    ComPtr<IStream> OpenForLoad(bool rewind) const
    {
        if (m_stream) {
            if (rewind) StreamAdapter(m_stream.Get()).SeekFromBeginning(0, E_FAIL);
            return m_stream;
        }
        ComPtr<IStream> stream;
        if (FAILED(m_storage->OpenStream(kRangesStreamName, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                         stream.Receive())) ||
            !stream)
            Raise(STG_E_UNKNOWN);
        return stream;
    }

    // After "RANGES" is closed. A storage that cannot commit has not kept the
    // record: E_FAIL. E_NOTIMPL is a storage without transactions, which
    // holds the bytes already.
    void CommitStorage() const
    {
        if (!m_storage) return;
        const HRESULT hr = m_storage->Commit(STGC_DEFAULT);
        if (FAILED(hr) && hr != E_NOTIMPL) Raise(E_FAIL);
    }

private:
    IUnknown* m_object = nullptr;
    ComPtr<IStream> m_stream;
    ComPtr<IStorage> m_storage;
};

void CDovraRanges::SaveRecord(const RecordCarrier& carrier)
{
    {
        ComPtr<IStream> stream = carrier.OpenForSave();
        // A stream of its own in a storage takes the record in one write,
        // gathered in memory: per field, each call into the storage costs
        // more than the field. A host's stream, and any host's range, get
        // the record field by field: a host can tell the calls apart.
        if (carrier.Storage() && m_ranges.ForeignEntries() == 0) {
            ComPtr<CRangesStream::Object> gathering = CRangesStream::Create();
            StreamAdapter out(stream.Get(), gathering.Get());
            WriteRecord(out, false);
            out.Flush(E_FAIL);
        } else {
            StreamAdapter out(stream.Get());
            WriteRecord(out, carrier.Compact());
        }
    }
    carrier.CommitStorage();
}

void CDovraRanges::WriteRecord(StreamAdapter& out, bool compact)
{
    const LONG count = m_ranges.Count();
    WriteBag(out, Bag(), compact);
    WriteInt32(out, static_cast<ULONG>(count), E_FAIL);
    for (const TextStore* text : {&m_text, &m_originText}) {
        // A host's stream may call back into this collection between the
        // count and the units, and replace the text: it gets a copy.
        if (out.OwnMemoryStream()) {
            WriteCountedText(out, *text, compact);
        } else {
            const Bstr copy = text->Copy();
            WriteCountedUnits(out, copy.Get(), copy.Length(), compact);
        }
    }
    for (LONG i = 0; i < count; ++i) {
        // Host code that runs during the save (a host's range's Save, a host's
        // stream's Write) may call back into this collection and remove ranges.
        // The array no longer holds the index: E_FAIL, as for any index a
        // container refuses.
        if (i >= m_ranges.Count()) Raise(E_FAIL);
        // A range of this server writes itself straight into the memory
        // stream, and holds itself while that can call out of this module;
        // any other is held for its Save on the stream itself, after what
        // was gathered for it.
        IDovraRange* entry = m_ranges.Peek(i);
        if (CDovraRange* own = out.OwnMemoryStream() ? CDovraRange::FromInterface(entry) : nullptr) {
            RaiseIfFailed(own->SaveToMemory(out, compact));
        } else {
            ComPtr<IDovraRange> range(entry);
            out.Flush(E_FAIL);
            RaiseIfFailed(range->Save(out.Stream()));
        }
    }
}

void CDovraRanges::LoadRecord(const RecordCarrier& carrier, bool rewind)
{
    SpareRanges spares = RemoveAllKeepingSpares();
    ComPtr<IStream> stream = carrier.OpenForLoad(rewind);
    // The record in a storage is all of its stream "RANGES": read whole,
    // until a read comes back short, then decoded from memory. The size the
    // stream reports only shapes the reads: a host's stream may not know its
    // size, or tell it wrong.
    if (carrier.Storage()) {
        ComPtr<CRangesStream::Object> whole = CRangesStream::Create();
        ULONGLONG sizeHint = 0;
        StreamAdapter(stream.Get()).TryLength(sizeHint);
        whole->ReadFrom(stream.Get(), sizeHint, E_FAIL);
        stream = ComPtr<IStream>(whole.Get());
    }
    const bool compact = carrier.Compact();
    StreamAdapter in(stream.Get());
    ReadBag(in, Bag(), compact);
    LONG count = static_cast<LONG>(ReadInt32(in, {E_UNEXPECTED, E_FAIL}));
    if (count < 0) Raise(E_UNEXPECTED);
    m_text.Assign(ReadCountedString(in, compact));
    m_originText.Assign(ReadCountedString(in, compact));
    // One range per record that actually arrives: a large count costs nothing
    // until its records are there. From the memory stream, the array is given
    // room once for as many records as its unread bytes can hold (a range
    // record takes 18 bytes at least).
    if (CRangesStream* memory = in.OwnMemoryStream()) {
        ULONG unread = 0;
        memory->Unread(unread);
        m_ranges.Reserve(std::min<size_t>(static_cast<size_t>(count), unread / 18));
    }
    // Each range is made as AddRange(i) makes it; from the memory stream it
    // reads itself in place, from any other stream through its Load.
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range = InsertNewRange(i, &spares);
        if (in.OwnMemoryStream())
            RaiseIfFailed(CDovraRange::FromInterface(range.Get())->LoadFromMemory(in, compact));
        else
            RaiseIfFailed(range->Load(stream.Get()));
    }
}

STDMETHODIMP CDovraRanges::Save(IUnknown* pStreamOrStorage)
{
    RecordCarrier carrier;
    return Method(*this, [&] { carrier = RecordCarrier::From(pStreamOrStorage); }, [&] { SaveRecord(carrier); });
}

// Flags are not interpreted: every value saves and loads the same.
STDMETHODIMP CDovraRanges::Save2(IUnknown* pStreamOrStorage, LONG)
{
    RecordCarrier carrier;
    return Method(*this, [&] { carrier = RecordCarrier::From(pStreamOrStorage); }, [&] { SaveRecord(carrier); });
}

STDMETHODIMP CDovraRanges::Load(IUnknown* pStreamOrStorage)
{
    RecordCarrier carrier;
    return Method(*this, [&] { carrier = RecordCarrier::From(pStreamOrStorage); },
                  [&] { LoadRecord(carrier, true); });
}

STDMETHODIMP CDovraRanges::Load2(IUnknown* pStreamOrStorage, LONG)
{
    RecordCarrier carrier;
    return Method(*this, [&] { carrier = RecordCarrier::From(pStreamOrStorage); },
                  [&] { LoadRecord(carrier, false); });
}
