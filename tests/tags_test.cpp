// Tags: the tag text and its parameter, the tag range at index 0, removal by
// position, and the tag counter.

#include <climits>
#include <limits>

#include "tests/range_test_support.h"

namespace {

class TagsTest : public RangesTest {
protected:
    // InsertTag's result and its tag text.
    std::pair<HRESULT, std::wstring> Tag(LONG pos, const VARIANT& param)
    {
        Bstr tag = B(L"stale");
        HRESULT hr = ranges->InsertTag(pos, param, tag.Receive());
        if (FAILED(hr)) {
            EXPECT_TRUE(tag.IsNull()) << "a failure leaves the out-string null";
        }
        // W turns a null string into an empty one, so null gets a text of its own and cannot pass
        // for an empty tag.
        return {hr, tag.IsNull() ? L"<null>" : W(tag)};
    }
    // The temporary from VMissing lives until the whole call has returned, so the reference passed
    // on stays valid.
    std::pair<HRESULT, std::wstring> Tag(LONG pos) { return Tag(pos, VMissing().Get()); }
    // The number the next tag gets, found by inserting one into a scratch
    // collection state and taking it out again.
    std::wstring NextTag()
    {
        // Position 0 is valid for every text, even an unset one. The look is not free: RemoveTag
        // does not give the number back, so two calls in a row answer 1 and then 2.
        const std::wstring text = Text();
        std::wstring tag = Tag(0).second;
        EXPECT_EQ(ranges->RemoveTag(0), S_OK);
        EXPECT_EQ(Text(), text);
        return tag;
    }
};

TEST_F(TagsTest, TagsGoInWithTheirRangeAtIndexZero)
{
    ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
    EXPECT_EQ(Tag(3), std::make_pair(S_OK, std::wstring(L" ZQYW1P ")));
    EXPECT_EQ(Text(), L"abc ZQYW1P ");
    // Spans are start and length. The tag is a space, ZQYW, the number, P and a space: 8 units
    // from position 3.
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{3, 8}}));
    EXPECT_EQ(OriginSpan(Item(0).Get()), (Span{0, 0}));

    EXPECT_EQ(Tag(0, VI4(42).Get()), std::make_pair(S_OK, std::wstring(L" ZQYW2P42 ")));
    EXPECT_EQ(Text(), L" ZQYW2P42 abc ZQYW1P ");
    // The second tag has 10 units, as its parameter 42 adds two. Inserted at 0, it pushes the
    // first range from 3 to 13.
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{0, 10}, {13, 8}}));
    // Starts at -1 so that a call that writes nothing cannot pass for a count of 0.
    LONG props = -1;
    EXPECT_EQ(Item(0)->get_PropCount(&props), S_OK);
    EXPECT_EQ(props, 0);
}

TEST_F(TagsTest, ParameterTextByType)
{
    struct ParamCase {
        const char* what;
        Variant param;
        HRESULT result;
        const wchar_t* tag;  // with the counter at 1
    };
    Variant byRef;
    // The variant holds only this variable's address, so it has to outlive the loop that reads the
    // cases.
    LONG referenced = -12;
    V_VT(&byRef) = VT_BYREF | VT_I4;
    V_I4REF(&byRef) = &referenced;
    auto typed = [](VARTYPE type) { Variant v; V_VT(&v) = type; return v; };
    Variant ui1 = typed(VT_UI1);
    V_UI1(&ui1) = 200;
    Variant ui4 = typed(VT_UI4);
    V_UI4(&ui4) = 3000000000u;
    Variant ui2 = typed(VT_UI2);
    // 40000 would fit a 32-bit number but exceeds the 32767 of a SHORT, and overflow is expected.
    // The 3000000000 above exceeds even a LONG.
    V_UI2(&ui2) = 40000;
    Variant nullString = typed(VT_BSTR);
    Variant error = typed(VT_ERROR);
    V_ERROR(&error) = E_FAIL;
    Variant array = typed(VT_ARRAY | VT_I4);
    V_ARRAY(&array) = SafeArrayCreateVector(VT_I4, 0, 1);
    ComPtr<IDovraRange> object = NewRange();
    Variant dispatch = typed(VT_DISPATCH);
    V_DISPATCH(&dispatch) = object.Get();
    // Storing a pointer with V_DISPATCH takes no reference. This one belongs to the variant,
    // beside the one that object holds.
    object->AddRef();

    // A null tag marks a refused parameter. Accepted numbers appear as decimal text, with 2.5
    // becoming 2; 3e10, NaN and infinity have no 32-bit value and overflow. A string goes in as it
    // stands up to its first zero, so the three units a, zero, b give only a.
    const ParamCase cases[] = {
        {"missing", VMissing(), S_OK, L" ZQYW1P "},
        {"any error code", error, S_OK, L" ZQYW1P "},
        {"empty", Variant(), S_OK, L" ZQYW1P "},
        {"string", VStr(L"x"), S_OK, L" ZQYW1Px "},
        {"empty string", VStr(L""), S_OK, L" ZQYW1P "},
        {"null string", nullString, S_OK, L" ZQYW1P "},
        {"string cut at a zero", [] { Variant v; V_VT(&v) = VT_BSTR; V_BSTR(&v) = B(std::wstring(L"a\0b", 3)).Detach(); return v; }(),
         S_OK, L" ZQYW1Pa "},
        {"unescaped", VStr(L"P 1"), S_OK, L" ZQYW1PP 1 "},
        {"I2", VI2(-7), S_OK, L" ZQYW1P-7 "},
        {"I4 minimum", VI4(INT_MIN), S_OK, L" ZQYW1P-2147483648 "},
        {"R8 rounds half to even", VR8(2.5), S_OK, L" ZQYW1P2 "},
        {"UI1", ui1, S_OK, L" ZQYW1P200 "},
        {"by reference", byRef, S_OK, L" ZQYW1P-12 "},
        {"UI4 too large", ui4, DISP_E_OVERFLOW, nullptr},
        {"UI2 too large", ui2, DISP_E_OVERFLOW, nullptr},
        {"R8 too large", VR8(3e10), DISP_E_OVERFLOW, nullptr},
        {"R8 NaN", VR8(std::numeric_limits<double>::quiet_NaN()), DISP_E_OVERFLOW, nullptr},
        {"R8 infinity", VR8(std::numeric_limits<double>::infinity()), DISP_E_OVERFLOW, nullptr},
        {"BOOL", VBool(true), E_INVALIDARG, nullptr},
        {"NULL", typed(VT_NULL), E_INVALIDARG, nullptr},
        {"CY", typed(VT_CY), E_INVALIDARG, nullptr},
        {"DATE", typed(VT_DATE), E_INVALIDARG, nullptr},
        {"I8", typed(VT_I8), E_INVALIDARG, nullptr},
        {"DISPATCH", dispatch, E_INVALIDARG, nullptr},
        {"array", array, E_INVALIDARG, nullptr},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new collection starts counting at 1, which lets every row expect the same number
        // whatever the rows before it did.
        ranges = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
        const auto [hr, tag] = Tag(1, c.param.Get());
        EXPECT_EQ(hr, c.result);
        if (c.tag) {
            EXPECT_EQ(tag, c.tag);
        } else {
            // Refused before the counter moves: nothing changed, the next tag is 1.
            EXPECT_EQ(Text(), L"abc");
            EXPECT_EQ(Count(), 0);
            EXPECT_EQ(NextTag(), L" ZQYW1P ");
        }
    }
}

TEST_F(TagsTest, PositionsAndOutPointer)
{
    ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
    // The text has 3 units, so 0 to 3 are valid positions: -1 and 4 are the nearest ones outside.
    EXPECT_EQ(Tag(-1).first, E_INVALIDARG);
    EXPECT_EQ(Tag(4).first, E_INVALIDARG);
    EXPECT_EQ(Tag(INT_MIN).first, E_INVALIDARG);
    EXPECT_EQ(Tag(INT_MAX).first, E_INVALIDARG);
    EXPECT_EQ(ranges->InsertTag(0, VMissing().Get(), nullptr), E_POINTER);
    EXPECT_EQ(Text(), L"abc");
    EXPECT_EQ(Count(), 0);
    // Number 1 here shows that none of the five refused calls above used up a number.
    EXPECT_EQ(Tag(3).second, L" ZQYW1P ") << "at the end: appended, and still number 1";
    EXPECT_EQ(Text(), L"abc ZQYW1P ");

    ranges = NewRanges();
    EXPECT_EQ(Tag(0).first, S_OK) << "an unset text has length 0";
    EXPECT_EQ(Text(), L" ZQYW1P ");
}

TEST_F(TagsTest, InsertThenRemoveGivesEverythingBack)
{
    ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
    // The spans meet the positions in different ways: 5 falls inside {4, 3}, 4 is the start of
    // that span, the end of {2, 2} and the place of the empty {4, 0}, and 12 is the end of the
    // text, where {12, 0} stands.
    const std::vector<Span> spans{{4, 3}, {8, 3}, {0, 12}, {12, 0}, {4, 0}, {2, 2}};
    for (Span s : spans) Add(s, {1, 1});
    for (LONG pos : {0, 4, 5, 7, 12}) {
        SCOPED_TRACE(pos);
        ASSERT_EQ(Tag(pos, VStr(L"q").Get()).first, S_OK);
        EXPECT_EQ(Count(), 7);
        EXPECT_EQ(ranges->RemoveTag(pos), S_OK);
        EXPECT_EQ(Text(), L"The cat sat.");
        EXPECT_EQ(TextSpans(), spans);
        EXPECT_EQ(OriginSpans(), std::vector<Span>(spans.size(), Span{1, 1}));
    }
    // The five positions used numbers 1 to 5.
    EXPECT_EQ(NextTag(), L" ZQYW6P ") << "only the counter stays advanced";
}

TEST_F(TagsTest, TagsAtOnePlaceStackAndComeOutNewestFirst)
{
    ASSERT_EQ(ranges->put_Text(B(L"Hello world").Get()), S_OK);
    ASSERT_EQ(Tag(5).first, S_OK);
    ASSERT_EQ(Tag(5).first, S_OK);
    EXPECT_EQ(Text(), L"Hello ZQYW2P  ZQYW1P  world");
    // The newer tag goes in at 5 and moves the older one on by its 8 units, to 13. Removing at 5
    // therefore takes number 2 first and brings number 1 back to 5, where the same call finds it
    // next.
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{5, 8}, {13, 8}}));
    EXPECT_EQ(ranges->RemoveTag(5), S_OK);
    EXPECT_EQ(Text(), L"Hello ZQYW1P  world");
    EXPECT_EQ(ranges->RemoveTag(5), S_OK);
    EXPECT_EQ(Text(), L"Hello world");
    EXPECT_EQ(Count(), 0);
    // The position is still valid but holds no tag, which is S_FALSE and not an error.
    EXPECT_EQ(ranges->RemoveTag(5), S_FALSE);
}

TEST_F(TagsTest, RemoveTagFindsNothingWithoutMarkerAndRange)
{
    ASSERT_EQ(ranges->put_Text(B(L"a ZQYW1P b ZQY").Get()), S_OK);
    Add({2, 3});  // not at a marker
    struct RemoveCase {
        LONG pos;
        HRESULT result;
    };
    // The text has 14 units, so 14 is its end and still a valid position, while 15 is refused. The
    // marker is the five units of a space and ZQYW; the one in this text starts at 1, and the only
    // range starts at 2.
    const RemoveCase cases[] = {
        {-1, E_INVALIDARG}, {15, E_INVALIDARG}, {INT_MIN, E_INVALIDARG}, {INT_MAX, E_INVALIDARG},
        {2, S_FALSE},   // no marker here
        {1, S_FALSE},   // a marker, but no range starts at it
        {10, S_FALSE},  // " ZQY": fewer than five units left
        {14, S_FALSE},  // the end of the text
    };
    for (const RemoveCase& c : cases) {
        EXPECT_EQ(ranges->RemoveTag(c.pos), c.result) << c.pos;
        EXPECT_EQ(Text(), L"a ZQYW1P b ZQY");
        EXPECT_EQ(TextSpans(), (std::vector<Span>{{2, 3}}));
    }
    ranges = NewRanges();
    EXPECT_EQ(ranges->RemoveTag(0), S_FALSE) << "an unset text holds no tag";
}

TEST_F(TagsTest, RemoveTagRemovesWhatTheRangeNowCovers)
{
    ASSERT_EQ(ranges->put_Text(B(L"ab").Get()), S_OK);
    ASSERT_EQ(Tag(1).first, S_OK);  // "a ZQYW1P b"
    // Added at the end of the array, so the tag's range stays at index 0 for the next line.
    ComPtr<IDovraRange> other = Add({9, 1});
    // The range now covers only the space and ZQYW at 1 to 5. Removing those five units leaves 1P
    // and its space behind and moves the other range from 9 to 4.
    ASSERT_EQ(Item(0)->put_Length(5), S_OK);
    EXPECT_EQ(ranges->RemoveTag(1), S_OK);
    EXPECT_EQ(Text(), L"a1P b");
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{4, 1}}));

    // A marker whose range has length 0: nothing is removed from the text
    // but the range goes.
    ranges = NewRanges();
    // Exactly five units: the shortest text that can hold a marker.
    ASSERT_EQ(ranges->put_Text(B(L" ZQYW").Get()), S_OK);
    Add({0, 0});
    EXPECT_EQ(ranges->RemoveTag(0), S_OK);
    EXPECT_EQ(Text(), L" ZQYW");
    EXPECT_EQ(Count(), 0);
}

// A host range whose Start accessor reshapes the array in front of it while
// RemoveTag searches: the range found is the one removed, or, when it is no
// longer in the array, none at all.
TEST_F(TagsTest, RemoveTagRemovesTheRangeItFoundWhereverItNowStands)
{
    const struct {
        const char* label;
        bool removesItself;
        HRESULT result;
    } cases[] = {
        {"a range added in front", false, S_OK},
        {"itself removed and a range added in front", true, E_FAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ranges = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(L"x ZQYW1P y").Get()), S_OK);
        ComPtr<IDovraRange> before = Add({9, 1});
        ComPtr<HostRange> tag = HostRange::New(1, 8);
        Append(tag.Get());
        // A plain pointer, because the collection holds the tag and the tag holds this callback:
        // an owning pointer would close a circle of references.
        IDovraRanges5* collection = ranges.Get();
        const bool removesItself = c.removesItself;
        // The tag's range starts at index 1, behind the range at 9. After either callback, index 1
        // holds that other range instead, so a RemoveTag that relied on the index it had found
        // would remove the wrong one.
        tag->onGetStart = [collection, removesItself] {
            if (removesItself) {
                EXPECT_EQ(collection->RemoveRange(1), S_OK);
            }
            ComPtr<IDovraRange> added;
            EXPECT_EQ(collection->AddRange(0, added.Receive()), S_OK);
        };
        EXPECT_EQ(ranges->RemoveTag(1), c.result);
        // The tag's 8 units leave the text in both cases, even where the result is E_FAIL, and the
        // range at 9 moves to 1.
        EXPECT_EQ(Text(), L"xy");
        EXPECT_EQ(TextSpans(), (std::vector<Span>{{0, 0}, {1, 1}})) << "the range in front stays";
        // Only the test's own ComPtr still refers to it.
        EXPECT_EQ(tag->Refs(), 1u) << "the tag's range is out of the array";
    }
}

// One collection is used throughout, so each number depends on the steps before it: 1, 2, then 1
// after RemoveAllRanges, on through 2, 3 and 4, and 1 again once a new text removes the ranges.
// Moving a step changes the numbers expected after it.
TEST_F(TagsTest, CounterRules)
{
    ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
    EXPECT_EQ(Tag(0).second, L" ZQYW1P ");
    EXPECT_EQ(Tag(0).second, L" ZQYW2P ");

    ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
    EXPECT_EQ(Tag(0).second, L" ZQYW1P ") << "after RemoveAllRanges";

    ASSERT_EQ(ranges->Clear(), S_OK);
    EXPECT_EQ(Tag(0).second, L" ZQYW2P ") << "Clear keeps the numbering";

    Bstr same;
    ASSERT_EQ(ranges->get_Text(same.Receive()), S_OK);
    // S_FALSE reports that the text was already this one.
    ASSERT_EQ(ranges->put_Text(same.Get()), S_FALSE);
    EXPECT_EQ(Tag(0).second, L" ZQYW3P ") << "the same text changes nothing";

    // With 0 a new text leaves the ranges in place, and the numbering goes on with them; with 1,
    // set below, both start afresh.
    ASSERT_EQ(ranges->put_RemoveOnPutText(0), S_OK);
    ASSERT_EQ(ranges->put_Text(B(L"new").Get()), S_OK);
    EXPECT_EQ(Tag(0).second, L" ZQYW4P ") << "a new text that keeps the ranges";

    ASSERT_EQ(ranges->put_RemoveOnPutText(1), S_OK);
    ASSERT_EQ(ranges->put_Text(B(L"newer").Get()), S_OK);
    EXPECT_EQ(Tag(0).second, L" ZQYW1P ") << "a new text that removes the ranges";
    EXPECT_EQ(ranges->RemoveTag(0), S_OK);
    EXPECT_EQ(Tag(0).second, L" ZQYW2P ") << "RemoveTag leaves the counter";
}

}  // namespace
