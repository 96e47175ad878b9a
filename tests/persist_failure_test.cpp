// Failure results: short data at every field, a carrier that fails at every
// byte, failing object streams and commits, bad arguments, hostile counts.

#include "persist/RangesStream.h"
#include "tests/persist_support.h"


namespace {

// What each field gives when writing it fails, when fewer bytes arrive than it
// needs, and when the carrier reports an error while it is read.
struct Codes {
    HRESULT write;
    HRESULT shortRead;
    HRESULT readError;
};
const Codes kField{E_FAIL, E_FAIL, E_FAIL};  // counts of bags, names, type codes, scalars, strings
// In the order write, short read, read error: a count that is cut off gives E_FAIL, while an error
// of the carrier at the same place gives E_UNEXPECTED. The two must be told apart at each byte.
const Codes kArrayCount{E_UNEXPECTED, E_FAIL, E_UNEXPECTED};
const Codes kArrayElements{E_UNEXPECTED, E_UNEXPECTED, E_UNEXPECTED};
const Codes kObjectCount{E_UNEXPECTED, E_FAIL, E_UNEXPECTED};
const Codes kObjectBytes{E_UNEXPECTED, E_FAIL, E_UNEXPECTED};
// The other way round from an array's count: here the cut gives E_UNEXPECTED and the carrier's own
// error E_FAIL.
const Codes kRangeCount{E_FAIL, E_UNEXPECTED, E_FAIL};
const Codes kPosition{E_FAIL, E_UNEXPECTED, E_FAIL};

// A saved image as a run of fields, each with its failure codes.
class FieldImage {
public:
    // The order of the calls is the order of the bytes in the image. Returning the object lets a
    // whole image be written as one chain.
    FieldImage& Add(const char* hex, Codes codes)
    {
        m_fields.push_back({Hex(hex), codes});
        return *this;
    }
    ByteVector Bytes() const
    {
        ByteVector bytes;
        for (const auto& field : m_fields) bytes = bytes + field.bytes;
        return bytes;
    }
    // The field that holds byte k.
    Codes At(size_t k) const
    {
        // Takes each field's length off k until k falls inside one. With fields of 2 and 5 bytes,
        // k = 3 passes the first, becomes 1 and lands in the second.
        for (const auto& field : m_fields) {
            if (k < field.bytes.size()) return field.codes;
            k -= field.bytes.size();
        }
        // Reached when k is not below the image's length; the zero codes returned then are S_OK
        // and mean nothing.
        ADD_FAILURE() << "past the image";
        return {};
    }

private:
    struct Field {
        ByteVector bytes;
        Codes codes;
    };
    std::vector<Field> m_fields;
};

// A small collection holding one field of every kind, and its image.
class SmallImage : public ComTest {
protected:
    void SetUp() override
    {
        // The stream behind property "o". It is left at 0 after filling, the position that the
        // saving tests expect to find again.
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, object.Receive()), S_OK);
        const BYTE content[] = {0xAA, 0xBB, 0xCC};
        ASSERT_EQ(object->Write(content, 3, nullptr), S_OK);
        LARGE_INTEGER zero{};
        ASSERT_EQ(object->Seek(zero, STREAM_SEEK_SET, nullptr), S_OK);

        collection = NewRanges();
        // The names are put in the order in which Image lists their records; a change here needs
        // the same change there.
        Put(collection.Get(), L"a", VArray(VT_UI1, {1, 2, 3}));
        Put(collection.Get(), L"o", VStream(object.Get()));
        Put(collection.Get(), L"s", VStr(L"hi"));
        Put(collection.Get(), L"t", VStrings({L"x"}));
        Put(collection.Get(), L"w", VI2(7));
        ASSERT_EQ(collection->put_Text(B(L"Hi").Get()), S_OK);
        // An empty text, not a missing one: the image has the count 0 for it, and the state shows
        // it as "" and not as null.
        ASSERT_EQ(collection->put_OriginText(B(L"").Get()), S_OK);
        ComPtr<IDovraRange> range;
        ASSERT_EQ(collection->AddRange(-1, range.Receive()), S_OK);
        Put(range.Get(), L"r", VI4(9));
        SetPositions(range.Get(), 1, 2, 3, 4);
    }
    // Members would otherwise live until the fixture is destroyed, which comes after TearDown;
    // released here, they are gone before the base class does its part.
    void TearDown() override
    {
        collection.Reset();
        object.Reset();
        ComTest::TearDown();
    }

    // A failed ASSERT ends this helper only, not the test that called it.
    static void Put(IDovraPropertyBag* bag, const wchar_t* name, const Variant& value)
    {
        ASSERT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK);
    }

    static FieldImage Image(bool compact)
    {
        // Follows SetUp field by field: the bag count 5, the five properties, the range count,
        // both texts, then the range with its own bag before its four positions. The compact form
        // is the one Data uses. Here it differs only in "hi" and "Hi", each one byte shorter;
        // names and the one-unit string in the array are the same in both.
        FieldImage image;
        image.Add("05 00", kField)
            .Add("01 00 00 00 61", kField).Add("11 20", kField).Add("03 00 00 00", kArrayCount)
            .Add("01 02 03", kArrayElements)
            .Add("01 00 00 00 6F", kField).Add("0D 00", kField).Add("03 00 00 00", kObjectCount)
            .Add("AA BB CC", kObjectBytes)
            .Add("01 00 00 00 73", kField).Add("08 00", kField)
            .Add(compact ? "02 00 00 00 68 00 69" : "02 00 00 00 68 00 69 00", kField)
            .Add("01 00 00 00 74", kField).Add("08 20", kField).Add("01 00 00 00", kArrayCount)
            .Add("01 00 00 00 78 00", kArrayElements)
            .Add("01 00 00 00 77", kField).Add("02 00", kField).Add("07 00", kField)
            .Add("01 00 00 00", kRangeCount)
            .Add(compact ? "02 00 00 00 48 00 69" : "02 00 00 00 48 00 69 00", kField)
            .Add("00 00 00 00", kField)
            .Add("01 00", kField).Add("01 00 00 00 72", kField).Add("03 00", kField).Add("09 00 00 00", kField)
            .Add("01 00 00 00", kPosition).Add("02 00 00 00", kPosition).Add("03 00 00 00", kPosition)
            .Add("04 00 00 00", kPosition);
        return image;
    }

    void ExpectFreeAndUnmoved()
    {
        // A save that returned early with the lock held, or with the object's stream left in
        // mid-copy, would be caught here.
        EXPECT_TRUE(LockIsFree(collection.Get()));
        EXPECT_EQ(StreamContent(object.Get()), "@0:AA BB CC") << "the object's stream is put back";
    }

    ComPtr<IStream> object;
    ComPtr<IDovraRanges5> collection;
};

// The tests that fail at byte k look their expected code up by offset in Image, so they mean
// something only while these bytes match what is really written.
TEST_F(SmallImage, IsWhatSaveAndDataWrite)
{
    EXPECT_EQ(HexOf(SavedBy(collection.Get())), HexOf(Image(false).Bytes()));
    EXPECT_EQ(HexOf(DataOf(collection.Get())), HexOf(Image(true).Bytes()));
}

TEST_F(SmallImage, ShortDataAtEveryByte)
{
    for (bool compact : {false, true}) {
        const FieldImage image = Image(compact);
        const ByteVector bytes = image.Bytes();
        // Byte k is the first one missing, so the field that holds it gives the expected code: k =
        // 0 and k = 1 both fall in the bag count. The full length is left out because it would
        // load.
        for (size_t k = 0; k < bytes.size(); ++k) {
            SCOPED_TRACE((compact ? "Data cut at " : "stream cut at ") + std::to_string(k));
            ByteVector cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(k));
            HRESULT hr;
            if (compact) {
                hr = PutData(collection.Get(), cut);
            } else {
                ComPtr<HostStream> stream = HostStream::New(cut);
                hr = collection->Load(static_cast<IStream*>(stream.Get()));
                // Only the test's own pointer is left, so the failed Load gave back every
                // reference it took on the stream.
                EXPECT_EQ(stream->Refs(), 1u);
            }
            // The same collection is used throughout, so each load also starts from what the
            // failed one before it left.
            EXPECT_EQ(hr, image.At(k).shortRead);
            EXPECT_TRUE(LockIsFree(collection.Get()));
        }
    }
}

TEST_F(SmallImage, CarrierFailingAtEveryByteWhileLoading)
{
    const FieldImage image = Image(false);
    const ByteVector bytes = image.Bytes();
    for (size_t k = 0; k < bytes.size(); ++k) {
        SCOPED_TRACE("read fails at " + std::to_string(k));
        ComPtr<HostStream> stream = HostStream::New(bytes);
        // All bytes are present this time and the stream reports an error at offset k, which some
        // fields answer differently from data that simply ends.
        stream->failAt = static_cast<LONGLONG>(k);
        EXPECT_EQ(collection->Load(static_cast<IStream*>(stream.Get())), image.At(k).readError);
        EXPECT_EQ(stream->Refs(), 1u);
        EXPECT_TRUE(LockIsFree(collection.Get()));
    }
    // After a failure at every offset the same collection still loads a good stream, and saving it
    // gives back the very same bytes.
    ComPtr<HostStream> whole = HostStream::New(bytes);
    ASSERT_EQ(collection->Load(static_cast<IStream*>(whole.Get())), S_OK);
    EXPECT_EQ(HexOf(SavedBy(collection.Get())), HexOf(bytes));
}

// A read that reports more bytes than it was asked for is the stream's error at
// that read: the field fails as if the stream had failed there, and nothing of
// what it delivered is used.
TEST_F(SmallImage, ReadsThatReportMoreThanAskedFailTheirField)
{
    const ByteVector bytes = Image(false).Bytes();
    ComPtr<HostStream> honest = HostStream::New(bytes);
    ASSERT_EQ(collection->Load(static_cast<IStream*>(honest.Get())), S_OK);
    const std::string loaded = StateOf(collection.Get());
    // The honest load counted how many reads a whole image takes, so the loop reaches every one of
    // them without knowing how the loader divides its reads.
    for (int k = 0; k < honest->reads; ++k) {
        SCOPED_TRACE("read " + std::to_string(k) + " over-reports");
        ComPtr<HostStream> failing = HostStream::New(bytes);
        failing->failOnRead = k;
        // The expected result is measured, not written down: a stream that really fails at read k
        // sets the code and the remaining state that the lying stream must match.
        const HRESULT expected = collection->Load(static_cast<IStream*>(failing.Get()));
        // Taken now because the next Load works on the same collection and replaces this state.
        const std::string failedState = StateOf(collection.Get());
        ComPtr<HostStream> lying = HostStream::New(bytes);
        lying->lieFromRead = k;
        EXPECT_NE(expected, S_OK);
        EXPECT_EQ(collection->Load(static_cast<IStream*>(lying.Get())), expected);
        EXPECT_EQ(StateOf(collection.Get()), failedState);
        EXPECT_EQ(lying->Refs(), 1u);
        EXPECT_TRUE(LockIsFree(collection.Get()));
    }
    ComPtr<HostStream> again = HostStream::New(bytes);
    ASSERT_EQ(collection->Load(static_cast<IStream*>(again.Get())), S_OK);
    EXPECT_EQ(StateOf(collection.Get()), loaded);
}

// A stream may report bytes it never put in the buffer: what it left out reads
// as zeros, never as memory the server held before. Texts read in one piece
// and in chunks.
TEST_F(SmallImage, BytesAStreamClaimsButNeverWroteReadAsZeros)
{
    for (const size_t length : {size_t{1000}, size_t{100000}}) {
        SCOPED_TRACE(std::to_string(length) + " units");
        const auto imageOf = [&](wchar_t unit) {
            ComPtr<IDovraRanges5> source = NewRanges();
            // The text is one repeated unit, so each unit loaded later tells whether it came from
            // this image.
            EXPECT_EQ(source->put_Text(B(std::wstring(length, unit).c_str()).Get()), S_OK);
            ComPtr<HostStream> saved = HostStream::New();
            EXPECT_EQ(source->Save(static_cast<IStream*>(saved.Get())), S_OK);
            return saved->data;
        };
        // Honest loads first, so that freed memory of the text's size holds 'Q'.
        const ByteVector old = imageOf(L'Q');
        for (int i = 0; i < 3; ++i) ASSERT_EQ(LoadFrom(collection.Get(), old), S_OK);

        ComPtr<HostStream> lying = HostStream::New(imageOf(L'R'));
        lying->writeAtMost = 4;  // only the reads of the text's units are larger
        ASSERT_EQ(collection->Load(static_cast<IStream*>(lying.Get())), S_OK);
        Bstr text;
        ASSERT_EQ(collection->get_Text(text.Receive()), S_OK);
        // Built with the string's own length, because zeros are expected inside it and would end a
        // plain copy.
        const std::wstring loaded(text.Get(), SysStringLen(text.Get()));
        ASSERT_EQ(loaded.size(), length);
        // Four bytes arrive, which is two units, so the text begins with "RR".
        EXPECT_EQ(loaded.substr(0, 2), L"RR");
        // Later chunks may begin with an "R" of their own, so both "R" and zero are allowed
        // anywhere. A "Q" would be memory of the earlier loads. The set is given the length 2
        // because its second unit is zero.
        EXPECT_EQ(loaded.find_first_not_of(std::wstring(L"R\0", 2)), std::wstring::npos)
            << "units the stream never wrote must not hold earlier memory";
    }
}

// The platform works an array's size out in 32 bits, its header included: an
// array whose elements and header do not fit is refused as one that cannot be
// made, right after its count and before any element is read.
TEST_F(SmallImage, ArraysTooLargeForThePlatformAreRefusedBeforeTheirElements)
{
    const struct {
        const char* label;
        const char* typeAndCount;
    } cases[] = {
        {"UI2, 2^31 elements: the size wraps to 0", "12 20 00 00 00 80"},
        {"I2, 2^31 - 1 elements: the header wraps", "02 20 FF FF FF 7F"},
        {"UI1, 2^32 - 16 elements: the header wraps", "11 20 F0 FF FF FF"},
        {"strings, 2^30 pointers", "08 20 00 00 00 40"},
        {"strings, 2^32 - 1 pointers", "08 20 FF FF FF FF"},
    };
    // Enough bytes for a first read of elements to succeed, so that stopping before them is the
    // loader's decision and not a lack of data.
    const ByteVector elements(64, 0);  // 64 bytes of elements, 16 empty strings
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // One property named "n", then its type and count: 2 + 5 + 6 = 13 bytes, where the stream
        // must still stand after the failure.
        const ByteVector head = Hex("01 00  01 00 00 00 6E") + Hex(c.typeAndCount);
        ComPtr<HostStream> stream = HostStream::New(head + elements);
        EXPECT_EQ(collection->Load(static_cast<IStream*>(stream.Get())), E_UNEXPECTED);
        EXPECT_EQ(stream->position, head.size()) << "no element is read";
        EXPECT_EQ(PutData(collection.Get(), head + elements), E_UNEXPECTED);
        LONG count = -1;
        EXPECT_EQ(collection->get_PropCount(&count), S_OK);
        // The property whose value was refused is not left in the bag with a partial value.
        EXPECT_EQ(count, 0);
    }
}

// A stream property of several chunks, from a host's stream and from Data:
// all of it, no more, at position 0.
TEST_F(SmallImage, StreamPropertiesOfSeveralChunksLoadWhole)
{
    // Three blocks of 65536 bytes and 5 more, 196613 in all, so the last piece is a short one.
    ByteVector content(3 * 65536 + 5);
    // The second term keeps the blocks apart. With i * 13 alone the bytes repeat every 256 and all
    // blocks would be alike; i / 251 makes byte 65536 a 5 where byte 0 is 0, so a block that is
    // repeated or out of place shows.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<BYTE>(i * 13 + i / 251);
    ComPtr<HostStream> value = HostStream::New(content);
    ComPtr<IDovraRanges5> source = NewRanges();
    Put(source.Get(), L"o", VStream(static_cast<IStream*>(value.Get())));
    const ByteVector saved = SavedBy(source.Get());
    const ByteVector data = DataOf(source.Get());
    const std::string expected = "@0:" + HexOf(content);

    for (bool fromData : {false, true}) {
        SCOPED_TRACE(fromData ? "Data" : "host stream");
        ComPtr<IDovraRanges5> target = NewRanges();
        if (fromData) {
            ASSERT_EQ(PutData(target.Get(), data), S_OK);
        } else {
            ComPtr<HostStream> carrier = HostStream::New(saved);
            ASSERT_EQ(target->Load(static_cast<IStream*>(carrier.Get())), S_OK);
        }
        Variant loaded;
        ASSERT_EQ(target->get_Property(B(L"o").Get(), &loaded), S_OK);
        ASSERT_EQ(loaded.Type(), VT_UNKNOWN);
        // Compared inside EXPECT_TRUE to keep a failure from printing some 200000 bytes as hex.
        EXPECT_TRUE(StreamContent(V_UNKNOWN(&loaded)) == expected);
        ComPtr<IStream> stream;
        ASSERT_EQ(V_UNKNOWN(&loaded)->QueryInterface(IID_IStream, stream.ReceiveVoid()), S_OK);
        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        // The size the stream reports for itself is checked as well, since a loader could reserve
        // whole blocks and leave the size too large.
        EXPECT_EQ(stat.cbSize.QuadPart, content.size());
    }
}

TEST_F(SmallImage, CarrierFailingAtEveryByteWhileSaving)
{
    const FieldImage image = Image(false);
    const ByteVector bytes = image.Bytes();
    for (size_t k = 0; k < bytes.size(); ++k) {
        SCOPED_TRACE("write fails at " + std::to_string(k));
        ComPtr<HostStream> stream = HostStream::New();
        // The carrier takes k bytes and then fails, so the field holding byte k decides the
        // result, as it does for loading.
        stream->failAt = static_cast<LONGLONG>(k);
        EXPECT_EQ(collection->Save(static_cast<IStream*>(stream.Get())), image.At(k).write);
        EXPECT_EQ(HexOf(stream->data), HexOf(ByteVector(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(k))))
            << "what was written before the failure stays";
        EXPECT_EQ(stream->Refs(), 1u);
        // Checked at each k, and so also for failures while the object's own bytes are being
        // copied, when its stream has been moved.
        ExpectFreeAndUnmoved();
    }
}

TEST_F(SmallImage, FailingObjectStreamsAndCommits)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    ComPtr<HostStream> content = HostStream::New(Hex("01 02 03 04"));
    ASSERT_EQ(ranges->put_Property(B(L"o").Get(), VStream(content.Get()).Get()), S_OK);
    // Not at 0, so putting the position back can be told from a mere rewind.
    content->position = 1;

    // The first case fails on offset 2, in the middle of the content. The second lets Stat promise
    // two bytes more than the four there are, so the copy runs out of data without an error. The
    // result tells which of the two happened.
    const struct {
        const char* label;
        LONGLONG failAt;
        ULONGLONG statExtra;
        HRESULT result;
    } objectCases[] = {
        {"object stream error", 2, 0, E_UNEXPECTED},
        {"object stream ends early", -1, 2, E_FAIL},
        {"object stream whole", -1, 0, S_OK},
    };
    for (const auto& c : objectCases) {
        SCOPED_TRACE(c.label);
        // One stream serves all the cases, so both settings are written every time; otherwise the
        // first failure would carry over into the next case.
        content->failAt = c.failAt;
        content->statExtra = c.statExtra;
        ComPtr<HostStream> carrier = HostStream::New();
        EXPECT_EQ(ranges->Save(static_cast<IStream*>(carrier.Get())), c.result);
        EXPECT_EQ(content->position, 1u) << "the object's stream ends where it began";
    }

    // The block copy commits the carrier; so does each range record.
    ComPtr<HostStream> failingCommit = HostStream::New();
    // Stays set for the rest of this stream's use; the saves below differ only in which step is
    // the first to commit.
    failingCommit->failCommit = true;
    // This collection has an object and no range, so the failing commit is the object's and the
    // result is E_UNEXPECTED.
    EXPECT_EQ(ranges->Save(static_cast<IStream*>(failingCommit.Get())), E_UNEXPECTED);
    // With the object gone, the first commit of the next save is that of the range record, which
    // gives E_FAIL instead.
    EXPECT_EQ(collection->DeleteProperty(B(L"o").Get()), S_OK);
    // The failed save has left bytes behind and moved the stream; both are cleared so that the
    // next one starts on an empty carrier.
    failingCommit->data.clear();
    failingCommit->position = 0;
    EXPECT_EQ(collection->Save(static_cast<IStream*>(failingCommit.Get())), E_FAIL);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(collection->get_item(0, range.Receive()), S_OK);
    EXPECT_EQ(range->Save(static_cast<IStream*>(failingCommit.Get())), E_FAIL);
    EXPECT_TRUE(LockIsFree(range.Get()));
    // Without ranges and objects a stream is never committed.
    ComPtr<IDovraRanges5> plain = NewRanges();
    // Commit would still fail on this stream, so S_OK shows that it was not called.
    EXPECT_EQ(plain->Save(static_cast<IStream*>(failingCommit.Get())), S_OK);

    // Rewinding is a seek; Load2 does not seek.
    ComPtr<HostStream> unseekable = HostStream::New(ByteVector(14));
    unseekable->failSeek = true;
    // The failing seek ends Load before anything is read, so the stream still stands at 0 for the
    // Load2 that follows.
    EXPECT_EQ(plain->Load(static_cast<IStream*>(unseekable.Get())), E_FAIL);
    EXPECT_EQ(plain->Load2(static_cast<IStream*>(unseekable.Get()), 0), S_OK);
}

// A host's object whose QueryInterface answers what it is told to.
class HostObject final : public HostUnknown<IUnknown> {
public:
    // Meant for failure codes only: QueryOther never fills in a pointer, so S_OK here would
    // promise an interface that is not delivered.
    HRESULT streamAnswer = E_NOINTERFACE;
    HRESULT storageAnswer = E_NOINTERFACE;

    static ComPtr<HostObject> New() { return ComPtr<HostObject>::Attach(new HostObject); }

private:
    HRESULT QueryOther(REFIID iid, void**) override
    {
        if (InlineIsEqualGUID(iid, IID_IStream)) return streamAnswer;
        if (InlineIsEqualGUID(iid, IID_IStorage)) return storageAnswer;
        return E_NOINTERFACE;
    }
};

// Gives ranges and collections carriers they must turn down and checks that the refusal comes
// before any change. That is stricter than for a readable carrier with bad content, where Load has
// already removed the ranges.
TEST_F(SmallImage, CarriersThatAreRefusedChangeNothing)
{
    const std::string before = StateOf(collection.Get());
    ComPtr<HostObject> neither = HostObject::New();
    ComPtr<HostObject> oddStream = HostObject::New();
    oddStream->streamAnswer = E_ACCESSDENIED;
    ComPtr<HostObject> oddStorage = HostObject::New();
    oddStorage->storageAnswer = E_ACCESSDENIED;
    ComPtr<IStorage> storage;
    // With no name given, the system picks a temporary file, and the last flag deletes it when the
    // storage is released.
    ASSERT_EQ(StgCreateDocfile(nullptr, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_DELETEONRELEASE,
                               0, storage.Receive()),
              S_OK);

    // A collection asks for a stream first and goes on to a storage only after E_NOINTERFACE; any
    // other failure is passed on as it is. A range takes streams only, so a storage, or a failing
    // storage query, gives it E_NOINTERFACE.
    const struct {
        const char* label;
        IUnknown* carrier;
        HRESULT collectionResult;
        HRESULT rangeResult;
    } cases[] = {
        {"null", nullptr, E_POINTER, E_POINTER},
        {"neither stream nor storage", neither.Get(), E_NOINTERFACE, E_NOINTERFACE},
        {"stream query fails", oddStream.Get(), E_ACCESSDENIED, E_ACCESSDENIED},
        {"storage query fails", oddStorage.Get(), E_ACCESSDENIED, E_NOINTERFACE},
        {"a storage for a range", storage.Get(), S_OK, E_NOINTERFACE},
    };
    ComPtr<IDovraRange> range;
    ASSERT_EQ(collection->get_item(0, range.Receive()), S_OK);
    const std::string rangeBefore = RangeOf(range.Get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(range->Save(c.carrier), c.rangeResult);
        EXPECT_EQ(range->Load(c.carrier), c.rangeResult);
        EXPECT_EQ(RangeOf(range.Get()), rangeBefore);
        // The storage is a good carrier for a collection, so saving and loading would really
        // happen there; only the range's refusal belongs to this test.
        if (c.collectionResult == S_OK) continue;
        EXPECT_EQ(collection->Save(c.carrier), c.collectionResult);
        EXPECT_EQ(collection->Save2(c.carrier, 1), c.collectionResult);
        EXPECT_EQ(collection->Load(c.carrier), c.collectionResult);
        EXPECT_EQ(collection->Load2(c.carrier, 1), c.collectionResult);
        EXPECT_EQ(StateOf(collection.Get()), before);
    }
}

TEST_F(SmallImage, ANegativeRangeCountAfterTheBag)
{
    // The bag with n = 5 takes 13 bytes, then comes the range count -1, then two empty texts that
    // must not be reached.
    ByteVector image = Hex("01 00 01 00 00 00 6E 03 00 05 00 00 00  FF FF FF FF  00 00 00 00  00 00 00 00");
    EXPECT_EQ(LoadFrom(collection.Get(), image), E_UNEXPECTED);
    // Shows how far the load came: the new bag is in place, the old range is gone, and the texts
    // are still the old ones.
    EXPECT_EQ(StateOf(collection.Get()), "bag {\"n\"=I4:5}\ntext \"Hi\"\norigin \"\"");
}

TEST_F(SmallImage, DataPutRefusals)
{
    const std::string before = StateOf(collection.Get());
    Variant text = VStr(L"00 00");
    Variant variants;
    V_VT(&variants) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&variants) = SafeArrayCreateVector(VT_VARIANT, 0, 14);
    // 14 zero bytes would load as an empty collection, so the reference to this array below is
    // refused for its type and not for its content.
    Variant bytes = VArray(VT_UI1, std::vector<LONG>(14, 0));
    Variant byReference;
    V_VT(&byReference) = VT_BYREF | VT_ARRAY | VT_UI1;
    // Points at the array held by the variant above, which keeps owning it and must outlive this
    // one; clearing a by-reference variant frees nothing.
    V_ARRAYREF(&byReference) = &V_ARRAY(&bytes);
    Variant noArray;
    V_VT(&noArray) = VT_ARRAY | VT_UI1;
    // The type is the right one and only the array is missing, which is why the result is E_FAIL
    // and not E_INVALIDARG.
    V_ARRAY(&noArray) = nullptr;
    Variant empty;
    const struct {
        const char* label;
        const VARIANT* value;
        HRESULT result;
    } cases[] = {
        {"a string", &text.Get(), E_INVALIDARG},
        {"an array of variants", &variants.Get(), E_INVALIDARG},
        {"a reference to a byte array", &byReference.Get(), E_INVALIDARG},
        {"empty", &empty.Get(), E_INVALIDARG},
        {"no array behind the type", &noArray.Get(), E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(collection->put_Data(*c.value), c.result);
        // A refused value must not cost the ranges or the bag, although an accepted one starts by
        // removing them.
        EXPECT_EQ(StateOf(collection.Get()), before);
    }
    EXPECT_EQ(collection->get_Data(nullptr), E_POINTER);

    // An empty byte array removes the ranges and empties the bag, then fails on the bag count.
    EXPECT_EQ(PutData(collection.Get(), {}), E_FAIL);
    EXPECT_EQ(StateOf(collection.Get()), "bag {}\ntext \"Hi\"\norigin \"\"");
}

// Arrays whose elements are not what their value type says are refused on
// saving, never read past their end.
TEST_F(SmallImage, ArraysThatAreNotWhatTheirTypeSays)
{
    // Makes a real array of one type and then changes only the variant's type. The array still
    // knows its own element size, so the two disagree: three bytes claimed as VT_I2 would be read
    // as six, and longs claimed as VT_BSTR would be followed as pointers.
    auto mislabelled = [](VARTYPE claimed, VARTYPE actual) {
        Variant value = VArray(actual, {1, 2, 3});
        V_VT(&value) = VT_ARRAY | claimed;
        return value;
    };
    Variant noArray;
    V_VT(&noArray) = VT_ARRAY | VT_I2;
    V_ARRAY(&noArray) = nullptr;
    const struct {
        const char* label;
        Variant value;
    } cases[] = {
        {"VT_I2 holding bytes", mislabelled(VT_I2, VT_UI1)},
        {"VT_UI1 holding longs", mislabelled(VT_UI1, VT_I4)},
        {"VT_BSTR holding longs", mislabelled(VT_BSTR, VT_I4)},
        {"no array", noArray},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ComPtr<IDovraRanges5> ranges = NewRanges();
        // The bag accepts such a value as it is; the mismatch is found only when it is saved.
        ASSERT_EQ(ranges->put_Property(B(L"x").Get(), c.value.Get()), S_OK);
        ComPtr<HostStream> stream = HostStream::New();
        EXPECT_EQ(ranges->Save(static_cast<IStream*>(stream.Get())), E_UNEXPECTED);
        Variant data;
        // The same refusal is needed on the way to Data, which writes to the server's own stream
        // and not to the host's.
        EXPECT_EQ(ranges->get_Data(&data), E_UNEXPECTED);
    }
}

ByteVector ManyProperties(int count)
{
    // The count is written low byte first, so 32767 becomes FF 7F. Only counts from 0 to 65535 fit
    // these two bytes.
    ByteVector image = {static_cast<BYTE>(count), static_cast<BYTE>(count >> 8)};
    // One whole property in 11 bytes: the name "p", the type I4 and the value 1. All the records
    // are the same, duplicates of one name.
    const ByteVector record = Hex("01 00 00 00 70 03 00 01 00 00 00");
    for (int i = 0; i < count; ++i) image.insert(image.end(), record.begin(), record.end());
    // A range count of 0 and two empty texts, which end the image.
    return image + Hex("00 00 00 00  00 00 00 00  00 00 00 00");
}

TEST_F(SmallImage, BagsBeyondWhatTheCountCanHoldAreRefusedOnSaving)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    // The largest value of a signed 16-bit count.
    const ByteVector full = ManyProperties(32767);
    ASSERT_EQ(LoadFrom(ranges.Get(), full), S_OK);
    LONG count = 0;
    ASSERT_EQ(ranges->get_PropCount(&count), S_OK);
    // Loading adds each record as it comes: the equal names are neither merged nor refused, or the
    // count would be 1.
    EXPECT_EQ(count, 32767);
    EXPECT_TRUE(SavedBy(ranges.Get()) == full);

    // Makes 32768 properties, which a signed 16-bit count would turn into -32768. The bag itself
    // may grow this far; only saving refuses it.
    ASSERT_EQ(ranges->put_Property(B(L"one more").Get(), VI4(1).Get()), S_OK);
    ComPtr<HostStream> stream = HostStream::New();
    EXPECT_EQ(ranges->Save(static_cast<IStream*>(stream.Get())), E_FAIL);
    // The count is checked before the first byte goes out, so the carrier does not end up with
    // half an image.
    EXPECT_TRUE(stream->data.empty()) << "nothing is written";
    Variant data;
    EXPECT_EQ(ranges->get_Data(&data), E_FAIL);
}

// A count read from the carrier buys no memory beyond what arrives: each of
// these tiny images fails as short data, without a large allocation.
TEST_F(SmallImage, HostileCountsCostNoMemory)
{
    // The range count case gives E_FAIL and not the code of a bad range count: 0x7FFFFFFF is
    // accepted as a count, and the load then fails on the bag count of the first range, for which
    // no bytes are left.
    const struct {
        const char* label;
        const char* image;
        HRESULT result;
    } cases[] = {
        {"name count 0x7FFFFFFF", "01 00 FF FF FF 7F 6E", E_FAIL},
        {"name count 0xFFFFFFFF", "01 00 FF FF FF FF 6E", E_FAIL},
        {"string value count", "01 00 01 00 00 00 6E 08 00 FF FF FF 7F 61 00", E_FAIL},
        {"I2 array count", "01 00 01 00 00 00 6E 02 20 FF FF FF 7F 01 00", E_UNEXPECTED},
        {"UI1 array count", "01 00 01 00 00 00 6E 11 20 FF FF FF FF 01", E_UNEXPECTED},
        {"UI2 array count", "01 00 01 00 00 00 6E 12 20 00 00 00 80 01 00", E_UNEXPECTED},
        {"string array count", "01 00 01 00 00 00 6E 08 20 FF FF FF 7F 01 00 00 00 61 00", E_UNEXPECTED},
        {"string array element count", "01 00 01 00 00 00 6E 08 20 01 00 00 00 FF FF FF 7F 61 00", E_UNEXPECTED},
        {"object count", "01 00 01 00 00 00 6E 0D 00 FF FF FF FF 01 02", E_FAIL},
        {"text count", "00 00 00 00 00 00 FF FF FF 7F 61 00", E_FAIL},
        {"origin text count", "00 00 00 00 00 00 00 00 00 00 FF FF FF 7F 61 00", E_FAIL},
        {"range count", "00 00 FF FF FF 7F 00 00 00 00 00 00 00 00", E_FAIL},
    };
    // Taken before the loop and compared as a peak, so that memory claimed and freed again within
    // a load still counts.
    const SIZE_T before = PeakCommit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LoadFrom(collection.Get(), Hex(c.image)), c.result);
        EXPECT_EQ(PutData(collection.Get(), Hex(c.image)), c.result);
    }
    // The limit is 64 MiB. Trusting any one of these counts, even at a single byte per item, would
    // ask for about 2 GiB.
    EXPECT_LT(PeakCommit() - before, SIZE_T{64} << 20);
}

// The server's memory stream, as the ranges of a collection see it.
TEST_F(SmallImage, MemoryStreamAnswersOnlyWhatItIs)
{
    ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
    // The stream held by property "o" was made by the platform and does not count as one of the
    // server's objects.
    EXPECT_EQ(ServerModule::Instance().LockCount(), 3) << "collection, range and the stream";
    ComPtr<IStream> asStream;
    ComPtr<IDvrRangesStreamMarker> asMarker;
    ComPtr<ISequentialStream> asSequential;
    ASSERT_EQ(stream->QueryInterface(IID_IStream, asStream.ReceiveVoid()), S_OK);
    ASSERT_EQ(stream->QueryInterface(__uuidof(IDvrRangesStreamMarker), asMarker.ReceiveVoid()), S_OK);
    EXPECT_EQ(static_cast<IStream*>(asMarker.Get()), asStream.Get());
    // IStream derives from this interface, yet the stream does not answer for it; a caller has to
    // ask for IStream.
    EXPECT_EQ(stream->QueryInterface(IID_ISequentialStream, asSequential.ReceiveVoid()), E_NOINTERFACE);
    EXPECT_TRUE(IsServerMemoryStream(asStream.Get()));
    ComPtr<HostStream> host = HostStream::New();
    EXPECT_FALSE(IsServerMemoryStream(static_cast<IStream*>(host.Get())));

    const BYTE bytes[] = {1, 2, 3, 4, 5};
    ULONG count = 0;
    ASSERT_EQ(asStream->Write(bytes, 5, &count), S_OK);
    EXPECT_EQ(count, 5u);
    LARGE_INTEGER move;
    ULARGE_INTEGER at{};
    // The five bytes left the position at 5, so two back is 3. The read then asks for 8 and gets
    // only the two bytes 4 and 5.
    move.QuadPart = -2;
    ASSERT_EQ(asStream->Seek(move, STREAM_SEEK_CUR, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 3u);
    BYTE read[8] = {};
    ASSERT_EQ(asStream->Read(read, 8, &count), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(read[0], 4);
    // Reading at the end is S_OK with a count of 0, so a reader must go by the count and not by
    // the result.
    ASSERT_EQ(asStream->Read(read, 8, &count), S_OK);
    EXPECT_EQ(count, 0u);

    // Chosen: no seek before the beginning, and zeros in the gap a seek past the size leaves.
    move.QuadPart = -6;
    EXPECT_EQ(asStream->Seek(move, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    // One more than the largest signed 32-bit value, 0x7FFFFFFF.
    move.QuadPart = 0x80000000LL;
    EXPECT_EQ(asStream->Seek(move, STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);
    // Three past the size of 5. The byte written there makes the size 9, and reading 8 from the
    // start gives the five bytes and the three zeros of the gap, but not that last byte.
    move.QuadPart = 8;
    ASSERT_EQ(asStream->Seek(move, STREAM_SEEK_SET, &at), S_OK);
    ASSERT_EQ(asStream->Write(bytes, 1, nullptr), S_OK);
    move.QuadPart = 0;
    ASSERT_EQ(asStream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(asStream->Read(read, 8, &count), S_OK);
    EXPECT_EQ(HexOf(ByteVector(read, read + count)), "01 02 03 04 05 00 00 00");
    // Only seeks from the beginning and from the current position.
    EXPECT_EQ(asStream->Seek(move, STREAM_SEEK_END, &at), E_NOTIMPL);
    // A write that would pass what a position can hold takes nothing.
    move.QuadPart = 0x7FFFFFF0;
    ASSERT_EQ(asStream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    // 0x7FFFFFF0 + 0x20 is 0x80000010, beyond the largest position. The array holds only five
    // bytes, so the refusal has to come before the source is read.
    EXPECT_EQ(asStream->Write(bytes, 0x20, &count), STG_E_MEDIUMFULL);
    EXPECT_EQ(count, 0u);

    STATSTG stat;
    ComPtr<IStream> clone;
    // Commit has to succeed although it has nothing to do, because saving an object or a range
    // commits its carrier. The calls below are not supported.
    EXPECT_EQ(asStream->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(asStream->Stat(&stat, STATFLAG_NONAME), E_NOTIMPL);
    EXPECT_EQ(asStream->Clone(clone.Receive()), E_NOTIMPL);
    EXPECT_EQ(asStream->SetSize(ULARGE_INTEGER{}), E_NOTIMPL);
    EXPECT_EQ(asStream->Revert(), E_NOTIMPL);
}

// Data put lends the stream the caller's array instead of copying it: reads
// see the bytes in place, a write copies them first and never reaches them.
TEST_F(SmallImage, ALentMemoryStreamCopiesBeforeItIsWritten)
{
    ComPtr<CRangesStream::Object> stream = CRangesStream::Create();
    const BYTE lent[] = {1, 2, 3, 4, 5};
    // Lending leaves the position behind the last byte, as writing the bytes would have done, so a
    // reader has to seek back to 0 first.
    stream->Lend(lent, sizeof lent);
    EXPECT_EQ(stream->Position(), 5);
    LARGE_INTEGER move{};
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    BYTE read[8] = {};
    ULONG count = 0;
    ASSERT_EQ(stream->Read(read, 2, &count), S_OK);
    EXPECT_EQ(HexOf(ByteVector(read, read + count)), "01 02");
    const BYTE written[] = {9};
    // The position is 2 after the read, so the 9 replaces the third byte, in the stream's own copy
    // only. The bytes around it must have been copied as well: the stream then reads 01 02 09 04
    // 05.
    ASSERT_EQ(stream->Write(written, 1, &count), S_OK);
    EXPECT_EQ(HexOf(ByteVector(lent, lent + sizeof lent)), "01 02 03 04 05");
    ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Read(read, 8, &count), S_OK);
    EXPECT_EQ(HexOf(ByteVector(read, read + count)), "01 02 09 04 05");

    // Refused for more than a block of the stream can hold, before anything changes.
    HRESULT refused = S_OK;
    try {
        // The size is one more than 0x7FFFFFFF while the array has five bytes, so it must be
        // turned down on the number alone, without reading the array.
        CRangesStream::Create()->Lend(lent, 0x80000000ull);
    } catch (const HResultError& error) {
        refused = error.Result();
    }
    EXPECT_EQ(refused, E_OUTOFMEMORY);
}

}  // namespace
