// Host code that runs while a container of the server is in the middle of a
// change: a stream value or a host's range released, a stream value read
// while it is saved, a host's stream or collection calling back. Each
// container finishes its own change before the host code runs, or reads
// itself again afterwards; what is saved loads, and what is loaded is what
// the caller handed over.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/persist_support.h"
#include "tests/support/HostRanges.h"

namespace {

class ReentryTest : public ComTest {};

void Put(IDovraPropertyBag* bag, const wchar_t* name, const Variant& value)
{
    ASSERT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK);
}

LONG CountOf(IDovraRanges5* ranges)
{
    LONG count = -1;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    return count;
}

// A stream value whose last release puts "x" twice into the bag that held
// it, after the host has let go of its own reference. Every way of emptying
// or replacing that value releases it while the bag is changing.
TEST_F(ReentryTest, AValueReleasedWhileItsBagChangesFindsTheBagWhole)
{
    struct Case {
        const char* path;
        bool onRange;  // the value stands in a range's bag, not the collection's
        std::function<HRESULT(IDovraRanges5*, IDovraRange*)> run;
        const char* bagAfter;
    };
    const ByteVector emptyImage(14, 0);
    const ByteVector emptyRangeRecord(18, 0);
    const Case cases[] = {
        {"DeleteAll", false, [](IDovraRanges5* c, IDovraRange*) { return c->DeleteAll(); }, "{\"x\"=I4:1}"},
        {"DeleteProperty", false, [](IDovraRanges5* c, IDovraRange*) { return c->DeleteProperty(B(L"s").Get()); },
         "{\"a\"=I4:5 \"b\"=I4:7 \"x\"=I4:1}"},
        {"Property put", false,
         [](IDovraRanges5* c, IDovraRange*) { return c->put_Property(B(L"s").Get(), VI4(2).Get()); },
         "{\"a\"=I4:5 \"s\"=I4:2 \"b\"=I4:7 \"x\"=I4:1}"},
        {"Clear", false, [](IDovraRanges5* c, IDovraRange*) { return c->Clear(); }, "{\"x\"=I4:1}"},
        {"Data put", false, [&](IDovraRanges5* c, IDovraRange*) { return PutData(c, emptyImage); }, "{\"x\"=I4:1}"},
        {"Load", false, [&](IDovraRanges5* c, IDovraRange*) { return LoadFrom(c, emptyImage); }, "{\"x\"=I4:1}"},
        {"range Load", true,
         [&](IDovraRanges5*, IDovraRange* r) {
             ComPtr<HostStream> stream = HostStream::New(emptyRangeRecord);
             return r->Load(static_cast<IStream*>(stream.Get()));
         },
         "{\"x\"=I4:1}"},
        {"range DeleteProperty", true, [](IDovraRanges5*, IDovraRange* r) { return r->DeleteProperty(B(L"s").Get()); },
         "{\"a\"=I4:5 \"b\"=I4:7 \"x\"=I4:1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ComPtr<IDovraRanges5> ranges = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(L"text").Get()), S_OK);
        ASSERT_EQ(ranges->put_OriginText(B(L"origin").Get()), S_OK);
        ComPtr<IDovraRange> range;
        ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        IDovraPropertyBag* owner = c.onRange ? static_cast<IDovraPropertyBag*>(range.Get()) : ranges.Get();
        {
            ComPtr<HostStream> value = HostStream::New(Hex("01 02"));
            value->onFinalRelease = [owner] {
                EXPECT_EQ(owner->put_Property(B(L"x").Get(), VI4(1).Get()), S_OK);
                EXPECT_EQ(owner->put_Property(B(L"x").Get(), VI4(1).Get()), S_OK);
            };
            Put(owner, L"a", VI4(5));
            Put(owner, L"s", VStream(value.Get()));
            Put(owner, L"b", VI4(7));
        }  // the bag holds the only reference now

        EXPECT_EQ(c.run(ranges.Get(), range.Get()), S_OK);
        EXPECT_EQ(BagOf(owner), c.bagAfter);
        // Still whole: saved and loaded again, it holds the same.
        ComPtr<IDovraRanges5> copy = NewRanges();
        ASSERT_EQ(PutData(copy.Get(), DataOf(ranges.Get())), S_OK);
        EXPECT_EQ(StateOf(copy.Get()), StateOf(ranges.Get()));
    }
}

// A stream value "a" whose first read, when its bytes are copied into the
// record, changes the bag being saved. The record holds the two properties
// its count announces, as the bag held them when the save began, and loads.
TEST_F(ReentryTest, ABagChangedWhileItIsSavedIsSavedAsItWas)
{
    const std::pair<const char*, std::function<void(IDovraPropertyBag*)>> changes[] = {
        {"DeleteAll", [](IDovraPropertyBag* bag) { EXPECT_EQ(bag->DeleteAll(), S_OK); }},
        {"30 properties added",
         [](IDovraPropertyBag* bag) {
             for (int i = 0; i < 30; ++i)
                 EXPECT_EQ(bag->put_Property(B(L"n" + std::to_wstring(i)).Get(), VI4(i).Get()), S_OK);
         }},
    };
    for (const auto& change : changes) {
        for (bool onRange : {false, true}) {
            for (bool throughData : {true, false}) {
                SCOPED_TRACE(testing::Message() << change.first << (onRange ? ", a range's bag" : ", the collection's bag")
                                                << (throughData ? ", Data" : ", Save to a host's stream"));
                ComPtr<IDovraRanges5> ranges = NewRanges();
                ASSERT_EQ(ranges->put_Text(B(L"text").Get()), S_OK);
                ASSERT_EQ(ranges->put_OriginText(B(L"origin").Get()), S_OK);
                ComPtr<IDovraRange> range;
                ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
                SetPositions(range.Get(), 1, 2, 0, 0);
                IDovraPropertyBag* owner = onRange ? static_cast<IDovraPropertyBag*>(range.Get()) : ranges.Get();
                ComPtr<HostStream> value = HostStream::New(Hex("01 02 03"));
                Put(owner, L"a", VStream(value.Get()));
                Put(owner, L"b", VI4(7));
                const std::string before = StateOf(ranges.Get());
                bool changed = false;
                value->onRead = [&] {
                    if (!changed) change.second(owner);
                    changed = true;
                };

                ComPtr<IDovraRanges5> loaded = NewRanges();
                if (throughData) {
                    EXPECT_EQ(PutData(loaded.Get(), DataOf(ranges.Get())), S_OK);
                } else {
                    EXPECT_EQ(LoadFrom(loaded.Get(), SavedBy(ranges.Get())), S_OK);
                }
                EXPECT_TRUE(changed);
                EXPECT_EQ(StateOf(loaded.Get()), before);
                value->onRead = nullptr;
            }
        }
    }
}

// A host's stream that replaces the text being saved, between its count and
// its units: the units written are those of the text the count was taken of.
// The text is large enough that its old memory goes back to the system.
TEST_F(ReentryTest, ATextReplacedByTheHostsStreamWhileItIsSavedIsSavedAsItWas)
{
    const std::wstring text(1 << 20, L'a');
    ComPtr<IDovraRanges5> ranges = NewRanges();
    ASSERT_EQ(ranges->put_Text(B(text).Get()), S_OK);
    ComPtr<HostStream> stream = HostStream::New();
    IDovraRanges5* collection = ranges.Get();
    // Writes: the bag's count, the range count, then the text's count.
    stream->onCall = [&](const char* method) {
        if (std::string(method) == "Write" && stream->writeSizes.size() == 2) {
            EXPECT_EQ(collection->put_Text(B(L"short").Get()), S_OK);
        }
    };
    ASSERT_EQ(ranges->Save(static_cast<IStream*>(stream.Get())), S_OK);
    stream->onCall = nullptr;

    ComPtr<IDovraRanges5> loaded = NewRanges();
    ASSERT_EQ(LoadFrom(loaded.Get(), stream->data), S_OK);
    Bstr saved;
    ASSERT_EQ(loaded->get_Text(saved.Receive()), S_OK);
    EXPECT_TRUE(W(saved) == text);
}

// A host's stream that puts a property into the collection while its bag is
// read: the put lands in the emptied bag, and the records follow it.
TEST_F(ReentryTest, APropertyPutWhileTheBagIsReadFromAHostsStreamStays)
{
    ComPtr<IDovraRanges5> source = NewRanges();
    Put(source.Get(), L"r", VStr(L"one"));
    Put(source.Get(), L"s", VI4(2));
    Put(source.Get(), L"t", VStr(L"three"));
    ComPtr<IDovraRanges5> ranges = NewRanges();
    Put(ranges.Get(), L"p", VStr(L"old"));
    Put(ranges.Get(), L"q", VI4(1));

    ComPtr<HostStream> stream = HostStream::New(SavedBy(source.Get()));
    IDovraRanges5* collection = ranges.Get();
    stream->onRead = [&] {
        if (stream->reads == 1) {
            EXPECT_EQ(collection->put_Property(B(L"h").Get(), VI4(9).Get()), S_OK);
        }
    };
    ASSERT_EQ(ranges->Load(static_cast<IStream*>(stream.Get())), S_OK);
    stream->onRead = nullptr;
    EXPECT_EQ(BagOf(ranges.Get()), "{\"h\"=I4:9 \"r\"=BSTR:\"one\" \"s\"=I4:2 \"t\"=BSTR:\"three\"}");
}

// Data put while host code released by the load writes into the array being
// put: what is loaded is what the array held when the call began.
TEST_F(ReentryTest, DataPutLoadsWhatTheArrayHeldWhenTheCallBegan)
{
    ComPtr<IDovraRanges5> source = NewRanges();
    ASSERT_EQ(source->put_Text(B(L"good").Get()), S_OK);
    const ByteVector image = DataOf(source.Get());
    const size_t firstO = std::string(image.begin(), image.end()).find("oo");
    ASSERT_NE(firstO, std::string::npos);

    for (bool rangeReleased : {true, false}) {
        SCOPED_TRACE(rangeReleased ? "a host's range released" : "a stream value released");
        SAFEARRAYBOUND bound{static_cast<ULONG>(image.size()), 0};
        Variant data;
        V_VT(&data) = VT_ARRAY | VT_UI1;
        V_ARRAY(&data) = SafeArrayCreate(VT_UI1, 1, &bound);
        {
            SafeArrayData bytes(V_ARRAY(&data), E_FAIL);
            memcpy(bytes.Data(), image.data(), image.size());
        }
        SAFEARRAY* array = V_ARRAY(&data);
        auto overwrite = [array, firstO] {
            SafeArrayData bytes(array, E_FAIL);
            bytes.Data<BYTE>()[firstO] = 'X';
        };

        ComPtr<IDovraRanges5> ranges = NewRanges();
        if (rangeReleased) {
            ComPtr<HostSavingRange> host = HostSavingRange::New(0, 0, 0, 0);
            host->onFinalRelease = overwrite;
            ASSERT_EQ(ranges->put_item(0, host.Get()), S_OK);
        } else {
            ComPtr<HostStream> value = HostStream::New();
            value->onFinalRelease = overwrite;
            Put(ranges.Get(), L"s", VStream(value.Get()));
        }
        ASSERT_EQ(ranges->put_Data(data.Get()), S_OK);
        Bstr text;
        ASSERT_EQ(ranges->get_Text(text.Receive()), S_OK);
        EXPECT_EQ(W(text), L"good");
    }
}

// A host's range whose release adds a range, while the array is emptied:
// the release finds the array already empty, and what it adds stays.
TEST_F(ReentryTest, ARangeReleasedWhileTheArrayIsEmptiedFindsItEmpty)
{
    ComPtr<IDovraRanges5> source = NewRanges();
    for (int i = 0; i < 2; ++i) {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(source->AddRange(-1, range.Receive()), S_OK);
    }
    const ByteVector image = DataOf(source.Get());
    struct Case {
        const char* path;
        std::function<HRESULT(IDovraRanges5*)> run;
        LONG countAfter;
    };
    const Case cases[] = {
        {"RemoveAllRanges", [](IDovraRanges5* c) { return c->RemoveAllRanges(); }, 1},
        {"Clear", [](IDovraRanges5* c) { return c->Clear(); }, 1},
        {"Text put", [](IDovraRanges5* c) { return c->put_Text(B(L"new").Get()); }, 1},
        {"Data put", [&](IDovraRanges5* c) { return PutData(c, image); }, 3},
        {"Load", [&](IDovraRanges5* c) { return LoadFrom(c, image); }, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ComPtr<IDovraRanges5> ranges = NewRanges();
        ComPtr<IDovraRange> first, last;
        ASSERT_EQ(ranges->AddRange(-1, first.Receive()), S_OK);
        LONG countSeen = -1;
        {
            ComPtr<HostSavingRange> host = HostSavingRange::New(0, 0, 0, 0);
            IDovraRanges5* collection = ranges.Get();
            host->onFinalRelease = [collection, &countSeen] {
                countSeen = CountOf(collection);
                ComPtr<IDovraRange> added;
                EXPECT_EQ(collection->AddRange(-1, added.Receive()), S_OK);
            };
            ASSERT_EQ(ranges->put_item(1, host.Get()), S_OK);
        }
        ASSERT_EQ(ranges->AddRange(-1, last.Receive()), S_OK);

        EXPECT_EQ(c.run(ranges.Get()), S_OK);
        EXPECT_EQ(countSeen, 0);
        EXPECT_EQ(CountOf(ranges.Get()), c.countAfter);
    }
}

// ExtractRanges copies every range the collection held when the copying
// began, even when the destination calls back and removes them.
TEST_F(ReentryTest, ExtractRangesCopiesTheRangesHeldWhenItBegan)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    ASSERT_EQ(ranges->put_Text(B(L"abcdef").Get()), S_OK);
    for (LONG i = 0; i < 3; ++i) {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        SetPositions(range.Get(), i, 1, 0, 0);
    }
    ComPtr<IDovraRanges5> inner = NewRanges();
    HostRanges destination(inner.Get());
    IDovraRanges5* collection = ranges.Get();
    destination.beforeCall = [collection](const std::string& member) {
        if (member == "AddRange") {
            EXPECT_EQ(collection->RemoveAllRanges(), S_OK);
        }
    };
    ComPtr<IDovraRange> dimensions = NewRange();
    SetPositions(dimensions.Get(), 0, 6, 0, 0);

    EXPECT_EQ(ranges->ExtractRanges(dimensions.Get(), &destination), S_OK);
    destination.beforeCall = nullptr;
    EXPECT_EQ(CountOf(inner.Get()), 3);
    EXPECT_EQ(CountOf(ranges.Get()), 0);
    EXPECT_EQ(destination.References(), 0u);
}

}  // namespace
