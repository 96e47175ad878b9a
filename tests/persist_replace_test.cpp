// Load and Data put into a collection that already holds ranges: the ranges
// it held go, the loaded ones are exactly what a new collection would load,
// and a range someone else still holds is left as it was.

#include <gtest/gtest.h>

#include "tests/persist_support.h"

namespace {

class ReplaceTest : public ComTest {};

// A source collection with `count` ranges of varied positions and properties.
ComPtr<IDovraRanges5> Source(LONG count)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    EXPECT_EQ(ranges->put_Text(B(L"the cat sat on the mat").Get()), S_OK);
    EXPECT_EQ(ranges->put_OriginText(B(L"a cat sat").Get()), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        SetPositions(range.Get(), i, i + 1, 2 * i, 1);
        if (i % 2) {
            EXPECT_EQ(range->put_Property(B(L"name").Get(), VStr(L"value").Get()), S_OK);
        }
        if (i % 3 == 0) {
            EXPECT_EQ(range->put_Property(B(L"n").Get(), VI4(i).Get()), S_OK);
        }
    }
    return ranges;
}

TEST_F(ReplaceTest, LoadedRangesAreThoseOfANewCollectionAndHeldRangesStayAsTheyWere)
{
    ComPtr<HostStream> value = HostStream::New(Hex("01 02"));
    for (LONG loaded : {0, 3, 7}) {
        for (bool throughData : {true, false}) {
            SCOPED_TRACE(testing::Message() << loaded << " ranges loaded through " << (throughData ? "Data" : "Load"));
            ComPtr<IDovraRanges5> source = Source(loaded);
            ComPtr<IDovraRanges5> fresh = NewRanges();
            ASSERT_EQ(PutData(fresh.Get(), DataOf(source.Get())), S_OK);

            // Five ranges of this server, one held by the test, one holding a
            // host's stream, and a host's own range between them.
            ComPtr<IDovraRanges5> target = Source(5);
            // Bags of other sizes and strings of other and of the same lengths
            // than the records bring, for the records read over them.
            for (LONG i = 0; i < 5; ++i) {
                ComPtr<IDovraRange> range;
                ASSERT_EQ(target->get_item(i, range.Receive()), S_OK);
                if (i % 2 == 0) {
                    ASSERT_EQ(range->put_Property(B(L"x").Get(), VStr(L"value").Get()), S_OK);
                }
                if (i == 1) {
                    ASSERT_EQ(range->put_Property(B(L"name").Get(), VStr(L"longer value").Get()), S_OK);
                }
                if (i == 3) {
                    ASSERT_EQ(range->put_Property(B(L"name").Get(), VI4(5).Get()), S_OK);
                }
            }
            ComPtr<IDovraRange> held, withStream;
            ASSERT_EQ(target->get_item(1, held.Receive()), S_OK);
            ASSERT_EQ(target->get_item(2, withStream.Receive()), S_OK);
            ASSERT_EQ(withStream->put_Property(B(L"s").Get(), VStream(value.Get()).Get()), S_OK);
            withStream.Reset();
            ComPtr<HostSavingRange> host = HostSavingRange::New(4, 1, 0, 0);
            ASSERT_EQ(target->put_item(3, host.Get()), S_OK);
            const std::string heldBefore = RangeOf(held.Get());

            if (throughData)
                ASSERT_EQ(PutData(target.Get(), DataOf(source.Get())), S_OK);
            else
                ASSERT_EQ(LoadFrom(target.Get(), SavedBy(source.Get())), S_OK);

            EXPECT_EQ(StateOf(target.Get()), StateOf(fresh.Get()));
            EXPECT_EQ(DataOf(target.Get()), DataOf(fresh.Get()));
            EXPECT_EQ(RangeOf(held.Get()), heldBefore);
            for (LONG i = 0; i < loaded; ++i) {
                ComPtr<IDovraRange> range;
                ASSERT_EQ(target->get_item(i, range.Receive()), S_OK);
                EXPECT_NE(range.Get(), held.Get()) << "a held range was taken for a record";
            }
            EXPECT_EQ(value->Refs(), 1u) << "the stream value is released with its range";
            EXPECT_EQ(host->Refs(), 1u) << "the host range is released";
        }
    }
}

// A load that fails part way leaves what a new collection would have kept of
// the same bytes: nothing of the ranges that were there before.
TEST_F(ReplaceTest, AFailedLoadKeepsWhatANewCollectionKeeps)
{
    const ByteVector image = DataOf(Source(4).Get());
    for (size_t cut : {image.size() - 1, image.size() - 6, image.size() - 17, image.size() / 2}) {
        SCOPED_TRACE(testing::Message() << "image cut to " << cut << " of " << image.size() << " bytes");
        const ByteVector part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        ComPtr<IDovraRanges5> fresh = NewRanges();
        ComPtr<IDovraRanges5> target = Source(6);
        EXPECT_EQ(PutData(target.Get(), part), PutData(fresh.Get(), part));
        EXPECT_EQ(StateOf(target.Get()), StateOf(fresh.Get()));
    }
}

// A text read over the one of the same length it replaces: cut anywhere, the
// image leaves each text as it was unless a new collection reads that text
// whole from the same bytes.
TEST_F(ReplaceTest, TextsCutShortLeaveTheTextsTheyWouldReplace)
{
    // Units of several high bytes: the compact form has runs of single bytes
    // and full units behind zero bytes.
    const std::wstring oldText = L"ab\x0101\x0102" L"c\x4E2D\x4E2Eq", newText = L"xy\x0103\x0104" L"w\x4E2F\x4E30r";
    const std::wstring oldOrigin = L"o\x0201p", newOrigin = L"n\x0202m";
    ComPtr<IDovraRanges5> source = NewRanges();
    ASSERT_EQ(source->put_Text(B(newText).Get()), S_OK);
    ASSERT_EQ(source->put_OriginText(B(newOrigin).Get()), S_OK);
    const ByteVector image = DataOf(source.Get());
    for (size_t cut = 0; cut <= image.size(); ++cut) {
        SCOPED_TRACE(testing::Message() << "image cut to " << cut << " of " << image.size() << " bytes");
        const ByteVector part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
        ComPtr<IDovraRanges5> fresh = NewRanges();
        ComPtr<IDovraRanges5> target = NewRanges();
        ASSERT_EQ(target->put_Text(B(oldText).Get()), S_OK);
        ASSERT_EQ(target->put_OriginText(B(oldOrigin).Get()), S_OK);
        EXPECT_EQ(PutData(target.Get(), part), PutData(fresh.Get(), part));
        Bstr freshText, freshOrigin, text, origin;
        ASSERT_EQ(fresh->get_Text(freshText.Receive()), S_OK);
        ASSERT_EQ(fresh->get_OriginText(freshOrigin.Receive()), S_OK);
        ASSERT_EQ(target->get_Text(text.Receive()), S_OK);
        ASSERT_EQ(target->get_OriginText(origin.Receive()), S_OK);
        EXPECT_EQ(W(text), freshText.Get() ? W(freshText) : oldText);
        EXPECT_EQ(W(origin), freshOrigin.Get() ? W(freshOrigin) : oldOrigin);
    }
}

// Host code that removes every range of the collection while it is saved: a
// range's stream value read by Data, or a host's stream taking one of the
// record's fields. What is being written is finished, then the save fails
// with E_FAIL, the answer for an index the array no longer holds, and every
// range and the stream are released.
TEST_F(ReplaceTest, HostCodeRemovingTheRangesWhileTheyAreSaved)
{
    {
        ComPtr<IDovraRanges5> ranges = Source(3);
        ComPtr<HostStream> value = HostStream::New(Hex("01 02"));
        {
            ComPtr<IDovraRange> first;
            ASSERT_EQ(ranges->get_item(0, first.Receive()), S_OK);
            ASSERT_EQ(first->put_Property(B(L"s").Get(), VStream(value.Get()).Get()), S_OK);
        }
        IDovraRanges5* collection = ranges.Get();
        value->onRead = [collection] { EXPECT_EQ(collection->RemoveAllRanges(), S_OK); };
        Variant data;
        EXPECT_EQ(ranges->get_Data(&data), E_FAIL);
        value->onRead = nullptr;
        EXPECT_EQ(data.Type(), VT_EMPTY);
        LONG count = -1;
        EXPECT_EQ(ranges->get_Count(&count), S_OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(value->Refs(), 1u) << "the stream value is released with its range";
    }
    // A host's stream whose first Write, or whose Write of the last text,
    // removes them: the record's head stays in the stream, up to the ranges.
    const ByteVector record = SavedBy(Source(3).Get());
    const size_t head = SavedBy(Source(0).Get()).size();
    for (int removingWrite : {0, 5}) {
        for (bool save2 : {false, true}) {
            SCOPED_TRACE(testing::Message() << (save2 ? "Save2" : "Save") << ", write " << removingWrite);
            ComPtr<IDovraRanges5> ranges = Source(3);
            IDovraRanges5* collection = ranges.Get();
            ComPtr<HostStream> stream = HostStream::New();
            int writes = 0;
            stream->onCall = [&](const char* method) {
                if (strcmp(method, "Write") == 0 && writes++ == removingWrite) {
                    EXPECT_EQ(collection->RemoveAllRanges(), S_OK);
                }
            };
            IStream* carrier = stream.Get();
            EXPECT_EQ(save2 ? ranges->Save2(carrier, 0) : ranges->Save(carrier), E_FAIL);
            stream->onCall = nullptr;
            EXPECT_TRUE(stream->data == ByteVector(record.begin(), record.begin() + static_cast<ptrdiff_t>(head)));
            LONG count = -1;
            EXPECT_EQ(ranges->get_Count(&count), S_OK);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(stream->Refs(), 1u);
        }
    }
}

}  // namespace
