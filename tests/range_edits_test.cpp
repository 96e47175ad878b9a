// Edits with range adjustment: the rule itself, the four edit members on both
// pairs, host ranges (good, failing, re-entrant), shared ranges, bad arguments,
// and positions at the ends of the 32-bit range.

#include <algorithm>
#include <chrono>
#include <climits>
#include <future>
#include <iterator>
#include <random>

#include "range/RangeAdjust.h"
#include "tests/range_test_support.h"

namespace {

// ---- The rule as a pure function ---------------------------------------------

using RangeRule = ComTest;

struct RuleCase {
    EditKind kind;
    Span before;
    LONG pos, count;
    Span after;
    RangeWrites writes;
};

constexpr EditKind kIns = EditKind::Insertion;
constexpr EditKind kRem = EditKind::Removal;

// [10, 5) against removals and insertions, and the empty range [10, 0).
const RuleCase kRuleCases[] = {
    {kRem, {10, 5}, 3, 4, {6, 5}, RangeWrites::Start},
    {kRem, {10, 5}, 5, 5, {5, 5}, RangeWrites::Start},  // ends just before it
    {kRem, {10, 5}, 8, 4, {8, 3}, RangeWrites::LengthThenStart},
    {kRem, {10, 5}, 8, 10, {8, 0}, RangeWrites::LengthThenStart},
    {kRem, {10, 5}, 10, 5, {10, 0}, RangeWrites::Length},
    {kRem, {10, 5}, 11, 2, {10, 3}, RangeWrites::Length},
    {kRem, {10, 5}, 13, 4, {10, 3}, RangeWrites::Length},
    {kRem, {10, 5}, 15, 1, {10, 5}, RangeWrites::None},
    {kIns, {10, 5}, 10, 2, {12, 5}, RangeWrites::Start},   // at its first unit: moves
    {kIns, {10, 5}, 11, 2, {10, 7}, RangeWrites::Length},  // inside: grows
    {kIns, {10, 5}, 14, 2, {10, 7}, RangeWrites::Length},  // before its last unit
    {kIns, {10, 5}, 15, 2, {10, 5}, RangeWrites::None},    // just after it
    {kIns, {10, 0}, 10, 3, {10, 0}, RangeWrites::None},
    {kIns, {10, 0}, 9, 3, {13, 0}, RangeWrites::Start},
    {kRem, {10, 0}, 8, 4, {8, 0}, RangeWrites::LengthThenStart},
    {kRem, {10, 0}, 6, 2, {8, 0}, RangeWrites::Start},
    {kRem, {10, 0}, 10, 3, {10, 0}, RangeWrites::None},
};

TEST_F(RangeRule, Table)
{
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(testing::Message() << (c.kind == kIns ? "insert " : "remove ") << c.count << " at " << c.pos
                                        << " on " << c.before);
        const RangeAdjustment a = AdjustRange(c.kind, c.before.start, c.before.length, c.pos, c.count);
        EXPECT_EQ((Span{a.start, a.length}), c.after);
        EXPECT_EQ(a.writes, c.writes);
    }
}

// The rule against the edit applied to the code units themselves: a range
// keeps exactly its surviving units; one that loses them all stands where its
// first unit went (a removal), and an insertion grows a range only strictly
// inside it. Every small case, both kinds.
TEST_F(RangeRule, FollowsTheCodeUnits)
{
    for (int kind = 0; kind < 2; ++kind)
        for (LONG s = -3; s <= 12; ++s)
            for (LONG l = 0; l <= 6; ++l)
                for (LONG p = 0; p <= 12; ++p)
                    for (LONG n = 1; n <= 6; ++n) {
                        Span expected{s, l};
                        if (kind == 0) {  // insertion
                            if (p <= s && !(l == 0 && p == s)) expected.start = s + n;
                            else if (p < s + l) expected.length = l + n;
                        } else {
                            const LONG f = p + n - 1;
                            LONG survivors = 0, first = LONG_MIN;
                            for (LONG u = s; u < s + l; ++u) {
                                if (u >= p && u <= f) continue;
                                if (first == LONG_MIN) first = u < p ? u : u - n;
                                ++survivors;
                            }
                            if (survivors) expected = {first, survivors};
                            else expected = {s <= p ? s : (s > f ? s - n : p), 0};
                        }
                        const RangeAdjustment a = AdjustRange(kind ? kRem : kIns, s, l, p, n);
                        ASSERT_EQ((Span{a.start, a.length}), expected)
                            << (kind ? "remove " : "insert ") << n << " at " << p << " on " << Span{s, l};
                        const bool startWritten =
                            a.writes == RangeWrites::Start || a.writes == RangeWrites::LengthThenStart;
                        const bool lengthWritten =
                            a.writes == RangeWrites::Length || a.writes == RangeWrites::LengthThenStart;
                        if (a.start != s) {
                            ASSERT_TRUE(startWritten);
                        }
                        if (a.length != l) {
                            ASSERT_TRUE(lengthWritten);
                        }
                    }
}

// Positions wrap as 32-bit two's complement values; every comparison is signed.
TEST_F(RangeRule, WrapsAtTheEndsOfThe32BitRange)
{
    const RuleCase wrapping[] = {
        {kIns, {INT_MAX, 1}, 0, 1, {INT_MIN, 1}, RangeWrites::Start},
        {kIns, {INT_MAX, 2}, 0, 5, {INT_MAX, 2}, RangeWrites::None},  // its last unit wraps below 0
        {kIns, {INT_MIN, 0}, 0, 3, {INT_MIN, 3}, RangeWrites::Length},
        {kRem, {0, INT_MAX}, 1, INT_MAX, {0, 1}, RangeWrites::Length},
        {kRem, {10, 5}, INT_MIN, INT_MAX, {10 - INT_MAX, 5}, RangeWrites::Start},
        {kRem, {5, INT_MAX}, 6, INT_MAX, {5, INT_MAX}, RangeWrites::None},
    };
    for (const RuleCase& c : wrapping) {
        const RangeAdjustment a = AdjustRange(c.kind, c.before.start, c.before.length, c.pos, c.count);
        EXPECT_EQ((Span{a.start, a.length}), c.after) << c.before << " at " << c.pos << " by " << c.count;
        EXPECT_EQ(a.writes, c.writes);
    }
    // Every mix of extreme values runs without overflow (this suite is built
    // with the undefined-behaviour checks that trap), and a field the rule
    // does not name keeps its value.
    const LONG values[] = {INT_MIN, INT_MIN + 1, -2, -1, 0, 1, 2, INT_MAX - 1, INT_MAX};
    for (LONG s : values)
        for (LONG l : values)
            for (LONG p : values)
                for (LONG n : values)
                    for (EditKind kind : {kIns, kRem}) {
                        const RangeAdjustment a = AdjustRange(kind, s, l, p, n);
                        switch (a.writes) {
                        case RangeWrites::None:
                            ASSERT_EQ((Span{a.start, a.length}), (Span{s, l}));
                            break;
                        case RangeWrites::Start:
                            ASSERT_EQ(a.length, l);
                            break;
                        case RangeWrites::Length:
                            ASSERT_EQ(a.start, s);
                            [[fallthrough]];
                        case RangeWrites::LengthThenStart:
                            if (kind == kRem) {
                                ASSERT_GE(a.length, 0) << "a removal never leaves a negative length";
                            }
                            break;
                        }
                    }
}

// ---- The four edit members --------------------------------------------------------

struct Edit {
    bool insert;
    LONG pos;
    const wchar_t* inserted;  // for an insertion
    LONG count;               // for a removal
};
Edit Ins(LONG pos, const wchar_t* s) { return {true, pos, s, 0}; }
Edit Rem(LONG pos, LONG count) { return {false, pos, nullptr, count}; }

HRESULT Apply(IDovraRanges* ranges, RangePair pair, const Edit& e)
{
    Bstr inserted = e.inserted ? B(e.inserted) : Bstr();
    if (pair == RangePair::Text)
        return e.insert ? ranges->InsertString(e.pos, inserted.Get()) : ranges->RemoveString(e.pos, e.count);
    return e.insert ? ranges->InsertOriginString(e.pos, inserted.Get()) : ranges->RemoveOriginString(e.pos, e.count);
}

const char* Name(RangePair pair) { return pair == RangePair::Text ? "text pair" : "origin pair"; }

// 'The cat sat.' with A [4, 3) 'cat', B [8, 3) 'sat', C [0, 12) and D [12, 0),
// on the pair under test; the other pair and the other text hold values that
// no edit of this pair may touch.
class EditsTest : public RangesTest {
protected:
    void Build(RangePair pair)
    {
        const Bstr sentence = B(L"The cat sat.");
        const Bstr other = B(L"untouched");
        ASSERT_EQ(ranges->put_Text((pair == RangePair::Text ? sentence : other).Get()), S_OK);
        ASSERT_EQ(ranges->put_OriginText((pair == RangePair::Origin ? sentence : other).Get()), S_OK);
        LONG i = 0;
        for (Span s : kSentence) {
            const Span bystander{100 + i, 7 + i};
            ++i;
            if (pair == RangePair::Text) Add(s, bystander);
            else Add(bystander, s);
        }
    }
    std::wstring PairText(RangePair pair) { return pair == RangePair::Text ? Text() : OriginText(); }
    std::wstring OtherText(RangePair pair) { return pair == RangePair::Text ? OriginText() : Text(); }
    std::vector<Span> PairSpans(RangePair pair) { return pair == RangePair::Text ? TextSpans() : OriginSpans(); }
    std::vector<Span> OtherSpans(RangePair pair) { return pair == RangePair::Text ? OriginSpans() : TextSpans(); }

    const std::vector<Span> kSentence{{4, 3}, {8, 3}, {0, 12}, {12, 0}};
    const std::vector<Span> kBystanders{{100, 7}, {101, 8}, {102, 9}, {103, 10}};
};

struct EditCase {
    const char* what;
    std::vector<Edit> edits;
    const wchar_t* text;
    std::vector<Span> spans;  // A, B, C, D
};

TEST_F(EditsTest, TheSentenceTableOnBothPairs)
{
    const EditCase cases[] = {
        {"insert at A's first unit moves A, grows C", {Ins(4, L"big ")}, L"The big cat sat.",
         {{8, 3}, {12, 3}, {0, 16}, {16, 0}}},
        {"and removing it again restores all", {Ins(4, L"big "), Rem(4, 4)}, L"The cat sat.",
         {{4, 3}, {8, 3}, {0, 12}, {12, 0}}},
        {"insert just after A does not extend it", {Ins(7, L"s")}, L"The cats sat.",
         {{4, 3}, {9, 3}, {0, 13}, {13, 0}}},
        {"removing A's units empties and keeps it", {Rem(4, 4)}, L"The sat.", {{4, 0}, {4, 3}, {0, 8}, {8, 0}}},
        {"a removal from before covers B", {Rem(4, 8)}, L"The ", {{4, 0}, {4, 0}, {0, 4}, {4, 0}}},
        {"insert at 0 moves the whole-text range", {Ins(0, L"So ")}, L"So The cat sat.",
         {{7, 3}, {11, 3}, {3, 12}, {15, 0}}},
        {"insert at the end leaves the whole-text range", {Ins(12, L"!")}, L"The cat sat.!",
         {{4, 3}, {8, 3}, {0, 12}, {12, 0}}},
        // A removal past the end of the text removes up to the end.
        {"removal past the end", {Rem(8, 100)}, L"The cat ", {{4, 3}, {8, 0}, {0, 8}, {8, 0}}},
        {"removal of everything", {Rem(0, INT_MAX)}, L"", {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
    };
    for (RangePair pair : {RangePair::Text, RangePair::Origin}) {
        for (const EditCase& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(pair) << ": " << c.what);
            ranges = NewRanges();
            Build(pair);
            for (const Edit& e : c.edits) EXPECT_EQ(Apply(ranges.Get(), pair, e), S_OK);
            EXPECT_EQ(PairText(pair), c.text);
            EXPECT_EQ(PairSpans(pair), c.spans);
            EXPECT_EQ(OtherText(pair), L"untouched");
            EXPECT_EQ(OtherSpans(pair), kBystanders);
            EXPECT_EQ(Count(), 4);
        }
    }
}

TEST_F(EditsTest, RemovalPastTheEndMovesRangesByWhatWasRemoved)
{
    ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
    ComPtr<IDovraRange> beyond = Add({20, 2});  // left past the end by an earlier Text put
    ASSERT_EQ(ranges->RemoveString(8, 100), S_OK);
    EXPECT_EQ(TextSpan(beyond.Get()), (Span{16, 2})) << "four units were removed, not a hundred";
}

TEST_F(EditsTest, BadArgumentsInTheOrderOfChecks)
{
    struct ArgCase {
        Edit edit;
        HRESULT result;
    };
    const ArgCase cases[] = {
        {Ins(-1, L"x"), E_INVALIDARG},
        {Ins(13, L"x"), E_INVALIDARG},
        {Ins(13, nullptr), E_INVALIDARG},  // the position comes before the string
        {Ins(-1, L""), E_INVALIDARG},
        {Ins(12, nullptr), S_FALSE},
        {Ins(0, L""), S_FALSE},
        {Rem(0, -1), E_INVALIDARG},
        {Rem(12, -1), E_INVALIDARG},  // the length comes before "nothing to remove"
        {Rem(-1, 0), E_INVALIDARG},   // the position comes before "nothing to remove"
        {Rem(13, 0), E_INVALIDARG},
        {Rem(INT_MIN, INT_MIN), E_INVALIDARG},
        {Rem(3, 0), S_FALSE},
        {Rem(12, 5), S_FALSE},
    };
    for (RangePair pair : {RangePair::Text, RangePair::Origin}) {
        ranges = NewRanges();
        Build(pair);
        for (const ArgCase& c : cases) {
            SCOPED_TRACE(testing::Message() << Name(pair) << (c.edit.insert ? " insert at " : " remove at ")
                                            << c.edit.pos << " count " << c.edit.count);
            EXPECT_EQ(Apply(ranges.Get(), pair, c.edit), c.result);
            EXPECT_EQ(PairText(pair), L"The cat sat.");
            EXPECT_EQ(PairSpans(pair), kSentence);
        }
    }
}

TEST_F(EditsTest, UnsetTextTakesAnInsertionAtZeroOnly)
{
    ComPtr<IDovraRange> range = Add({0, 0}, {0, 0});
    EXPECT_EQ(ranges->InsertString(1, B(L"abc").Get()), E_INVALIDARG);
    EXPECT_EQ(ranges->RemoveString(0, 1), S_FALSE) << "nothing to remove from an unset text";
    EXPECT_EQ(Text(), L"<null>");
    EXPECT_EQ(ranges->InsertString(0, B(L"abc").Get()), S_OK);
    EXPECT_EQ(Text(), L"abc");
    EXPECT_EQ(ranges->InsertOriginString(0, B(L"xy").Get()), S_OK);
    EXPECT_EQ(OriginText(), L"xy");
    EXPECT_EQ(TextSpan(range.Get()), (Span{0, 0})) << "an empty range at the insertion point stays";
    EXPECT_EQ(OriginSpan(range.Get()), (Span{0, 0}));
}

// The texts keep spare room so that edits work in place; only the units of
// the text may ever show. Long runs of edits, growing and shrinking past the
// room, zero units included, against a plain string doing the same.
TEST_F(EditsTest, TextsFollowLongRunsOfEditsUnitForUnit)
{
    std::mt19937 random(3);
    std::wstring model[2];
    ASSERT_EQ(ranges->put_Text(B(L"").Get()), S_OK);
    ASSERT_EQ(ranges->put_OriginText(B(L"").Get()), S_OK);
    for (int step = 0; step < 3000; ++step) {
        const RangePair pair = step % 2 ? RangePair::Origin : RangePair::Text;
        std::wstring& text = model[step % 2];
        const LONG pos = static_cast<LONG>(random() % (text.size() + 1));
        if (random() % 3 || text.empty()) {
            std::wstring piece(1 + random() % (step % 100 == 0 ? 5000 : 9), L'\0');
            for (wchar_t& c : piece) c = static_cast<wchar_t>(random() % 4 ? L'a' + random() % 26 : random() % 0x500);
            const Bstr inserted = B(piece);
            ASSERT_EQ(pair == RangePair::Text ? ranges->InsertString(pos, inserted.Get())
                                              : ranges->InsertOriginString(pos, inserted.Get()),
                      S_OK);
            text.insert(static_cast<size_t>(pos), piece);
        } else {
            const LONG count = 1 + static_cast<LONG>(random() % (step % 50 == 0 ? 20000 : 12));
            HRESULT hr = Apply(ranges.Get(), pair, Rem(pos, count));
            ASSERT_EQ(hr, static_cast<size_t>(pos) == text.size() ? S_FALSE : S_OK);
            text.erase(static_cast<size_t>(pos), static_cast<size_t>(count));
        }
        if (step % 97 == 0 || step > 2990) {
            ASSERT_EQ(Text(), model[0]);
            ASSERT_EQ(OriginText(), model[1]);
        }
    }
    // The same units put again are the same text; all removed, the text is empty, not unset.
    EXPECT_EQ(ranges->put_Text(B(model[0]).Get()), S_FALSE);
    ASSERT_EQ(ranges->RemoveString(0, INT_MAX), S_OK);
    Bstr empty;
    ASSERT_EQ(ranges->get_Text(empty.Receive()), S_OK);
    EXPECT_FALSE(empty.IsNull());
    EXPECT_EQ(empty.Length(), 0u);
}

// ---- Host ranges ------------------------------------------------------------

using HostEditsTest = RangesTest;

// Each row of the rule, run on a host's range through a collection: the same
// values as the pure rule, and exactly the writes it names, in its order.
TEST_F(HostEditsTest, HostRangesAreMovedThroughTheirAccessors)
{
    const std::wstring forty(40, L'.');
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(testing::Message() << (c.kind == kIns ? "insert " : "remove ") << c.count << " at " << c.pos
                                        << " on " << c.before);
        ranges = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(forty).Get()), S_OK);
        ComPtr<HostRange> host = HostRange::New(c.before.start, c.before.length, 1, 2);
        Append(host.Get());
        ComPtr<IDovraRange> server = Add(c.before, {1, 2});
        const HRESULT hr = c.kind == kIns ? ranges->InsertString(c.pos, B(std::wstring(c.count, L'x')).Get())
                                          : ranges->RemoveString(c.pos, c.count);
        ASSERT_EQ(hr, S_OK);

        std::vector<std::string> expected;
        const std::string length = "Length=" + std::to_string(c.after.length);
        const std::string start = "Start=" + std::to_string(c.after.start);
        if (c.writes == RangeWrites::Start) expected = {start};
        if (c.writes == RangeWrites::Length) expected = {length};
        if (c.writes == RangeWrites::LengthThenStart) expected = {length, start};
        EXPECT_EQ(host->writes, expected);
        EXPECT_EQ(host->Text(), c.after);
        EXPECT_EQ(host->Origin(), (Span{1, 2}));
        EXPECT_EQ(TextSpan(server.Get()), c.after) << "the fast path agrees";
        ranges.Reset();
        EXPECT_EQ(host->Refs(), 1u);
    }
}

TEST_F(HostEditsTest, FailingAccessorsStopOnlyTheirOwnRange)
{
    ASSERT_EQ(ranges->put_Text(B(L"0123456789abcdef").Get()), S_OK);
    struct FailCase {
        HostRange::Accessor failing;
        std::vector<std::string> writes;
        Span after;
    };
    // RemoveString(8, 4) reaches into [10, 5) from before it: Length, then Start.
    const FailCase cases[] = {
        {HostRange::GetStart, {}, {10, 5}},
        {HostRange::GetLength, {}, {10, 5}},
        {HostRange::PutLength, {}, {10, 5}},  // Start is not written either
        {HostRange::PutStart, {"Length=3"}, {10, 3}},
        {HostRange::GetOriginStart, {"Length=3", "Start=8"}, {8, 3}},  // the other pair's accessor
    };
    std::vector<ComPtr<HostRange>> hosts;
    std::vector<ComPtr<IDovraRange>> servers;
    for (const FailCase& c : cases) {
        servers.push_back(Add({10, 5}));
        hosts.push_back(HostRange::New(10, 5));
        hosts.back()->fails[c.failing] = true;
        Append(hosts.back().Get());
    }
    servers.push_back(Add({10, 5}));

    EXPECT_EQ(ranges->RemoveString(8, 4), S_OK) << "a failing range does not change the result";
    EXPECT_EQ(Text(), L"01234567cdef");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(hosts[i]->writes, cases[i].writes);
        EXPECT_EQ(hosts[i]->Text(), cases[i].after);
    }
    for (const auto& server : servers) EXPECT_EQ(TextSpan(server.Get()), (Span{8, 3}));
}

TEST_F(HostEditsTest, ARangeMovesOncePerEntryThatHoldsIt)
{
    ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
    ComPtr<IDovraRanges5> second = NewRanges();
    ASSERT_EQ(second->put_Text(B(L"The cat sat.").Get()), S_OK);

    ComPtr<IDovraRange> server = Add({8, 3});
    Append(server.Get());
    ComPtr<HostRange> host = HostRange::New(8, 3);
    Append(host.Get());
    Append(host.Get());
    ASSERT_EQ(second->put_item(0, server.Get()), S_OK);
    ASSERT_EQ(second->put_item(1, host.Get()), S_OK);

    ASSERT_EQ(ranges->InsertString(0, B(L"ab").Get()), S_OK);
    EXPECT_EQ(TextSpan(server.Get()), (Span{12, 3})) << "two entries, two moves";
    EXPECT_EQ(host->Text(), (Span{12, 3}));
    ASSERT_EQ(second->InsertString(0, B(L"c").Get()), S_OK);
    EXPECT_EQ(TextSpan(server.Get()), (Span{13, 3})) << "one entry in the second collection";
    EXPECT_EQ(host->Text(), (Span{13, 3}));
}

// A host range that calls back into the collection in the middle of the walk
// and empties it: the walk goes on by index over what is left and the range it
// holds stays alive until it is done with it.
TEST_F(HostEditsTest, AHostCallingBackIntoTheCollectionIsSafe)
{
    ASSERT_EQ(ranges->put_Text(B(L"abcdef").Get()), S_OK);
    ComPtr<IDovraRange> before = Add({1, 1});
    ComPtr<HostRange> host = HostRange::New(2, 2);
    Append(host.Get());
    ComPtr<IDovraRange> after = Add({3, 1});
    IDovraRanges5* collection = ranges.Get();
    host->onGetStart = [collection] { collection->RemoveAllRanges(); };
    host.Reset();  // only the array holds it now

    EXPECT_EQ(ranges->InsertString(0, B(L"x").Get()), S_OK);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(TextSpan(before.Get()), (Span{2, 1}));
    EXPECT_EQ(TextSpan(after.Get()), (Span{3, 1})) << "removed before the walk reached it";
}

// The fast path for this module's ranges still takes each range's own lock:
// while another thread holds it, the edit cannot finish.
TEST_F(HostEditsTest, ServerRangesAreMovedUnderTheirOwnLock)
{
    ASSERT_EQ(ranges->put_Text(B(L"abcdef").Get()), S_OK);
    ComPtr<IDovraRange> range = Add({2, 2});
    CDovraRange* object = CDovraRange::FromInterface(range.Get());
    ASSERT_NE(object, nullptr);

    object->Lock();
    std::future<HRESULT> edit = std::async(std::launch::async, [collection = ranges.Get()] {
        return collection->InsertString(0, B(L"x").Get());
    });
    EXPECT_EQ(edit.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the edit waits for the range";
    object->Unlock();
    EXPECT_EQ(edit.get(), S_OK);
    EXPECT_EQ(TextSpan(range.Get()), (Span{3, 2}));
}

// ---- Positions at the ends of the 32-bit range ---------------------------------

const LONG kExtremes[] = {INT_MIN, INT_MIN + 1, -1, 0, 1, 3, 6, 7, INT_MAX - 1, INT_MAX};

// The text a well-behaved edit leaves, or the text unchanged for a refused one.
struct Expected {
    HRESULT result;
    std::wstring text;
};

Expected ModelOf(const std::wstring& text, const Edit& e)
{
    const LONG size = static_cast<LONG>(text.size());
    if (e.insert) {
        if (e.pos < 0 || e.pos > size) return {E_INVALIDARG, text};
        return {S_OK, text.substr(0, e.pos) + e.inserted + text.substr(e.pos)};
    }
    if (e.count < 0 || e.pos < 0 || e.pos > size) return {E_INVALIDARG, text};
    if (e.count == 0 || e.pos == size) return {S_FALSE, text};
    return {S_OK, text.substr(0, e.pos) + text.substr(e.pos + std::min(e.count, size - e.pos))};
}

// The code units of text that [start, start + length) covers.
std::wstring CoveredUnits(const std::wstring& text, Span s)
{
    const long long begin = std::max<long long>(s.start, 0);
    const long long end = std::min<long long>(static_cast<long long>(s.start) + s.length, text.size());
    return end > begin ? text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)) : L"";
}

TEST_F(HostEditsTest, ExtremePositionsNeverLeaveTheText)
{
    std::vector<Edit> edits;
    for (LONG pos : kExtremes) {
        edits.push_back(Ins(pos, L"xy"));
        for (LONG count : kExtremes) edits.push_back(Rem(pos, count));
    }
    const std::wstring start = L"abcdef";
    for (RangePair pair : {RangePair::Text, RangePair::Origin}) {
        for (const Edit& e : edits) {
            SCOPED_TRACE(testing::Message() << Name(pair) << (e.insert ? " insert at " : " remove at ") << e.pos
                                            << " count " << e.count);
            ranges = NewRanges();
            ASSERT_EQ(ranges->put_Text(B(start).Get()), S_OK);
            ASSERT_EQ(ranges->put_OriginText(B(start).Get()), S_OK);
            std::vector<ComPtr<HostRange>> hosts;
            for (LONG s : kExtremes)
                for (LONG l : kExtremes) {
                    Add({s, l}, {s, l});
                    hosts.push_back(HostRange::New(s, l, s, l));
                    Append(hosts.back().Get());
                }

            const Expected expected = ModelOf(start, e);
            EXPECT_EQ(Apply(ranges.Get(), pair, e), expected.result);
            const std::wstring text = pair == RangePair::Text ? Text() : OriginText();
            ASSERT_EQ(text, expected.text);

            // Each range reads as the units of the text it covers, whatever it holds now.
            for (LONG i = 0; i < Count(); ++i) {
                ComPtr<IDovraRange> range = Item(i);
                const Span span = pair == RangePair::Text ? TextSpan(range.Get()) : OriginSpan(range.Get());
                Bstr covered;
                const HRESULT hr = pair == RangePair::Text ? ranges->get_RangeText(i, covered.Receive())
                                                           : ranges->get_RangeOriginText(i, covered.Receive());
                ASSERT_EQ(hr, S_OK);
                if (text.empty()) {
                    EXPECT_TRUE(covered.IsNull());
                } else {
                    ASSERT_EQ(W(covered), CoveredUnits(text, span)) << "range " << i << " " << span;
                }
            }
        }
    }
}

// The walk has two loops: one over an array of plain ranges alone, one that
// reads each entry's table once a host's range stands among them. Twin
// collections, the second with a host's range at its end, take the same
// random edits of both pairs and per-range replaces (the walk that skips the
// replaced range); their plain ranges, of every kind and one standing twice,
// move alike.
TEST_F(HostEditsTest, PlainRangesMoveAlikeInBothLoopsOfTheWalk)
{
    std::mt19937 random(29);
    ComPtr<IDovraRanges5> twin = NewRanges();
    ComPtr<IDovraRanges5>* both[] = {&ranges, &twin};
    const Bstr start = B(std::wstring(300, L'x'));
    for (ComPtr<IDovraRanges5>* r : both) {
        ASSERT_EQ((*r)->put_Text(start.Get()), S_OK);
        ASSERT_EQ((*r)->put_OriginText(start.Get()), S_OK);
    }
    auto add = [](IDovraRanges5* into, Span text, Span origin) {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(into->AddRange(-1, range.Receive()), S_OK);
        SetSpans(range.Get(), text, origin);
    };
    auto some = [&](LONG below) { return static_cast<LONG>(random() % static_cast<unsigned>(below)) - 20; };
    for (int i = 0; i < 200; ++i) {
        const Span text{some(340), some(40)};
        const Span origin{some(340), some(40)};
        for (ComPtr<IDovraRanges5>* r : both) add(r->Get(), text, origin);
    }
    for (LONG s : kExtremes)
        for (LONG l : kExtremes)
            for (ComPtr<IDovraRanges5>* r : both) add(r->Get(), {s, l}, {l, s});
    for (ComPtr<IDovraRanges5>* r : both) {
        ComPtr<IDovraRange> first;
        ASSERT_EQ((*r)->get_item(0, first.Receive()), S_OK);
        LONG count = 0;
        ASSERT_EQ((*r)->get_Count(&count), S_OK);
        ASSERT_EQ((*r)->put_item(count, first.Get()), S_OK);
    }
    LONG count = Count();
    const ComPtr<HostRange> host = HostRange::New(5, 5, 5, 5);
    ASSERT_EQ(twin->put_item(count, host.Get()), S_OK);

    for (int step = 0; step < 400; ++step) {
        SCOPED_TRACE(testing::Message() << "step " << step);
        const LONG pos = static_cast<LONG>(random() % 320);
        const LONG length = static_cast<LONG>(random() % 12);
        const LONG index = static_cast<LONG>(random() % static_cast<unsigned>(count));
        const Bstr inserted = B(std::wstring(1 + random() % 6, L'y'));
        const unsigned what = random() % 6;
        HRESULT results[2];
        for (int k = 0; k < 2; ++k) {
            IDovraRanges5* r = both[k]->Get();
            switch (what) {
            case 0: results[k] = r->InsertString(pos, inserted.Get()); break;
            case 1: results[k] = r->RemoveString(pos, length); break;
            case 2: results[k] = r->InsertOriginString(pos, inserted.Get()); break;
            case 3: results[k] = r->RemoveOriginString(pos, length); break;
            case 4: results[k] = r->ReplaceText4Range(index, inserted.Get()); break;
            default: results[k] = r->ReplaceOriginText4Range(index, inserted.Get()); break;
            }
        }
        ASSERT_EQ(results[0], results[1]);
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IDovraRange> mine, theirs;
            ASSERT_EQ(ranges->get_item(i, mine.Receive()), S_OK);
            ASSERT_EQ(twin->get_item(i, theirs.Receive()), S_OK);
            ASSERT_EQ(TextSpan(mine.Get()), TextSpan(theirs.Get())) << "range " << i;
            ASSERT_EQ(OriginSpan(mine.Get()), OriginSpan(theirs.Get())) << "range " << i;
        }
    }
    EXPECT_EQ(Text(), [&] { Bstr t; twin->get_Text(t.Receive()); return Shown(t.Get()); }());
    twin.Reset();
}

}  // namespace
