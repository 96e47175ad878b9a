// Collections saved to and loaded from the platform's real carriers: a memory
// stream, a file stream, a compound file closed and reopened, and Data.

#include <shlwapi.h>

#include "tests/persist_support.h"

namespace {

// A file under the temporary directory, removed when the test ends.
class TempFile {
public:
    // Builds a name from the stem, the process id and a serial number, so that files of one run,
    // and of test processes running side by side, do not meet. The constructor only chooses the
    // path; the test's carrier creates the file.
    explicit TempFile(const wchar_t* stem)
    {
        // Shared by the instances of one process: the first file gets 1, the next 2, even when
        // both have the same stem.
        static int serial = 0;
        wchar_t directory[MAX_PATH];
        GetTempPathW(MAX_PATH, directory);
        m_path = std::wstring(directory) + stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++serial) + L".bin";
        // Process ids are reused, so an earlier run that was cut short may have left this very
        // name behind. The usual result is that there is no such file, which is why the result is
        // not looked at.
        DeleteFileW(m_path.c_str());
    }
    // Declare a TempFile before the streams or storages opened on it: locals are destroyed in
    // reverse order, so the carrier lets go of the file first and the deletion can succeed.
    ~TempFile() { DeleteFileW(m_path.c_str()); }
    // The pointer is into m_path and is good only while this object lives.
    const wchar_t* Path() const { return m_path.c_str(); }

private:
    std::wstring m_path;
};

// Gives a platform stream holding the bytes and standing at 0. TRUE makes the stream own its
// memory block, which goes with the last reference.
ComPtr<IStream> MemoryStream(const ByteVector& bytes = {})
{
    ComPtr<IStream> stream;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    // An empty vector may have a null data pointer, so it is not passed to Write at all.
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
    }
    // Write leaves the position behind the last byte; a reader starting there would find nothing.
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
}

// A collection holding every accepted value type, texts with zero and
// non-Latin units, ranges with bags and extreme positions. With asLoaded the
// collection is built as loading the saved one must give it back: the empty
// value as the missing value, and the host's range as a server range holding
// what the host's Save wrote.
ComPtr<IDovraRanges5> RichCollection(bool asLoaded, ComPtr<HostSavingRange>* hostRange = nullptr)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    // Takes the property bag interface, so the same helper fills the collection's bag and those of
    // its ranges.
    auto put = [](IDovraPropertyBag* bag, const wchar_t* name, const Variant& value) {
        EXPECT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK);
    };
    put(ranges.Get(), L"empty", asLoaded ? VError(DISP_E_PARAMNOTFOUND) : Variant());
    // The smallest I2, and after it the largest I4: a wrong width or sign on the way changes them.
    put(ranges.Get(), L"i2", VI2(-32768));
    put(ranges.Get(), L"i4", VI4(0x7FFFFFFF));
    Variant withZero;
    V_VT(&withZero) = VT_BSTR;
    // The length 6 is given because the literal holds a zero as its second unit; without it the
    // string would end after "x". Detach hands the string over to the variant.
    V_BSTR(&withZero) = B(std::wstring(L"x\0y\u0416\u4E2D\u20AC", 6)).Detach();
    put(ranges.Get(), L"str", withZero);
    put(ranges.Get(), L"err", VError(E_UNEXPECTED));
    put(ranges.Get(), L"bool", VBool(true));
    ComPtr<IStream> content = MemoryStream(Hex("DE AD BE EF 00 01"));
    put(ranges.Get(), L"stream", VStream(content.Get()));
    put(ranges.Get(), L"i2s", VArray(VT_I2, {1, -2, 3}));
    put(ranges.Get(), L"strs", VStrings({L"one", L"\u0416\u0417", L""}));
    put(ranges.Get(), L"bytes", VArray(VT_UI1, {0, 255, 7}));
    put(ranges.Get(), L"ui2s", VArray(VT_UI2, {65535}));
    put(ranges.Get(), L"Gr\u00F6\u00DFe", VI4(1));

    // 16 units: twelve up to the full stop, the zero, and "end". Here too the length must be
    // given, or the text would stop at the zero.
    EXPECT_EQ(ranges->put_Text(B(std::wstring(L"The cat s\u0416t.\0end", 16)).Get()), S_OK);
    EXPECT_EQ(ranges->put_OriginText(B(L"Die Katze").Get()), S_OK);

    ComPtr<IDovraRange> first;
    EXPECT_EQ(ranges->AddRange(-1, first.Receive()), S_OK);
    // In "The cat" three units from 4 are "cat"; in "Die Katze" five units from 4 are "Katze".
    SetPositions(first.Get(), 4, 3, 4, 5);
    put(first.Get(), L"word", VStr(L"c\u00E4t"));
    put(first.Get(), L"n", VI4(-1));

    // Both branches must leave exactly one range at index 1 with the same four positions, or the
    // expected and the saved collection would differ before any carrier is used.
    if (asLoaded) {
        ComPtr<IDovraRange> host;
        EXPECT_EQ(ranges->AddRange(-1, host.Receive()), S_OK);
        SetPositions(host.Get(), 8, 2, -7, 0);
        put(host.Get(), L"host", VI4(42));
    } else {
        ComPtr<HostSavingRange> host = HostSavingRange::New(8, 2, -7, 0);
        // Only one range is there yet, so index 1 is one past the end and the host's range is
        // appended.
        EXPECT_EQ(ranges->put_item(1, host.Get()), S_OK);
        // Hands the host's range out so that a test can read how often its Save was called.
        if (hostRange) *hostRange = host;
    }

    ComPtr<IDovraRange> last;
    EXPECT_EQ(ranges->AddRange(-1, last.Receive()), S_OK);
    // The limits of a signed 32-bit value, a negative one, and one whose four bytes all differ, so
    // that bytes stored in the wrong order show.
    SetPositions(last.Get(), INT_MIN, INT_MAX, -1, 0x12345678);
    return ranges;
}

class Carriers : public ComTest {
protected:
    // A range the server did not make gives null from FromInterface, so this tells a host's range
    // that was carried over as an object from one that was rebuilt. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    static void ExpectServerRanges(IDovraRanges5* ranges)
    {
        LONG count = 0;
        ASSERT_EQ(ranges->get_Count(&count), S_OK);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(ranges->get_item(i, range.Receive()), S_OK);
            EXPECT_NE(CDovraRange::FromInterface(range.Get()), nullptr) << "entry " << i;
        }
    }
};

enum class Carrier { MemoryStream, FileStream, CompoundFile, Data };

const char* NameOf(Carrier carrier)
{
    switch (carrier) {
    case Carrier::MemoryStream: return "memory stream";
    case Carrier::FileStream: return "file stream";
    case Carrier::CompoundFile: return "compound file";
    case Carrier::Data: return "Data";
    }
    // Reached only by a value outside the enumeration; it gives every path a result.
    return "?";
}

// Saves into the carrier, closes what can be closed, reopens it and loads a
// new collection from it.
ComPtr<IDovraRanges5> RoundTrip(IDovraRanges5* source, Carrier carrier)
{
    // The checks below are EXPECT and not ASSERT, since ASSERT cannot be used in a function that
    // returns a value. After a failure the target is still returned, and the caller's comparison
    // shows what arrived.
    ComPtr<IDovraRanges5> target = NewRanges();
    switch (carrier) {
    case Carrier::MemoryStream: {
        // Nothing rewinds the stream between the two calls: Save leaves it at the end, and Load
        // itself goes back to offset 0.
        ComPtr<IStream> stream = MemoryStream();
        EXPECT_EQ(source->Save(stream.Get()), S_OK);
        EXPECT_EQ(target->Load(stream.Get()), S_OK);
        break;
    }
    case Carrier::FileStream: {
        TempFile file(L"dvr-persist-stream");
        {
            // The inner scope releases the writing stream before the file is opened again, so the
            // second stream reads what really reached the file.
            ComPtr<IStream> stream;
            EXPECT_EQ(SHCreateStreamOnFileEx(file.Path(), STGM_CREATE | STGM_READWRITE, FILE_ATTRIBUTE_NORMAL, TRUE,
                                             nullptr, stream.Receive()),
                      S_OK);
            EXPECT_EQ(source->Save(stream.Get()), S_OK);
        }
        ComPtr<IStream> stream;
        // Opened for reading and without creating: if the first half made no file, this fails
        // instead of loading from a new empty one.
        EXPECT_EQ(SHCreateStreamOnFileEx(file.Path(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                                         stream.Receive()),
                  S_OK);
        EXPECT_EQ(target->Load(stream.Get()), S_OK);
        break;
    }
    case Carrier::CompoundFile: {
        TempFile file(L"dvr-persist-storage");
        {
            // The storage is opened for exclusive use, so it must be released at the end of this
            // scope before StgOpenStorage can succeed. It is in direct mode, not transacted, so no
            // Commit on the root is needed.
            ComPtr<IStorage> storage;
            EXPECT_EQ(StgCreateDocfile(file.Path(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                       storage.Receive()),
                      S_OK);
            EXPECT_EQ(source->Save(storage.Get()), S_OK);
        }
        ComPtr<IStorage> storage;
        EXPECT_EQ(StgOpenStorage(file.Path(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                 storage.Receive()),
                  S_OK);
        EXPECT_EQ(target->Load(storage.Get()), S_OK);
        break;
    }
    case Carrier::Data: {
        // The image travels inside the variant, so there is nothing to close or reopen.
        Variant data;
        EXPECT_EQ(source->get_Data(&data), S_OK);
        EXPECT_EQ(target->put_Data(data.Get()), S_OK);
        break;
    }
    }
    return target;
}

TEST_F(Carriers, EveryCarrierGivesBackTheWholeCollection)
{
    // Built directly in its loaded form and never sent through a carrier, so an error made alike
    // by saving and loading cannot hide in it.
    const std::string expected = StateOf(RichCollection(true).Get());
    for (Carrier carrier : {Carrier::MemoryStream, Carrier::FileStream, Carrier::CompoundFile, Carrier::Data}) {
        SCOPED_TRACE(NameOf(carrier));
        ComPtr<HostSavingRange> host;
        // A new source for each carrier: the host range's count of saves starts afresh, and the
        // check for exactly one holds every time.
        ComPtr<IDovraRanges5> source = RichCollection(false, &host);
        ComPtr<IDovraRanges5> loaded = RoundTrip(source.Get(), carrier);
        EXPECT_EQ(host->saves, 1) << "the host's range is saved by its own Save";
        EXPECT_EQ(StateOf(loaded.Get()), expected);
        ExpectServerRanges(loaded.Get());
        // The loaded collection saves as it was loaded.
        EXPECT_EQ(StateOf(RoundTrip(loaded.Get(), carrier).Get()), expected);
    }
}

// Saves twice into one open storage, with Save and then Save2, and looks at the file after it was
// closed: one element, holding the second image only.
TEST_F(Carriers, SavingIntoAStorageTwiceLeavesOneRangesStream)
{
    TempFile file(L"dvr-persist-twice");
    ComPtr<IDovraRanges5> ranges = NewRanges();
    ASSERT_EQ(ranges->put_Text(B(L"first").Get()), S_OK);
    {
        ComPtr<IStorage> storage;
        ASSERT_EQ(StgCreateDocfile(file.Path(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   storage.Receive()),
                  S_OK);
        ASSERT_EQ(ranges->Save(storage.Get()), S_OK);
        // The texts differ in content and length (5 and 14 units), so an image left from the first
        // Save cannot pass for the second.
        ASSERT_EQ(ranges->put_Text(B(L"second, longer").Get()), S_OK);
        ASSERT_EQ(ranges->Save2(storage.Get(), 7), S_OK);
    }
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.Path(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Receive()),
              S_OK);
    ComPtr<IEnumSTATSTG> elements;
    ASSERT_EQ(storage->EnumElements(0, nullptr, 0, elements.Receive()), S_OK);
    std::vector<std::wstring> names;
    STATSTG stat;
    // Next gives S_FALSE when no element is left. Each name is allocated for the caller, who frees
    // it once it is copied into the vector.
    while (elements->Next(1, &stat, nullptr) == S_OK) {
        names.push_back(stat.pwcsName);
        CoTaskMemFree(stat.pwcsName);
    }
    EXPECT_EQ(names, std::vector<std::wstring>{L"RANGES"});

    ComPtr<IStream> stream;
    ASSERT_EQ(storage->OpenStream(L"RANGES", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Receive()), S_OK);
    // The part before the colon is the stream's position, then come its bytes. The collection
    // still holds the second text, so saving it again gives the bytes to expect; a remainder of
    // the first image would show as extra ones.
    EXPECT_EQ(StreamContent(stream.Get()), "@0:" + HexOf(SavedBy(ranges.Get())));
}

TEST_F(Carriers, StorageWithoutRangesOrThatCannotTakeOne)
{
    TempFile file(L"dvr-persist-empty");
    {
        ComPtr<IStorage> storage;
        // Leaves a valid compound file with no element in it, to be opened again for reading only.
        ASSERT_EQ(StgCreateDocfile(file.Path(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                   storage.Receive()),
                  S_OK);
    }
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorage(file.Path(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Receive()),
              S_OK);

    ComPtr<IDovraRanges5> ranges = NewRanges();
    ASSERT_EQ(ranges->put_Text(B(L"kept").Get()), S_OK);
    ASSERT_EQ(ranges->put_Property(B(L"p").Get(), VI4(1).Get()), S_OK);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
    const std::string before = StateOf(ranges.Get());

    // A storage opened for reading cannot take a new "RANGES".
    EXPECT_EQ(ranges->Save(storage.Get()), STG_E_UNKNOWN);
    // A failed Save must not touch what it was saving; the range is still there.
    EXPECT_EQ(StateOf(ranges.Get()), before);

    // Loading removes the ranges first; bag and texts stay.
    EXPECT_EQ(ranges->Load(storage.Get()), STG_E_UNKNOWN);
    // The ranges are already gone after Load, so this adds only that Load2 gives the same result
    // and takes nothing more away.
    EXPECT_EQ(ranges->Load2(storage.Get(), 0), STG_E_UNKNOWN);
    // The origin text was never put and reads as null, which the state keeps apart from an empty
    // one.
    EXPECT_EQ(StateOf(ranges.Get()), "bag {\"p\"=I4:1}\ntext \"kept\"\norigin null");
}

TEST_F(Carriers, LoadRewindsAndLoad2ReadsFromWhereTheStreamStands)
{
    ComPtr<IDovraRanges5> source = RichCollection(true);
    // The junk fills offsets 0 to 99, so the record begins at 100 and any reading from the start
    // is noticed.
    const ByteVector junk(100, 0xEE);
    ComPtr<IStream> stream = MemoryStream(junk);
    LARGE_INTEGER hundred;
    hundred.QuadPart = 100;
    ASSERT_EQ(stream->Seek(hundred, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(source->Save(stream.Get()), S_OK);
    ULARGE_INTEGER end{};
    LARGE_INTEGER zero{};
    // Moving by zero from the current position changes nothing and reports where the stream
    // stands: here, the end of the record.
    ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &end), S_OK);

    for (LONG flags : {0, 1, -1}) {
        SCOPED_TRACE(flags);
        ComPtr<IDovraRanges5> target = NewRanges();
        // Each Load2 moves the stream to the end of the record, so every round has to go back to
        // 100 first.
        ASSERT_EQ(stream->Seek(hundred, STREAM_SEEK_SET, nullptr), S_OK);
        EXPECT_EQ(target->Load2(stream.Get(), flags), S_OK);
        EXPECT_EQ(StateOf(target.Get()), StateOf(source.Get()));
        ULARGE_INTEGER at{};
        ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_CUR, &at), S_OK);
        EXPECT_EQ(at.QuadPart, end.QuadPart) << "the stream stands right after the record";
    }
    // Load starts at offset 0, where the junk is: its range count is negative.
    ComPtr<IDovraRanges5> rewound = NewRanges();
    // As signed numbers the junk gives 0xEEEE, or -4370, for the two-byte bag count and
    // 0xEEEEEEEE, or -286331154, for the range count after it. E_UNEXPECTED is the result of the
    // range count; a failing bag would give E_FAIL.
    EXPECT_EQ(rewound->Load(stream.Get()), E_UNEXPECTED);
}

TEST_F(Carriers, Save2WritesWhatSaveWritesWhateverTheFlags)
{
    ComPtr<IDovraRanges5> source = RichCollection(true);
    const ByteVector saved = SavedBy(source.Get());
    for (LONG flags : {0, 1, -1}) {
        ComPtr<HostStream> stream = HostStream::New();
        ASSERT_EQ(source->Save2(static_cast<IStream*>(stream.Get()), flags), S_OK);
        EXPECT_TRUE(stream->data == saved) << flags;
    }
}

TEST_F(Carriers, LoadKeepsRemoveOnPutTextAndIgnoresIt)
{
    ComPtr<IDovraRanges5> source = RichCollection(true);
    const ByteVector saved = SavedBy(source.Get());
    ComPtr<IDovraRanges5> target = NewRanges();
    // A new collection has 1 here, as the second half shows, so a 0 that survives the load proves
    // that loading does not reset the flag.
    ASSERT_EQ(target->put_RemoveOnPutText(0), S_OK);
    ASSERT_EQ(LoadFrom(target.Get(), saved), S_OK);
    // Starts as neither 0 nor 1, so a getter that left it alone would be noticed.
    LONG flag = -1;
    ASSERT_EQ(target->get_RemoveOnPutText(&flag), S_OK);
    EXPECT_EQ(flag, 0);
    ComPtr<IDovraRanges5> other = NewRanges();
    ASSERT_EQ(LoadFrom(other.Get(), saved), S_OK);
    ASSERT_EQ(other->get_RemoveOnPutText(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    LONG count = 0;
    ASSERT_EQ(other->get_Count(&count), S_OK);
    // Here the flag is 1, the case in which a text going through Text put would cost the ranges
    // just loaded.
    EXPECT_EQ(count, 3) << "the loaded text did not go through Text put";

    // Loading starts the tag numbering again.
    Bstr tag;
    ASSERT_EQ(target->InsertTag(0, VMissing().Get(), tag.Receive()), S_OK);
    // The second insertion brings the number to 2, so a 1 after the load below can only come from
    // a new start.
    ASSERT_EQ(target->InsertTag(0, VMissing().Get(), tag.Receive()), S_OK);
    EXPECT_NE(W(tag).find(L"ZQYW2P"), std::wstring::npos);
    ASSERT_EQ(LoadFrom(target.Get(), saved), S_OK);
    ASSERT_EQ(target->InsertTag(0, VMissing().Get(), tag.Receive()), S_OK);
    EXPECT_NE(W(tag).find(L"ZQYW1P"), std::wstring::npos) << W(tag).c_str();
}

// An image of tens of megabytes: the memory stream's block grows past the
// heap and past its first reserved region.
TEST_F(Carriers, DataOfALargeCollection)
{
    std::wstring text(9000000, L'\0');
    // Every third unit is "A" and the others lie from 0x0400 to 0x0406 (units 0 to 4 are 0041,
    // 0401, 0402, 0041, 0404), so the high byte keeps changing through the whole text.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(i % 3 ? 0x0400 + i % 7 : 0x0041);
    ComPtr<IDovraRanges5> source = NewRanges();
    ASSERT_EQ(source->put_Text(B(text).Get()), S_OK);
    ASSERT_EQ(source->put_OriginText(B(L"origin").Get()), S_OK);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(source->AddRange(-1, range.Receive()), S_OK);
    SetPositions(range.Get(), 1, 2, 3, 4);

    Variant data;
    ASSERT_EQ(source->get_Data(&data), S_OK);
    ComPtr<IDovraRanges5> target = NewRanges();
    ASSERT_EQ(target->put_Data(data.Get()), S_OK);
    Bstr loaded;
    ASSERT_EQ(target->get_Text(loaded.Receive()), S_OK);
    // Compared inside EXPECT_TRUE so that a failure does not print nine million units twice.
    EXPECT_TRUE(W(loaded) == text);
    ComPtr<IDovraRange> loadedRange;
    ASSERT_EQ(target->get_item(0, loadedRange.Receive()), S_OK);
    EXPECT_EQ(RangeOf(loadedRange.Get()), "[1,2)[3,4){}");
}

// Data takes shortcuts for the server's own ranges on its own memory stream:
// no interface calls, strings decoded in place, the array read where it lies.
// A host stream that answers the memory-stream marker gets the same record
// through the interfaces alone. The bytes, and what loading the whole image
// or any cut of it gives, must be the same both ways.
TEST_F(Carriers, DataAgreesWithTheInterfacePathByteForByte)
{
    ComPtr<HostSavingRange> host;
    ComPtr<IDovraRanges5> source = RichCollection(false, &host);
    // Long enough for every branch of the string codecs: runs, high bytes
    // that change, zero low bytes, and more units than one batch or chunk holds.
    std::wstring origin;
    // The kind of unit changes every 40: units 0 to 39 are Latin, 40 to 79 Cyrillic, 80 to 119
    // mostly from 0x4E00 on with 0x0100 at every fifth, 120 to 159 Latin with 0x0416 at every
    // third; then it starts over.
    for (int i = 0; i < 70000; ++i) {
        switch (i / 40 % 4) {
        case 0: origin += static_cast<wchar_t>(L'a' + i % 26); break;
        case 1: origin += static_cast<wchar_t>(0x0430 + i % 32); break;
        case 2: origin += static_cast<wchar_t>(i % 5 ? 0x4E00 + i % 200 : 0x0100); break;
        default: origin += static_cast<wchar_t>(i % 3 ? L'A' + i % 26 : 0x0416); break;
        }
    }
    ASSERT_EQ(source->put_OriginText(B(origin).Get()), S_OK);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(source->AddRange(-1, range.Receive()), S_OK);
    SetPositions(range.Get(), 7, 8, 9, 10);
    // None of the units made above is zero, so c_str passes all 300.
    ASSERT_EQ(range->put_Property(B(L"long").Get(), VStr(origin.substr(100, 300).c_str()).Get()), S_OK);

    ComPtr<HostStream> marked = HostStream::New();
    marked->answersMarker = true;
    ASSERT_EQ(source->Save(static_cast<IStream*>(marked.Get())), S_OK);
    const ByteVector image = DataOf(source.Get());
    ASSERT_EQ(image.size(), marked->data.size());
    EXPECT_TRUE(image == marked->data);

    // Every length is tried at the head, where the bag's small fields lie, and over the last 200
    // bytes, which belong to the last range. Between them, mostly long text, steps of 1999 keep
    // the run short. The last cut is the whole image.
    std::vector<size_t> cuts;
    for (size_t k = 0; k < 300; ++k) cuts.push_back(k);
    for (size_t k = 300; k < image.size(); k += 1999) cuts.push_back(k);
    for (size_t k = image.size() - 200; k <= image.size(); ++k) cuts.push_back(k);
    for (size_t k : cuts) {
        SCOPED_TRACE("cut at " + std::to_string(k));
        const ByteVector cut(image.begin(), image.begin() + static_cast<ptrdiff_t>(k));
        ComPtr<IDovraRanges5> throughData = NewRanges();
        ComPtr<IDovraRanges5> throughInterfaces = NewRanges();
        ComPtr<HostStream> stream = HostStream::New(cut);
        // The cut is in the form Data writes, so the host stream must answer the marker here too,
        // or Load would take the bytes for the plain form.
        stream->answersMarker = true;
        // No fixed result is expected for a cut: a load that fails halfway has already changed its
        // target, and both ways must fail alike and leave the same partial state.
        EXPECT_EQ(PutData(throughData.Get(), cut), throughInterfaces->Load(static_cast<IStream*>(stream.Get())));
        EXPECT_EQ(StateOf(throughData.Get()), StateOf(throughInterfaces.Get()));
    }
}

// A large memory stream leaves its region to the next one, until the module
// ends: each time it ends, the region kept then is released.
TEST_F(Carriers, TheMemoryStreamsKeptRegionIsReleasedEachTimeTheModuleEnds)
{
    ServerModule::Instance().Term();  // nothing kept from earlier tests
    const std::vector<BYTE> bytes(200000, 0x5A);
    // The second round shows that a region is kept, and released, again after the module has ended
    // once.
    for (int end = 0; end < 2; ++end) {
        SCOPED_TRACE("module end " + std::to_string(end));
        // Holds the address beyond the stream's life. It is only given to VirtualQuery, never read
        // through, since the memory behind it may be gone.
        const BYTE* block = nullptr;
        {
            ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
            ASSERT_EQ(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), S_OK);
            LARGE_INTEGER zero{};
            ASSERT_EQ(stream->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);
            ULONG unread = 0;
            // After the seek to 0 all 200000 bytes are unread, so the pointer is the address of
            // the first one.
            block = stream->Unread(unread);
            ASSERT_EQ(unread, bytes.size());
        }
        MEMORY_BASIC_INFORMATION region{};
        ASSERT_NE(VirtualQuery(block, &region, sizeof region), 0u);
        EXPECT_EQ(region.State, static_cast<DWORD>(MEM_COMMIT)) << "kept for the next stream";
        ServerModule::Instance().Term();
        ASSERT_NE(VirtualQuery(block, &region, sizeof region), 0u);
        EXPECT_EQ(region.State, static_cast<DWORD>(MEM_FREE)) << "released when the module ends";
    }
}

// Once a Data get of a large image and every object are gone, the memory
// stream's region is kept for the next image with no more than its first
// pages committed: the process is back near what it had committed before.
TEST_F(Carriers, ALargeDataGetLeavesLittleCommittedOnceEverythingIsGone)
{
    ServerModule::Instance().Term();  // nothing kept from earlier tests
    const SIZE_T before = CommitNow();
    for (int image = 0; image < 2; ++image) {
        SCOPED_TRACE("image " + std::to_string(image));
        {
            ComPtr<IDovraRanges5> source = NewRanges();
            {
                std::wstring text(20000000, L'\0');
                for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<wchar_t>(L'a' + i % 26);
                ASSERT_EQ(source->put_Text(B(text).Get()), S_OK);
            }
            Variant data;
            ASSERT_EQ(source->get_Data(&data), S_OK);
        }
        const LONGLONG kept = static_cast<LONGLONG>(CommitNow()) - static_cast<LONGLONG>(before);
        EXPECT_LT(kept, LONGLONG{2} << 20) << kept << " bytes more committed";
    }
}

TEST_F(Carriers, DataArraysWithAnyLowerBoundAndPlainImages)
{
    ComPtr<IDovraRanges5> source = RichCollection(true);
    const ByteVector data = DataOf(source.Get());
    // Elements must be found by their distance from the lower bound: with -3 the first byte of the
    // image has index -3.
    for (LONG lowerBound : {1, -3}) {
        ComPtr<IDovraRanges5> target = NewRanges();
        ASSERT_EQ(PutData(target.Get(), data, lowerBound), S_OK) << lowerBound;
        EXPECT_EQ(StateOf(target.Get()), StateOf(source.Get()));
    }
    // The plain image of a host stream is not a Data image once it holds text.
    ComPtr<IDovraRanges5> ab = NewRanges();
    ASSERT_EQ(ab->put_Text(B(L"AB").Get()), S_OK);
    ComPtr<IDovraRanges5> target = NewRanges();
    HRESULT hr = PutData(target.Get(), SavedBy(ab.Get()));
    // Both outcomes are accepted, an error or a load that gives something else; only reading the
    // plain form as if it were the right one would fail the test.
    if (SUCCEEDED(hr)) {
        EXPECT_NE(StateOf(target.Get()), StateOf(ab.Get()));
    }
}

}  // namespace
