// Collections saved into and loaded from a structured storage: the stream
// "RANGES" holds byte for byte what a host's stream gets, written in one call
// for a collection of the server's own ranges; a host's range keeps the field
// by field calls; storages and streams that fail, lie about their size or end
// early give the documented results.

#include "tests/persist_support.h"

namespace {

ComPtr<IStorage> MemoryStorage()
{
    ComPtr<ILockBytes> bytes;
    EXPECT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Receive()), S_OK);
    ComPtr<IStorage> storage;
    EXPECT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           storage.Receive()),
              S_OK);
    return storage;
}

ByteVector RangesStreamOf(IStorage* storage)
{
    ComPtr<IStream> stream;
    EXPECT_EQ(storage->OpenStream(L"RANGES", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Receive()), S_OK);
    ByteVector bytes;
    BYTE buffer[4096];
    ULONG got = 0;
    while (stream && SUCCEEDED(stream->Read(buffer, sizeof(buffer), &got)) && got)
        bytes.insert(bytes.end(), buffer, buffer + got);
    return bytes;
}

// rangeCount ranges; with one or more, the collection's bag and the first
// range's hold every value type, and the text is textUnits long: by default
// long enough for the record to take several pieces of a read.
ComPtr<IDovraRanges5> Collection(int rangeCount, size_t textUnits = 70000)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    if (rangeCount == 0) return ranges;
    ComPtr<HostStream> content = HostStream::New(Hex("DE AD BE EF 00 01"));
    PutEveryValueType(ranges.Get(), content.Get());
    std::wstring text(L"The cat s\u0416t.\0end", 16);
    while (text.size() < textUnits) text += L" and then \u4E2D";
    EXPECT_EQ(ranges->put_Text(B(text).Get()), S_OK);
    EXPECT_EQ(ranges->put_OriginText(B(text.substr(0, textUnits / 2)).Get()), S_OK);
    for (int i = 0; i < rangeCount; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        SetPositions(range.Get(), i * 7, i % 5, i == 1 ? INT_MIN : i, i == 1 ? INT_MAX : 3);
        if (i == 0) PutEveryValueType(range.Get(), content.Get());
        EXPECT_EQ(range->put_Property(B(L"n").Get(), VStr(std::to_wstring(i).c_str()).Get()), S_OK);
    }
    return ranges;
}

// A collection loaded from bytes on a host's stream: what a storage holding
// the same bytes must give.
struct Loaded {
    HRESULT result;
    std::string state;
};

Loaded LoadedFromStream(IDovraRanges5* target, const ByteVector& bytes)
{
    HRESULT hr = LoadFrom(target, bytes);
    return {hr, StateOf(target)};
}

Loaded LoadedFromStorage(IDovraRanges5* target, HostStorage* storage)
{
    HRESULT hr = target->Load(static_cast<IStorage*>(storage));
    return {hr, StateOf(target)};
}

// A collection with something of everything a load replaces or keeps: a bag
// of plain values (read over in place), texts and two ranges.
ComPtr<IDovraRanges5> Prefilled()
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    EXPECT_EQ(ranges->put_Property(B(L"old").Get(), VStr(L"value").Get()), S_OK);
    EXPECT_EQ(ranges->put_Property(B(L"n").Get(), VI4(5).Get()), S_OK);
    EXPECT_EQ(ranges->put_Text(B(L"old text").Get()), S_OK);
    EXPECT_EQ(ranges->put_OriginText(B(L"old origin").Get()), S_OK);
    for (int i = 0; i < 2; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
    }
    return ranges;
}

class Storages : public ComTest {};

TEST_F(Storages, RangesHoldsTheRecordOfAHostsStreamWrittenInOneCall)
{
    const struct {
        const char* label;
        int ranges;
        int streamCommits;  // asked by the ranges and the stream value, made once
    } cases[] = {{"new collection", 0, 0}, {"one range", 1, 1}, {"many ranges", 2000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IDovraRanges5> source = Collection(c.ranges);
        const ByteVector expected = SavedBy(source.Get());
        ComPtr<IDovraRanges5> fromStream = NewRanges();
        ASSERT_EQ(LoadFrom(fromStream.Get(), expected), S_OK);
        const std::string loaded = StateOf(fromStream.Get());

        ComPtr<IStorage> compound = MemoryStorage();
        ASSERT_EQ(source->Save2(compound.Get(), 0), S_OK);
        EXPECT_TRUE(RangesStreamOf(compound.Get()) == expected);
        for (bool load2 : {false, true}) {
            ComPtr<IDovraRanges5> target = Prefilled();
            ASSERT_EQ(load2 ? target->Load2(compound.Get(), 0) : target->Load(compound.Get()), S_OK);
            EXPECT_EQ(StateOf(target.Get()), loaded);
        }

        ComPtr<HostStorage> storage = HostStorage::New();
        ASSERT_EQ(source->Save(static_cast<IStorage*>(storage.Get())), S_OK);
        ASSERT_TRUE(storage->ranges);
        EXPECT_TRUE(storage->ranges->data == expected);
        EXPECT_EQ(storage->ranges->writeSizes, std::vector<ULONG>{static_cast<ULONG>(expected.size())});
        EXPECT_EQ(storage->ranges->commits, c.streamCommits);
        EXPECT_EQ(storage->commits, 1);
        EXPECT_EQ(storage->ranges->Refs(), 1u);

        ComPtr<IDovraRanges5> target = Prefilled();
        ASSERT_EQ(target->Load(static_cast<IStorage*>(storage.Get())), S_OK);
        EXPECT_EQ(StateOf(target.Get()), loaded);
        EXPECT_LE(storage->ranges->reads, static_cast<int>(expected.size() / 65536 + 1)) << "read in large pieces";
        EXPECT_EQ(storage->ranges->Refs(), 1u);
        EXPECT_EQ(storage->Refs(), 1u);
    }
}

TEST_F(Storages, AHostsRangeGetsTheStreamItselfAndEveryFieldAsACall)
{
    ComPtr<IDovraRanges5> source = Collection(3);
    ComPtr<HostSavingRange> host = HostSavingRange::New(8, 2, -7, 0);
    ASSERT_EQ(source->put_item(1, host.Get()), S_OK);

    ComPtr<HostStream> stream = HostStream::New();
    ASSERT_EQ(source->Save(static_cast<IStream*>(stream.Get())), S_OK);
    ComPtr<HostStorage> storage = HostStorage::New();
    ASSERT_EQ(source->Save2(static_cast<IStorage*>(storage.Get()), 0), S_OK);

    EXPECT_EQ(host->saves, 2);
    EXPECT_TRUE(storage->ranges->data == stream->data);
    EXPECT_EQ(storage->ranges->writeSizes, stream->writeSizes);
    EXPECT_GT(storage->ranges->writeSizes.size(), 20u);
    EXPECT_EQ(storage->ranges->commits, stream->commits);
    EXPECT_EQ(storage->commits, 1);
}

TEST_F(Storages, SavesThatFailLeaveTheStorageUncommitted)
{
    const struct {
        const char* label;
        std::function<void(HostStorage&)> setUp;
        HRESULT result;
    } cases[] = {
        {"CreateStream fails", [](HostStorage& s) { s.createResult = STG_E_ACCESSDENIED; }, STG_E_UNKNOWN},
        {"the write fails at once", [](HostStorage& s) { s.onStream = [](HostStream& r) { r.failAt = 0; }; }, E_FAIL},
        {"the write fails midway", [](HostStorage& s) { s.onStream = [](HostStream& r) { r.failAt = 100; }; }, E_FAIL},
        {"the write takes part", [](HostStorage& s) { s.onStream = [](HostStream& r) { r.acceptAtMost = 50; }; },
         E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IDovraRanges5> source = Collection(1);
        const std::string before = StateOf(source.Get());
        ComPtr<HostStorage> storage = HostStorage::New();
        c.setUp(*storage.Get());
        EXPECT_EQ(source->Save2(static_cast<IStorage*>(storage.Get()), 0), c.result);
        EXPECT_EQ(storage->commits, 0);
        EXPECT_EQ(StateOf(source.Get()), before);
        if (c.result == STG_E_UNKNOWN) {
            EXPECT_FALSE(storage->ranges);
            continue;
        }
        EXPECT_EQ(storage->ranges->writeSizes.size(), 1u);
        EXPECT_EQ(storage->ranges->Refs(), 1u);
    }
    // A stream whose commit fails: the commit is asked by the fields that ask
    // it on a host's stream (a stream value's copy, each range's record), is
    // made once after the write, and fails as the first that asked it.
    const struct {
        const char* label;
        std::function<ComPtr<IDovraRanges5>()> make;
        HRESULT result;
    } commits[] = {
        {"a new collection asks none", [] { return NewRanges(); }, S_OK},
        {"a range's record asks first", [] {
             ComPtr<IDovraRanges5> ranges = NewRanges();
             ComPtr<IDovraRange> range;
             EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
             return ranges;
         }, E_FAIL},
        {"a stream value's copy asks first", [] { return Collection(1); }, E_UNEXPECTED},
    };
    for (const auto& c : commits) {
        SCOPED_TRACE(c.label);
        ComPtr<IDovraRanges5> source = c.make();
        ComPtr<HostStream> stream = HostStream::New();
        stream->failCommit = true;
        EXPECT_EQ(source->Save(static_cast<IStream*>(stream.Get())), c.result) << "as on a host's stream";
        ComPtr<HostStorage> storage = HostStorage::New();
        storage->onStream = [](HostStream& r) { r.failCommit = true; };
        EXPECT_EQ(source->Save2(static_cast<IStorage*>(storage.Get()), 0), c.result);
        EXPECT_EQ(storage->ranges->commits, c.result == S_OK ? 0 : 1);
        EXPECT_EQ(storage->commits, c.result == S_OK ? 1 : 0);
    }

    // What the stream took of a write that failed midway is what it holds.
    ComPtr<IDovraRanges5> source = Collection(1);
    const ByteVector record = SavedBy(source.Get());
    ComPtr<HostStorage> storage = HostStorage::New();
    storage->onStream = [](HostStream& r) { r.failAt = 100; };
    ASSERT_EQ(source->Save2(static_cast<IStorage*>(storage.Get()), 0), E_FAIL);
    EXPECT_TRUE(storage->ranges->data == ByteVector(record.begin(), record.begin() + 100));
}

// The storage's commit after "RANGES" is written and closed: a storage that
// cannot commit has not kept the record, and the save fails; one without
// transactions (E_NOTIMPL) holds the bytes already. Either way "RANGES"
// holds the whole record.
TEST_F(Storages, AStorageWhoseCommitFailsFailsTheSave)
{
    const struct {
        HRESULT commit;
        HRESULT result;
    } cases[] = {{S_OK, S_OK}, {S_FALSE, S_OK}, {E_FAIL, E_FAIL}, {STG_E_MEDIUMFULL, E_FAIL},
                 {STG_E_ACCESSDENIED, E_FAIL}, {E_NOTIMPL, S_OK}};
    for (bool hostRange : {false, true}) {
        ComPtr<IDovraRanges5> source = Collection(2, 20);
        if (hostRange) {
            ASSERT_EQ(source->put_item(1, HostSavingRange::New(8, 2, -7, 0).Get()), S_OK);
        }
        const ByteVector record = SavedBy(source.Get());
        for (const auto& c : cases) {
            for (bool save2 : {false, true}) {
                SCOPED_TRACE(testing::Message() << (hostRange ? "with a host's range, " : "") << (save2 ? "Save2" : "Save")
                                                << ", commit answers 0x" << std::hex << c.commit);
                ComPtr<HostStorage> storage = HostStorage::New();
                storage->commitResult = c.commit;
                IStorage* carrier = storage.Get();
                EXPECT_EQ(save2 ? source->Save2(carrier, 0) : source->Save(carrier), c.result);
                EXPECT_EQ(storage->commits, 1);
                ASSERT_TRUE(storage->ranges);
                EXPECT_TRUE(storage->ranges->data == record);
                EXPECT_EQ(storage->ranges->Refs(), 1u);
            }
        }
    }
}

TEST_F(Storages, LoadsThatCannotReadRangesRemoveTheRangesAndKeepTheRest)
{
    const ByteVector record = SavedBy(Collection(1).Get());
    ComPtr<IDovraRanges5> expected = Prefilled();
    ASSERT_EQ(expected->RemoveAllRanges(), S_OK);
    const std::string kept = StateOf(expected.Get());

    const struct {
        const char* label;
        std::function<void(HostStorage&, HostStream&)> setUp;
        HRESULT result;
    } cases[] = {
        {"OpenStream fails", [](HostStorage& s, HostStream&) { s.openResult = STG_E_ACCESSDENIED; }, STG_E_UNKNOWN},
        {"the first read fails", [](HostStorage&, HostStream& r) { r.failOnRead = 0; }, E_FAIL},
        {"a read fails at the last byte",
         [&](HostStorage&, HostStream& r) { r.failAt = static_cast<LONGLONG>(record.size()) - 1; }, E_FAIL},
        {"a read reports more than it was asked for", [](HostStorage&, HostStream& r) { r.lieFromRead = 0; }, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<HostStorage> storage = HostStorage::Holding(HostStream::New(record));
        c.setUp(*storage.Get(), *storage->ranges.Get());
        ComPtr<IDovraRanges5> target = Prefilled();
        EXPECT_EQ(target->Load(static_cast<IStorage*>(storage.Get())), c.result);
        EXPECT_EQ(StateOf(target.Get()), kept);
        EXPECT_EQ(storage->ranges->Refs(), 1u);
        EXPECT_EQ(storage->commits, 0);
    }
}

TEST_F(Storages, RangesLoadsAsItsBytesWouldFromAStream)
{
    const ByteVector record = SavedBy(Collection(2, 20).Get());
    auto prefix = [&](size_t count) { return ByteVector(record.begin(), record.begin() + count); };
    // Every length at which the stream can end, Stat telling the truth.
    for (size_t length = 0; length <= record.size(); ++length) {
        SCOPED_TRACE("ends after " + std::to_string(length) + " bytes");
        ComPtr<HostStorage> storage = HostStorage::Holding(HostStream::New(prefix(length)));
        ComPtr<IDovraRanges5> fromStorage = Prefilled(), fromStream = Prefilled();
        const Loaded expected = LoadedFromStream(fromStream.Get(), prefix(length));
        const Loaded loaded = LoadedFromStorage(fromStorage.Get(), storage.Get());
        EXPECT_EQ(loaded.result, expected.result);
        ASSERT_EQ(loaded.state, expected.state);
    }
    // The size Stat reports is a hint: "RANGES" is read until a read comes
    // back short, however wrong the hint or when there is none. Each record
    // loads from a storage as its bytes do from a stream: a small one, one of
    // several pieces of a read, and one cut short in a range's record.
    const ByteVector large = SavedBy(Collection(3).Get());
    const struct {
        const char* label;
        ByteVector bytes;
    } records[] = {
        {"small record", record},
        {"record of several pieces", large},
        {"record cut short", ByteVector(large.begin(), large.end() - 9)},
    };
    const struct {
        const char* label;
        std::function<void(HostStream&)> setUp;
    } streams[] = {
        {"Stat answers E_NOTIMPL",
         [](HostStream& r) {
             r.failStat = true;
             r.statResult = E_NOTIMPL;
         }},
        {"Stat fails", [](HostStream& r) { r.failStat = true; }},
        {"Stat reports 10 bytes", [](HostStream& r) { r.statExtra = 10 - static_cast<LONGLONG>(r.data.size()); }},
        {"Stat reports 0 bytes", [](HostStream& r) { r.statExtra = -static_cast<LONGLONG>(r.data.size()); }},
        {"Stat reports half", [](HostStream& r) { r.statExtra = -static_cast<LONGLONG>(r.data.size() / 2); }},
        {"Stat reports one byte less", [](HostStream& r) { r.statExtra = -1; }},
        {"Stat claims more than the stream holds", [](HostStream& r) { r.statExtra = 100000; }},
        {"Stat claims nearly 2 GB", [](HostStream& r) { r.statExtra = 0x7FFF0000; }},
        {"the last read delivers less with S_FALSE", [](HostStream& r) { r.endResult = S_FALSE; }},
        {"no Stat, the last read delivers less with S_FALSE",
         [](HostStream& r) {
             r.failStat = true;
             r.statResult = E_NOTIMPL;
             r.endResult = S_FALSE;
         }},
    };
    const SIZE_T before = PeakCommit();
    for (const auto& r : records) {
        ComPtr<IDovraRanges5> fromStream = Prefilled();
        const Loaded expected = LoadedFromStream(fromStream.Get(), r.bytes);
        for (const auto& c : streams) {
            SCOPED_TRACE(std::string(r.label) + ", " + c.label);
            ComPtr<HostStorage> storage = HostStorage::Holding(HostStream::New(r.bytes));
            c.setUp(*storage->ranges.Get());
            ComPtr<IDovraRanges5> fromStorage = Prefilled();
            const Loaded loaded = LoadedFromStorage(fromStorage.Get(), storage.Get());
            EXPECT_EQ(loaded.result, expected.result);
            EXPECT_EQ(loaded.state, expected.state);
            EXPECT_EQ(storage->ranges->Refs(), 1u);
        }
    }
    EXPECT_LT(PeakCommit() - before, SIZE_T{16} << 20) << "memory follows what arrives, not what Stat claims";

    // A read that delivers less than it was asked for ends the stream, as
    // on a host's stream.
    ComPtr<HostStorage> storage = HostStorage::Holding(HostStream::New(record));
    storage->ranges->deliverAtMost = 7;
    storage->ranges->cutResult = S_FALSE;
    ComPtr<IDovraRanges5> fromStorage = Prefilled(), fromStream = Prefilled();
    const Loaded expected = LoadedFromStream(fromStream.Get(), prefix(7));
    const Loaded loaded = LoadedFromStorage(fromStorage.Get(), storage.Get());
    EXPECT_EQ(loaded.result, expected.result);
    EXPECT_EQ(loaded.state, expected.state);
}

TEST_F(Storages, HostCodeCallingBackDuringTheCallsOfRanges)
{
    // While the record is written, the host empties the collection: the
    // record is the collection as the save found it.
    ComPtr<IDovraRanges5> source = Collection(3);
    const ByteVector expected = SavedBy(source.Get());
    ComPtr<HostStorage> storage = HostStorage::New();
    storage->onStream = [&](HostStream& r) {
        r.onCall = [&](const char*) {
            source->RemoveAllRanges();
            source->put_Text(B(L"changed").Get());
        };
    };
    ASSERT_EQ(source->Save2(static_cast<IStorage*>(storage.Get()), 0), S_OK);
    EXPECT_TRUE(storage->ranges->data == expected);
    LONG count = -1;
    ASSERT_EQ(source->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);

    // While it is read, the host edits the collection it loads into: the
    // record then takes its place.
    bool called = false;
    storage->onStream = [&](HostStream& r) {
        r.onCall = [&](const char*) {
            if (called) return;
            called = true;
            source->put_Text(B(L"changed again").Get());
            ComPtr<IDovraRange> added;
            source->AddRange(-1, added.Receive());
        };
    };
    ASSERT_EQ(source->Load(static_cast<IStorage*>(storage.Get())), S_OK);
    ComPtr<IDovraRanges5> witness = NewRanges();
    ASSERT_EQ(LoadFrom(witness.Get(), expected), S_OK);
    ASSERT_EQ(source->get_Count(&count), S_OK);
    EXPECT_EQ(count, 4) << "the host's range and the record's three";
    Bstr text;
    ASSERT_EQ(source->get_Text(text.Receive()), S_OK);
    Bstr witnessText;
    ASSERT_EQ(witness->get_Text(witnessText.Receive()), S_OK);
    EXPECT_EQ(W(text), W(witnessText));

    // A value that is a host's stream puts a host's range into the collection
    // while it is saved: what was gathered goes first, then the range writes
    // on the stream itself, and the record is what a host's stream gets.
    ComPtr<IDovraRanges5> mixed = Collection(3);
    ComPtr<HostStream> value = HostStream::New(Hex("01 02 03"));
    ComPtr<HostSavingRange> host = HostSavingRange::New(1, 2, 3, 4);
    bool swapped = false;
    value->onCall = [&](const char* method) {
        if (swapped || strcmp(method, "Stat") != 0) return;
        swapped = true;
        mixed->put_item(1, host.Get());
    };
    {
        ComPtr<IDovraRange> first;
        ASSERT_EQ(mixed->get_item(0, first.Receive()), S_OK);
        ASSERT_EQ(first->put_Property(B(L"host stream").Get(), VStream(value.Get()).Get()), S_OK);
    }
    ComPtr<HostStorage> into = HostStorage::New();
    ASSERT_EQ(mixed->Save2(static_cast<IStorage*>(into.Get()), 0), S_OK);
    ASSERT_TRUE(swapped);
    EXPECT_EQ(host->saves, 1);
    value->onCall = nullptr;
    EXPECT_TRUE(into->ranges->data == SavedBy(mixed.Get()));
    EXPECT_EQ(into->ranges->writeSizes.size(), 3u) << "what was gathered, the host's range, the rest";
}

}  // namespace
