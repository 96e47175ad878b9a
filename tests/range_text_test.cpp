// The text of one range: reading it, cut to the text, and replacing it, which
// moves every other range by a removal and an insertion; on both pairs.

#include <climits>

#include "tests/range_test_support.h"

namespace {

const char* Name(RangePair pair) { return pair == RangePair::Text ? "text pair" : "origin pair"; }

// 'The cat sat.' with A [4, 3) 'cat', B [8, 3) 'sat', C [0, 12), D [12, 0) and
// A2 [4, 3), in that order, on the pair under test; the other pair and text
// hold values that must not change.
class RangeTextTest : public RangesTest {
protected:
    // The texts go in before the ranges because a new collection has RemoveOnPutText set: a
    // put_Text that changed the text after the Add calls would take the ranges out again.
    void Build(RangePair pair, const wchar_t* sentence = L"The cat sat.")
    {
        ASSERT_EQ(ranges->put_Text(B(pair == RangePair::Text ? sentence : L"untouched").Get()), S_OK);
        ASSERT_EQ(ranges->put_OriginText(B(pair == RangePair::Origin ? sentence : L"untouched").Get()), S_OK);
        for (Span s : kSentence) {
            if (pair == RangePair::Text) Add(s, kBystander);
            else Add(kBystander, s);
        }
    }
    void SetPair(LONG index, RangePair pair, Span s)
    {
        if (pair == RangePair::Text) SetSpans(Item(index).Get(), s, kBystander);
        else SetSpans(Item(index).Get(), kBystander, s);
    }
    HRESULT RangeText(RangePair pair, LONG index, Bstr& out)
    {
        return pair == RangePair::Text ? ranges->get_RangeText(index, out.Receive())
                                       : ranges->get_RangeOriginText(index, out.Receive());
    }
    HRESULT Replace(RangePair pair, LONG index, BSTR text)
    {
        return pair == RangePair::Text ? ranges->ReplaceText4Range(index, text)
                                       : ranges->ReplaceOriginText4Range(index, text);
    }
    std::wstring PairText(RangePair pair) { return pair == RangePair::Text ? Text() : OriginText(); }
    std::wstring OtherText(RangePair pair) { return pair == RangePair::Text ? OriginText() : Text(); }
    std::vector<Span> PairSpans(RangePair pair) { return pair == RangePair::Text ? TextSpans() : OriginSpans(); }
    std::vector<Span> OtherSpans(RangePair pair) { return pair == RangePair::Text ? OriginSpans() : TextSpans(); }

    // The order fixes the indexes used below, 0 for A to 4 for A2. A2 repeats A's values, so
    // skipping the replaced entry by index can be told from skipping it by span.
    const std::vector<Span> kSentence{{4, 3}, {8, 3}, {0, 12}, {12, 0}, {4, 3}};
    // Starts beyond both texts, so an edit applied to the wrong pair would show: 'tiger' for 'cat'
    // there would move 50 to 52.
    const Span kBystander{50, 5};
};

constexpr RangePair kPairs[] = {RangePair::Text, RangePair::Origin};

TEST_F(RangeTextTest, ReadsTheUnitsARangeCoversCutToTheText)
{
    struct ReadCase {
        Span span;
        const wchar_t* text;
    };
    // The sentence has 12 units, so {10, 5} keeps units 10 and 11, and {-2, 4} covers -2 to 1 and
    // keeps 0 and 1. The ends of {INT_MAX, INT_MAX} and {INT_MIN, -1} do not fit in 32 bits;
    // wrapped sums would give -2 and INT_MAX.
    const ReadCase cases[] = {
        {{4, 3}, L"cat"},
        {{0, 12}, L"The cat sat."},
        {{12, 0}, L""},
        {{10, 5}, L"t."},  // runs past the end
        // Outside the text, partly or wholly: the units it covers, if any.
        {{-2, 4}, L"Th"},
        {{-5, INT_MAX}, L"The cat sat."},
        {{12, 3}, L""},
        {{20, 1}, L""},
        {{3, -1}, L""},
        {{INT_MIN, INT_MAX}, L""},
        {{INT_MAX, INT_MAX}, L""},
        {{INT_MIN, -1}, L""},
    };
    for (RangePair pair : kPairs) {
        ranges = NewRanges();
        Build(pair);
        for (const ReadCase& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(pair) << " " << c.span);
            SetPair(0, pair, c.span);
            Bstr text;
            ASSERT_EQ(RangeText(pair, 0, text), S_OK);
            // A span that covers nothing gives an empty string that is not null; null is the
            // answer for an unset or empty text.
            ASSERT_FALSE(text.IsNull());
            EXPECT_EQ(W(text), c.text);
        }
    }
}

TEST_F(RangeTextTest, ReadingChecksItsArguments)
{
    for (RangePair pair : kPairs) {
        SCOPED_TRACE(Name(pair));
        ranges = NewRanges();
        Add({0, 1}, {0, 1});
        Bstr text = B(L"stale");
        EXPECT_EQ(RangeText(pair, 99, text), S_OK) << "unset text: the index is not looked at";
        EXPECT_TRUE(text.IsNull());
        // Clear turns the unset text into an empty one and takes out the only range, so index 0 is
        // now out of range too and still gives S_OK.
        ASSERT_EQ(ranges->Clear(), S_OK);
        EXPECT_EQ(RangeText(pair, 0, text), S_OK) << "empty text";
        EXPECT_TRUE(text.IsNull());

        Build(pair);
        text = B(L"stale");
        EXPECT_EQ(RangeText(pair, 5, text), E_INVALIDARG);
        EXPECT_TRUE(text.IsNull());
        EXPECT_EQ(RangeText(pair, -1, text), E_INVALIDARG);
        EXPECT_EQ(pair == RangePair::Text ? ranges->get_RangeText(0, nullptr)
                                          : ranges->get_RangeOriginText(0, nullptr),
                  E_POINTER);
    }
}

TEST_F(RangeTextTest, ReplaceTableOnBothPairs)
{
    struct ReplaceCase {
        LONG index;
        const wchar_t* with;
        const wchar_t* text;
        std::vector<Span> spans;  // A, B, C, D, A2
    };
    // 'tiger' for 'cat' removes 3 units at 4 and inserts 5 there: B's start goes 8, 5, 10 and C's
    // length 12, 9, 14. A2 shrinks to {4, 0} and stays, since an empty range at the insertion
    // point neither moves nor grows. 'dog' is as long as 'cat', yet A2 still collapses. With '!'
    // inserted at 12, C, which ends there, does not grow; D does, being the replaced range.
    const ReplaceCase cases[] = {
        {0, L"tiger", L"The tiger sat.", {{4, 5}, {10, 3}, {0, 14}, {14, 0}, {4, 0}}},
        {0, L"dog", L"The dog sat.", {{4, 3}, {8, 3}, {0, 12}, {12, 0}, {4, 0}}},
        {0, L"", L"The  sat.", {{4, 0}, {5, 3}, {0, 9}, {9, 0}, {4, 0}}},
        {2, L"Hi", L"Hi", {{0, 0}, {0, 0}, {0, 2}, {0, 0}, {0, 0}}},
        {3, L"!", L"The cat sat.!", {{4, 3}, {8, 3}, {0, 12}, {12, 1}, {4, 3}}},
    };
    for (RangePair pair : kPairs) {
        for (const ReplaceCase& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(pair) << ": index " << c.index << " with '"
                                            << testing::PrintToString(std::wstring(c.with)) << "'");
            ranges = NewRanges();
            Build(pair);
            EXPECT_EQ(Replace(pair, c.index, B(c.with).Get()), S_OK);
            EXPECT_EQ(PairText(pair), c.text);
            EXPECT_EQ(PairSpans(pair), c.spans);
            EXPECT_EQ(OtherText(pair), L"untouched");
            EXPECT_EQ(OtherSpans(pair), std::vector<Span>(5, kBystander));
        }
    }
}

TEST_F(RangeTextTest, ReplacingChecksItsArgumentsInOrder)
{
    for (RangePair pair : kPairs) {
        SCOPED_TRACE(Name(pair));
        // The pairs differ here: without a text to work on, ReplaceText4Range reports success and
        // ReplaceOriginText4Range returns E_NOTIMPL.
        const HRESULT onEmpty = pair == RangePair::Text ? S_OK : E_NOTIMPL;
        ranges = NewRanges();
        Add({0, 0}, {0, 0});
        EXPECT_EQ(Replace(pair, 99, nullptr), E_INVALIDARG) << "the null string comes first";
        // Index 99 is out of range, yet the answer is the one for a missing text: the null string
        // is checked first, then the text, then the index.
        EXPECT_EQ(Replace(pair, 99, B(L"x").Get()), onEmpty) << "unset text";
        ASSERT_EQ(ranges->Clear(), S_OK);
        EXPECT_EQ(Replace(pair, 99, B(L"x").Get()), onEmpty) << "empty text";
        EXPECT_EQ(PairText(pair), L"");

        ranges = NewRanges();
        Build(pair);
        EXPECT_EQ(Replace(pair, 0, nullptr), E_INVALIDARG);
        EXPECT_EQ(Replace(pair, 5, B(L"x").Get()), E_INVALIDARG);
        EXPECT_EQ(Replace(pair, -1, B(L"x").Get()), E_INVALIDARG);
        EXPECT_EQ(PairText(pair), L"The cat sat.");
        EXPECT_EQ(PairSpans(pair), kSentence);
    }
}

// A range that does not lie within its text is refused and nothing changes.
TEST_F(RangeTextTest, ReplacingARangeOutsideItsTextIsRefused)
{
    // Reading cuts such spans, replacing refuses them. {10, 3} ends at 13, one past the text, and
    // {13, 0} is refused though empty, while D's {12, 0} is accepted. The ends of {INT_MAX, 1} and
    // {INT_MAX, INT_MAX} would wrap to INT_MIN and -2 in 32 bits and seem to lie before 12.
    const Span outside[] = {{-1, 2}, {2, -1}, {10, 3}, {13, 0}, {INT_MAX, 1}, {INT_MIN, 0}, {0, INT_MAX},
                            {INT_MAX, INT_MAX}, {1, INT_MIN}};
    for (RangePair pair : kPairs) {
        for (Span s : outside) {
            SCOPED_TRACE(testing::Message() << Name(pair) << " " << s);
            ranges = NewRanges();
            Build(pair);
            SetPair(0, pair, s);
            EXPECT_EQ(Replace(pair, 0, B(L"xy").Get()), E_INVALIDARG);
            EXPECT_EQ(PairText(pair), L"The cat sat.");
            std::vector<Span> expected = kSentence;
            expected[0] = s;
            EXPECT_EQ(PairSpans(pair), expected);
        }
    }
}

TEST_F(RangeTextTest, AccessorFailuresOfTheReplacedRange)
{
    struct FailCase {
        HostRange::Accessor failing;
        const wchar_t* text;
        Span others;  // B after the call
    };
    // Start and length are both read before the text is touched, so a failed read changes nothing.
    // After a failed length write the new text stays, with B at {8, 3} instead of the {10, 3} of a
    // full run.
    const FailCase cases[] = {
        {HostRange::GetStart, L"The cat sat.", {8, 3}},
        {HostRange::GetLength, L"The cat sat.", {8, 3}},
        // The text is replaced before the length is written; no other range moves.
        {HostRange::PutLength, L"The tiger sat.", {8, 3}},
    };
    for (const FailCase& c : cases) {
        SCOPED_TRACE(c.failing);
        ranges = NewRanges();
        Build(RangePair::Text);
        ComPtr<HostRange> host = HostRange::New(4, 3);
        host->fails[c.failing] = true;
        ASSERT_EQ(ranges->put_item(0, host.Get()), S_OK);
        EXPECT_EQ(ranges->ReplaceText4Range(0, B(L"tiger").Get()), E_ACCESSDENIED);
        EXPECT_EQ(Text(), c.text);
        EXPECT_EQ(TextSpan(Item(1).Get()), c.others);
        EXPECT_EQ(host->Text(), (Span{4, 3}));
    }
}

// The entry is skipped by index: the same range in a second entry is moved by it.
TEST_F(RangeTextTest, TheSameRangeInAnotherEntryIsMovedByIt)
{
    Build(RangePair::Text);
    Append(Item(0).Get());  // A again, at index 5
    ComPtr<HostRange> host = HostRange::New(4, 3);
    ASSERT_EQ(ranges->put_item(4, host.Get()), S_OK);  // a host's range in A2's place
    // A's new length is written before the other entries move. At index 5 the removal then cuts
    // {4, 5} to {4, 2}, and the insertion pushes this non-empty range from 4 to 9. Writing the
    // length last would leave {4, 5}.
    ASSERT_EQ(ranges->ReplaceText4Range(0, B(L"tiger").Get()), S_OK);
    // A became [4, 5); its second entry then saw "remove 3 at 4, insert 5 at 4".
    EXPECT_EQ(TextSpan(Item(0).Get()), (Span{9, 2}));
    EXPECT_EQ(host->Text(), (Span{4, 0}));
    // The start stays 4 and the insertion leaves the emptied range alone, so one write is enough;
    // unchanged values are not written.
    EXPECT_EQ(host->writes, (std::vector<std::string>{"Length=0"}));
}

}  // namespace
