// Concatenate and ExtractRanges: the second collection reached only through its
// interface, whether it is one of ours, a host's own object or this collection.

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "range/DovraRanges.h"
#include "com/ComObject.h"
#include "tests/support/ComTest.h"
#include "tests/support/HostRanges.h"

namespace {

// One position in the text and one in the origin text, each as start and length. The tests fill it
// in this order with braces, and negative values are allowed, since the interface under test has
// to cope with them.
struct Pos {
    LONG start, length, originStart, originLength;
};

// Call this before adding ranges: unless RemoveOnPutText is 0, put_Text drops the ranges a
// collection already holds. A failed ASSERT leaves this helper but not the test that called it.
void SetTexts(IDovraRanges* ranges, const std::wstring& text, const std::wstring& origin)
{
    ASSERT_EQ(ranges->put_Text(B(text).Get()), S_OK);
    ASSERT_EQ(ranges->put_OriginText(B(origin).Get()), S_OK);
}

// Index -1 appends, so ranges stay in the order they were added. The position is set after the
// insertion, through the returned pointer, which refers to the range held by the collection and
// not to a copy. Callers may drop the result, as the collection keeps the range alive.
ComPtr<IDovraRange> AddRange(IDovraRanges* ranges, Pos p)
{
    ComPtr<IDovraRange> range;
    EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
    EXPECT_EQ(range->put_Start(p.start), S_OK);
    EXPECT_EQ(range->put_Length(p.length), S_OK);
    EXPECT_EQ(range->put_OriginStart(p.originStart), S_OK);
    EXPECT_EQ(range->put_OriginLength(p.originLength), S_OK);
    return range;
}

// Takes the property bag interface, so the same helper serves a collection and a single range.
void Put(IDovraPropertyBag* bag, const wchar_t* name, const Variant& value)
{
    ASSERT_EQ(bag->put_Property(B(name).Get(), value.Get()), S_OK);
}

// Keeps apart what a plain comparison would blur: a null string gives null, an empty one ''. The
// loop runs by SysStringLen and not to the first zero, and writes a zero unit as a visible \0, so
// the three units a, zero, b become 'a\0b'.
std::wstring Quoted(BSTR s)
{
    if (!s) return L"null";
    std::wstring out = L"'";
    for (UINT i = 0; i < SysStringLen(s); ++i) out += s[i] ? std::wstring(1, s[i]) : std::wstring(L"\\0");
    return out + L"'";
}

// A 16-bit integer gets a prefix, so a copy that widened it would be noticed: VT_I2 with 1 gives
// i2:1, VT_I4 with 1 gives 1. A type without its own case shows its number.
std::wstring Describe(const VARIANT& v)
{
    switch (V_VT(&v)) {
    case VT_I4: return std::to_wstring(V_I4(&v));
    case VT_I2: return L"i2:" + std::to_wstring(V_I2(&v));
    case VT_BSTR: return Quoted(V_BSTR(&v));
    case VT_EMPTY: return L"empty";
    default: return L"vt" + std::to_wstring(V_VT(&v));
    }
}

// Lists the properties in index order, for example k=1,new=3, so the expected strings also pin the
// order. Values are looked up by name, so an entry whose name occurs twice is not told apart here.
std::wstring DescribeBag(IDovraPropertyBag* bag)
{
    LONG count = 0;
    EXPECT_EQ(bag->get_PropCount(&count), S_OK);
    std::wstring out;
    for (LONG i = 0; i < count; ++i) {
        Bstr name;
        Variant value;
        EXPECT_EQ(bag->get_PropName(i, name.Receive()), S_OK);
        EXPECT_EQ(bag->get_Property(name.Get(), &value), S_OK);
        out += (i ? L"," : L"") + W(name) + L"=" + Describe(value.Get());
    }
    return out;
}

// texts | bag | every range as [start,length;originStart,originLength]{bag}
std::wstring Describe(IDovraRanges* ranges)
{
    // Puts the whole visible state into one string, so a single comparison also catches a change
    // the test was not looking for. A collection that was never filled gives null|null||.
    Bstr text, origin;
    EXPECT_EQ(ranges->get_Text(text.Receive()), S_OK);
    EXPECT_EQ(ranges->get_OriginText(origin.Receive()), S_OK);
    std::wstring out = Quoted(text.Get()) + L"|" + Quoted(origin.Get()) + L"|" + DescribeBag(ranges) + L"|";
    LONG count = 0;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(i, range.Receive()), S_OK);
        Pos p{};
        range->get_Start(&p.start);
        range->get_Length(&p.length);
        range->get_OriginStart(&p.originStart);
        range->get_OriginLength(&p.originLength);
        out += L"[" + std::to_wstring(p.start) + L"," + std::to_wstring(p.length) + L";" +
               std::to_wstring(p.originStart) + L"," + std::to_wstring(p.originLength) + L"]";
        std::wstring bag = DescribeBag(range.Get());
        // A range without properties gets no braces, which keeps the expected strings short.
        if (!bag.empty()) out += L"{" + bag + L"}";
    }
    return out;
}

// The ways a second collection can be reached: one of ours, or a host's
// forwarding object over one of ours.
struct Way {
    const char* label;
    // When true, the call under test receives a HostRanges object in place of the collection
    // behind it. An implementation that cast the argument to its own class, and did not keep to
    // the interface, would fail on that pass.
    bool throughHost;
};
const Way kWays[] = {{"ours", false}, {"host's", true}};

class CombineTest : public ComTest {};

// --- Concatenate ---------------------------------------------------------------------

TEST_F(CombineTest, ConcatenateWorkedExample)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.label);
        ComPtr<IDovraRanges5> self = NewRanges(), second = NewRanges();
        SetTexts(self.Get(), L"ab", L"xyz");
        SetTexts(second.Get(), L"cd", L"uv");
        Put(AddRange(second.Get(), {0, 2, 0, 2}).Get(), L"k", VI4(1));
        HostRanges host(second.Get());
        // The host is built on both passes and used on one, so the check of its references below
        // holds for either.
        IDovraRanges* other = way.throughHost ? static_cast<IDovraRanges*>(&host) : second.Get();

        ASSERT_EQ(self->Concatenate(other), S_OK);
        // The range moves by the lengths self had before the call: start 0 + 2 = 2 and origin
        // start 0 + 3 = 3. Its own lengths stay 2 and 2.
        EXPECT_EQ(Describe(self.Get()), L"'abcd'|'xyzuv'||[2,2;3,2]{k=1}");
        EXPECT_EQ(Describe(second.Get()), L"'cd'|'uv'||[0,2;0,2]{k=1}");
        // The host lives on the stack, so a reference kept past the call would point to a dead
        // object. The count must be back at zero.
        EXPECT_EQ(host.References(), 0u);
    }
}

TEST_F(CombineTest, ConcatenateMovesOnlyStartsThatAreNotNegative)
{
    ComPtr<IDovraRanges5> self = NewRanges(), second = NewRanges();
    SetTexts(self.Get(), L"ab", L"xyz");
    // The two starts are judged separately, with self's lengths 2 and 3 as the shifts. Here -1
    // stays and origin 0 becomes 3; in the next range 0 becomes 2 and origin -5 stays. In the
    // last, INT_MAX + 3 is 2147483650, which less 2^32 is -2147483646. The lengths are copied as
    // they are, even when negative.
    AddRange(second.Get(), {-1, 3, 0, 1});
    AddRange(second.Get(), {0, -4, -5, 2});
    AddRange(second.Get(), {INT_MIN, INT_MAX, INT_MAX, INT_MIN});
    ASSERT_EQ(self->Concatenate(second.Get()), S_OK);
    // A start past INT_MAX wraps as 32-bit two's complement.
    EXPECT_EQ(Describe(self.Get()),
              L"'ab'|'xyz'||[-1,3;3,1][2,-4;-5,2][-2147483648,2147483647;-2147483646,-2147483648]");
}

TEST_F(CombineTest, ConcatenateMergesPropertiesInOrder)
{
    ComPtr<IDovraRanges5> self = NewRanges(), second = NewRanges();
    Put(self.Get(), L"a", VI4(1));
    Put(self.Get(), L"b", VI4(2));
    Put(second.Get(), L"c", VI4(30));
    // The name b exists in self already, so its value is replaced in place, type included, and it
    // stays second. The new name c goes to the end, although it comes first in this collection.
    Put(second.Get(), L"b", VStr(L"twenty"));
    ComPtr<IDovraRange> source = AddRange(second.Get(), {0, 0, 0, 0});
    // z is put before y to show that a copied range keeps the order of its properties and does not
    // sort them. The 16-bit value must also keep its type.
    Put(source.Get(), L"z", VI2(1));
    Put(source.Get(), L"y", VStr(L"s"));
    ASSERT_EQ(self->Concatenate(second.Get()), S_OK);
    EXPECT_EQ(Describe(self.Get()), L"''|''|a=1,b='twenty',c=30|[0,0;0,0]{z=i2:1,y='s'}");
}

// Reading and writing one collection means the range count has to be fixed before anything is
// appended, or the loop would keep meeting its own copies. The shifts must likewise be the old
// lengths 3 and 2, not the doubled 6 and 4: start 2 becomes 5 and origin start 1 becomes 3.
TEST_F(CombineTest, ConcatenateWithItself)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.label);
        ComPtr<IDovraRanges5> self = NewRanges();
        // The explicit length is needed because building the string from the bare literal would
        // stop at the zero after a.
        SetTexts(self.Get(), std::wstring(L"a\0b", 3), L"xy");
        Put(self.Get(), L"p", VI4(7));
        Put(AddRange(self.Get(), {0, 1, 0, 1}).Get(), L"k", VI4(1));
        AddRange(self.Get(), {2, 1, 1, 1});
        // Behind the host the argument has a different address from self, so comparing the two
        // pointers would not reveal that they lead to the same collection.
        HostRanges host(self.Get());
        IDovraRanges* other = way.throughHost ? static_cast<IDovraRanges*>(&host) : self.Get();

        ASSERT_EQ(self->Concatenate(other), S_OK);
        EXPECT_EQ(Describe(self.Get()),
                  L"'a\\0ba\\0b'|'xyxy'|p=7|[0,1;0,1]{k=1}[2,1;1,1][3,1;2,1]{k=1}[5,1;3,1]");
    }
}

TEST_F(CombineTest, ConcatenateAnEmptyNewCollection)
{
    ComPtr<IDovraRanges5> self = NewRanges(), empty = NewRanges();
    Put(self.Get(), L"p", VI4(1));
    AddRange(self.Get(), {1, 2, 3, 4});
    ASSERT_EQ(self->Concatenate(empty.Get()), S_OK);
    // Self's own range keeps its position, since what is appended never moves the ranges already
    // there. The other collection is only read, so its texts stay null.
    EXPECT_EQ(Describe(self.Get()), L"''|''|p=1|[1,2;3,4]") << "unset texts become empty strings";
    EXPECT_EQ(Describe(empty.Get()), L"null|null||");
}

TEST_F(CombineTest, ConcatenatedCopiesAreIndependent)
{
    ComPtr<IDovraRanges5> self = NewRanges(), second = NewRanges();
    // Neither collection has a text, so the shift is 0 and the copy starts out as [1,1;1,1], equal
    // to its source. Later differences therefore come from the changes made below.
    ComPtr<IDovraRange> source = AddRange(second.Get(), {1, 1, 1, 1});
    Put(source.Get(), L"k", VI4(1));
    ASSERT_EQ(self->Concatenate(second.Get()), S_OK);
    ComPtr<IDovraRange> copy;
    ASSERT_EQ(self->get_item(0, copy.Receive()), S_OK);
    EXPECT_NE(copy.Get(), source.Get());

    // Both sides are changed, position and properties alike, so sharing in either direction would
    // show up in one of the two descriptions.
    ASSERT_EQ(copy->put_Start(50), S_OK);
    Put(copy.Get(), L"k", VI4(2));
    ASSERT_EQ(source->put_Length(60), S_OK);
    Put(source.Get(), L"new", VI4(3));
    EXPECT_EQ(Describe(self.Get()), L"''|''||[50,1;1,1]{k=2}");
    EXPECT_EQ(Describe(second.Get()), L"null|null||[1,60;1,1]{k=1,new=3}");
}

// The rows follow the order in which Concatenate calls the other collection: text, origin text,
// property count, properties, range count, ranges. There is no rollback, so a caller that gets an
// error can be left with a partly extended collection. Self's own range is still there after its
// text has changed, unlike after a put_Text with the default setting.
TEST_F(CombineTest, ConcatenateEndsWithTheFailureOfAHostsCall)
{
    const struct {
        const char* member;
        HRESULT result;
        // How many calls to the member succeed before the failure starts. With 1 for get_Property,
        // b is copied and the call for c fails.
        int callsFirst;
        HRESULT expected;
        const wchar_t* self;  // what was done before the failure stays done
    } rows[] = {
        {"get_Text", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'ab'|'x'|a=1|[0,1;0,1]"},
        {"get_OriginText", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'abcd'|'x'|a=1|[0,1;0,1]"},
        {"get_PropCount", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'abcd'|'xy'|a=1|[0,1;0,1]"},
        {"get_Property", E_ACCESSDENIED, 1, E_ACCESSDENIED, L"'abcd'|'xy'|a=1,b=2|[0,1;0,1]"},
        {"get_Count", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'abcd'|'xy'|a=1,b=2,c=3|[0,1;0,1]"},
        {"get_item", E_ACCESSDENIED, 1, E_ACCESSDENIED, L"'abcd'|'xy'|a=1,b=2,c=3|[0,1;0,1][2,1;1,1]{k=1}"},
        {"get_item", S_OK, 1, E_FAIL, L"'abcd'|'xy'|a=1,b=2,c=3|[0,1;0,1][2,1;1,1]{k=1}"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        ComPtr<IDovraRanges5> self = NewRanges(), second = NewRanges();
        SetTexts(self.Get(), L"ab", L"x");
        Put(self.Get(), L"a", VI4(1));
        AddRange(self.Get(), {0, 1, 0, 1});
        SetTexts(second.Get(), L"cd", L"y");
        Put(second.Get(), L"b", VI4(2));
        Put(second.Get(), L"c", VI4(3));
        Put(AddRange(second.Get(), {0, 1, 0, 1}).Get(), L"k", VI4(1));
        AddRange(second.Get(), {1, 1, 0, 1});
        HostRanges host(second.Get());
        // The last row makes get_item answer S_OK, yet E_FAIL is expected: a success code from the
        // host is not enough on its own to carry on.
        host.FailOn(row.member, row.result, row.callsFirst);

        EXPECT_EQ(self->Concatenate(&host), row.expected);
        EXPECT_EQ(Describe(self.Get()), row.self);
        EXPECT_EQ(host.References(), 0u);
    }
}

TEST_F(CombineTest, ConcatenateRefusesANullCollection)
{
    ComPtr<IDovraRanges5> self = NewRanges();
    EXPECT_EQ(self->Concatenate(nullptr), E_POINTER);
    // The check comes before any work. Had the texts been touched, they would now be empty strings
    // instead of null, as they are after joining an empty collection.
    EXPECT_EQ(Describe(self.Get()), L"null|null||");
}

// --- ExtractRanges --------------------------------------------------------------------

// 'Hello big world' / 'Hallo grosse Welt' with the ranges A, B, C, D, F.
class ExtractTest : public CombineTest {
protected:
    void SetUp() override
    {
        // A fresh source for each test, with its description kept so that a test can show that
        // extraction left it as it was.
        source = MakeSource();
        before = Describe(source.Get());
    }
    void TearDown() override
    {
        // A fixture member outlives the test body, so the collection is released here, before the
        // base class's teardown runs.
        source.Reset();
        CombineTest::TearDown();
    }

    static ComPtr<IDovraRanges5> MakeSource()
    {
        ComPtr<IDovraRanges5> made = NewRanges();
        SetTexts(made.Get(), L"Hello big world", L"Hallo grosse Welt");
        Put(made.Get(), L"p", VI4(1));
        // Ranges chosen for their place around a stretch that starts at 6. A ends at 5, before it;
        // B and C lie inside the longer stretch used below; D runs from 4 to 8, across its start;
        // F ends exactly at 6. They are not sorted by start, so the results also show that the
        // collection's order is kept. The property n tells the copies apart.
        const struct {
            const wchar_t* name;
            Pos pos;
        } ranges[] = {{L"A", {0, 5, 0, 5}}, {L"B", {6, 3, 6, 6}}, {L"C", {10, 5, 13, 4}},
                      {L"D", {4, 4, 4, 4}}, {L"F", {3, 3, 3, 3}}};
        for (const auto& r : ranges) Put(AddRange(made.Get(), r.pos).Get(), L"n", VStr(r.name));
        return made;
    }

    // The stretches to extract, as the host describes them with a range.
    static ComPtr<IDovraRange> Dimensions(Pos p)
    {
        // The range comes from a temporary collection and is not a member of it. It stays usable
        // after that collection is released on return.
        ComPtr<IDovraRanges5> factory = NewRanges();
        ComPtr<IDovraRange> range;
        EXPECT_EQ(factory->CreateRange(range.Receive()), S_OK);
        range->put_Start(p.start);
        range->put_Length(p.length);
        range->put_OriginStart(p.originStart);
        range->put_OriginLength(p.originLength);
        return range;
    }

    HRESULT Extract(Pos p, IDovraRanges* destination)
    {
        return source->ExtractRanges(Dimensions(p).Get(), destination);
    }

    ComPtr<IDovraRanges5> source;
    std::wstring before;
};

TEST_F(ExtractTest, WorkedExample)
{
    for (const Way& way : kWays) {
        SCOPED_TRACE(way.label);
        ComPtr<IDovraRanges5> destination = NewRanges();
        HostRanges host(destination.Get());
        IDovraRanges* target = way.throughHost ? static_cast<IDovraRanges*>(&host) : destination.Get();

        ASSERT_EQ(Extract({6, 9, 6, 11}, target), S_OK);
        // The text stretch runs from 6 to 15. B at 6 becomes 0 and C at 10 becomes 4, with origin
        // 13 - 6 = 7. D loses the two units before 6 and keeps 6 to 8, so [0,2]. F merely touches
        // the start and is kept with length 0, while A ends one unit short and is left out.
        EXPECT_EQ(Describe(destination.Get()),
                  L"'big world'|'grosse Welt'|p=1|"
                  L"[0,3;0,6]{n='B'}[4,5;7,4]{n='C'}[0,2;0,2]{n='D'}[0,0;0,0]{n='F'}");
        EXPECT_EQ(Describe(source.Get()), before) << "the source is only read";
        EXPECT_EQ(host.References(), 0u);
    }
}

TEST_F(ExtractTest, CopiesAreCutAtTheStretchEnd)
{
    ComPtr<IDovraRanges5> thirty = NewRanges(), destination = NewRanges();
    SetTexts(thirty.Get(), L"abcdefghijklmnopqrstuvwxyz0123", L"");
    AddRange(thirty.Get(), {20, 10, 0, 0});
    // The stretch covers 18 to 23 and the range 20 to 30, so the copy starts at 20 - 18 = 2 and
    // has 23 - 20 = 3 units left.
    ASSERT_EQ(thirty->ExtractRanges(Dimensions({18, 5, 0, 0}).Get(), destination.Get()), S_OK);
    EXPECT_EQ(Describe(destination.Get()), L"'stuvw'|''||[2,3;0,0]");
}

// A stretch may end at most one unit past its text, and the extracted text is then cut to what
// exists: 10 + 6 = 16 passes for 15 units, 10 + 7 = 17 does not. An empty stretch obeys the same
// limit. The end must be computed without 32-bit wrapping: INT_MAX + INT_MAX would wrap to -2 and
// slip under the limit. Two empty stretches are no error but give S_FALSE.
TEST_F(ExtractTest, StretchesAreCheckedAgainstTheirTexts)
{
    // Text 'Hello big world' has 15 units, 'Hallo grosse Welt' 17.
    const struct {
        const char* label;
        Pos dimensions;
        HRESULT hr;
        const wchar_t* texts;  // the destination's texts after a success
    } rows[] = {
        {"both stretches empty", {3, 0, 4, 0}, S_FALSE, nullptr},
        {"last unit one beyond the end", {10, 6, 0, 0}, S_OK, L"'world'|''"},
        {"two beyond the end", {10, 7, 0, 0}, E_INVALIDARG, nullptr},
        {"origin one beyond the end", {0, 0, 13, 5}, S_OK, L"''|'Welt'"},
        {"origin two beyond the end", {0, 0, 13, 6}, E_INVALIDARG, nullptr},
        {"empty stretch past the end", {16, 0, 0, 1}, S_OK, L"''|'H'"},
        {"empty stretch further out", {17, 0, 0, 1}, E_INVALIDARG, nullptr},
        // Negative starts and lengths are refused: they name no part of a text.
        {"negative start", {-1, 3, 0, 0}, E_INVALIDARG, nullptr},
        {"negative length", {5, -1, 0, 0}, E_INVALIDARG, nullptr},
        {"negative origin start", {0, 1, -3, 2}, E_INVALIDARG, nullptr},
        {"negative origin length", {0, 1, 2, -2}, E_INVALIDARG, nullptr},
        {"negative start of an empty stretch", {-1, 0, 0, 1}, E_INVALIDARG, nullptr},
        {"INT_MIN length", {0, INT_MIN, 0, 0}, E_INVALIDARG, nullptr},
        {"end beyond 32 bits", {INT_MAX, INT_MAX, 0, 0}, E_INVALIDARG, nullptr},
        {"start at INT_MAX", {0, 0, INT_MAX, 1}, E_INVALIDARG, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ComPtr<IDovraRanges5> destination = NewRanges();
        // The destination starts with contents of its own, so a refused call that had already
        // replaced a text or dropped the range would be seen.
        SetTexts(destination.Get(), L"old", L"older");
        AddRange(destination.Get(), {0, 3, 0, 5});
        const std::wstring untouched = Describe(destination.Get());

        ASSERT_EQ(Extract(row.dimensions, destination.Get()), row.hr);
        EXPECT_EQ(Describe(source.Get()), before);
        // S_FALSE belongs here too: it is a success code, but like the errors it must leave the
        // destination alone.
        if (row.hr != S_OK) {
            EXPECT_EQ(Describe(destination.Get()), untouched) << "nothing changes";
            continue;
        }
        std::wstring texts = Describe(destination.Get());
        // Keeps the two texts and cuts off the rest. The marker is there after a success because
        // the source's property p is copied along.
        EXPECT_EQ(texts.substr(0, texts.find(L"|p=")), row.texts);
    }
}

TEST_F(ExtractTest, DestinationsOwnRangesFollowItsRemoveOnPutText)
{
    for (LONG removeOnPutText : {1, 0}) {
        SCOPED_TRACE(removeOnPutText);
        ComPtr<IDovraRanges5> destination = NewRanges();
        // Set before the extraction because the destination applies it when its text is put. With
        // 1 its own range goes; with 0 that range stays ahead of the copies, at its old position,
        // although the text beneath it has changed.
        ASSERT_EQ(destination->put_RemoveOnPutText(removeOnPutText), S_OK);
        SetTexts(destination.Get(), L"old", L"older");
        Put(AddRange(destination.Get(), {1, 1, 1, 1}).Get(), L"own", VI4(1));
        ASSERT_EQ(Extract({6, 3, 6, 6}, destination.Get()), S_OK);
        // C lies after both stretches and is left out.
        const std::wstring copies = L"[0,3;0,6]{n='B'}[0,2;0,2]{n='D'}[0,0;0,0]{n='F'}";
        EXPECT_EQ(Describe(destination.Get()),
                  L"'big'|'grosse'|p=1|" + std::wstring(removeOnPutText ? L"" : L"[1,1;1,1]{own=1}") + copies);
    }
}

// The texts are put before the ranges are read. With RemoveOnPutText at 1 that drops the source's
// ranges as well, so nothing is left to copy. With 0 the five held ranges stay and four copies
// follow. The number to visit must be fixed beforehand: the copy [4,5;7,4] meets the stretch 6 to
// 15 itself and would be copied again.
TEST_F(ExtractTest, IntoThisCollectionItself)
{
    for (LONG removeOnPutText : {1, 0}) {
        for (const Way& way : kWays) {
            SCOPED_TRACE(way.label);
            SCOPED_TRACE(removeOnPutText);
            // The previous pass changed the collection, so each pass needs a new one.
            source = MakeSource();
            ASSERT_EQ(source->put_RemoveOnPutText(removeOnPutText), S_OK);
            HostRanges host(source.Get());
            IDovraRanges* target = way.throughHost ? static_cast<IDovraRanges*>(&host) : source.Get();

            ASSERT_EQ(Extract({6, 9, 6, 11}, target), S_OK);
            const std::wstring held = L"[0,5;0,5]{n='A'}[6,3;6,6]{n='B'}[10,5;13,4]{n='C'}"
                                      L"[4,4;4,4]{n='D'}[3,3;3,3]{n='F'}";
            const std::wstring copies = L"[0,3;0,6]{n='B'}[4,5;7,4]{n='C'}[0,2;0,2]{n='D'}[0,0;0,0]{n='F'}";
            EXPECT_EQ(Describe(source.Get()),
                      L"'big world'|'grosse Welt'|p=1|" + (removeOnPutText ? std::wstring() : held + copies));
        }
    }
}

// Here ends past INT_MAX must not wrap, unlike the starts in Concatenate. The range from 2 with
// length INT_MAX is cut at 5, giving length 3; the one from -10 is cut at both sides to 0 and 5.
// One pair that meets its stretch is enough for a copy: the range at INT_MAX is taken for its
// origin pair, and its text length is cut to 0.
TEST_F(ExtractTest, ExtremePositionsAreCutWithoutOverflow)
{
    ComPtr<IDovraRanges5> hello = NewRanges(), destination = NewRanges();
    SetTexts(hello.Get(), L"Hello", L"Hallo");
    AddRange(hello.Get(), {INT_MIN, INT_MAX, 9, 0});  // ends at -1: meets neither stretch
    AddRange(hello.Get(), {-10, INT_MAX, 9, 0});      // the front is cut off
    AddRange(hello.Get(), {2, INT_MAX, 9, 0});        // the back is cut off
    AddRange(hello.Get(), {3, INT_MIN, 9, 0});        // runs backwards
    AddRange(hello.Get(), {INT_MAX, INT_MAX, 1, 1});  // chosen by its origin pair only
    AddRange(hello.Get(), {INT_MIN, INT_MIN, INT_MAX, INT_MIN});
    ASSERT_EQ(hello->ExtractRanges(Dimensions({0, 5, 0, 5}).Get(), destination.Get()), S_OK);
    EXPECT_EQ(Describe(destination.Get()), L"'Hello'|'Hallo'||[0,5;9,0][2,3;9,0][2147483647,0;1,1]");
}

TEST_F(ExtractTest, ZeroUnitsInsideTheStretchAreCopied)
{
    ComPtr<IDovraRanges5> zeros = NewRanges(), destination = NewRanges();
    // Explicit lengths again keep the zero units in the strings. Units 1 to 3 of the text are
    // zero, b, zero, so a copy that stopped at a zero would come out empty.
    SetTexts(zeros.Get(), std::wstring(L"a\0b\0c", 5), std::wstring(L"\0\0", 2));
    ASSERT_EQ(zeros->ExtractRanges(Dimensions({1, 3, 0, 2}).Get(), destination.Get()), S_OK);
    EXPECT_EQ(Describe(destination.Get()), L"'\\0b\\0'|'\\0\\0'||");
}

// The rows follow the order of writing: text, origin text, properties, ranges. As in Concatenate,
// finished steps are not undone. The second row shows the destination's own range already gone,
// because putting the text removed it before the origin text failed.
TEST_F(ExtractTest, EndsWithTheFailureOfAHostsCall)
{
    const struct {
        const char* member;
        HRESULT result;
        int callsFirst;
        HRESULT expected;
        const wchar_t* destination;
    } rows[] = {
        {"put_Text", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'old'|'older'||[1,1;1,1]"},
        {"put_OriginText", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'big'|'older'||"},
        {"put_Property", E_ACCESSDENIED, 0, E_ACCESSDENIED, L"'big'|'grosse'||"},
        {"AddRange", E_ACCESSDENIED, 1, E_ACCESSDENIED, L"'big'|'grosse'|p=1|[0,3;0,6]{n='B'}"},
        {"AddRange", S_OK, 0, E_FAIL, L"'big'|'grosse'|p=1|"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.member);
        ComPtr<IDovraRanges5> destination = NewRanges();
        SetTexts(destination.Get(), L"old", L"older");
        AddRange(destination.Get(), {1, 1, 1, 1});
        HostRanges host(destination.Get());
        host.FailOn(row.member, row.result, row.callsFirst);

        EXPECT_EQ(Extract({6, 3, 6, 6}, &host), row.expected);
        EXPECT_EQ(Describe(destination.Get()), row.destination);
        EXPECT_EQ(Describe(source.Get()), before);
    }
}

// A loaded bag may hold one name twice. Each property's own value is put, in
// order, as putting them one by one would: the later value stands.
TEST_F(ExtractTest, PropertiesOfOneNameArePutWithTheirOwnValues)
{
    const BYTE image[] = {
        0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 'k', 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,  // k = 1
        0x01, 0x00, 0x00, 0x00, 'k', 0x03, 0x00, 0x02, 0x00, 0x00, 0x00,              // k = 2
        0x01, 0x00, 0x00, 0x00,                                                        // one range
        0x02, 0x00, 0x00, 0x00, 'a', 0x00, 'b', 0x00,                                  // Text "ab"
        0x00, 0x00, 0x00, 0x00,                                                        // OriginText ""
        0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 'r', 0x03, 0x00, 0x0B, 0x00, 0x00, 0x00,  // r = 11
        0x01, 0x00, 0x00, 0x00, 'r', 0x03, 0x00, 0x0C, 0x00, 0x00, 0x00,              // r = 12
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    };
    ComPtr<IStream> stream;
    // TRUE hands the memory to the stream, which frees it on its last release.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    ASSERT_EQ(stream->Write(image, sizeof(image), nullptr), S_OK);
    ASSERT_EQ(source->Load(stream.Get()), S_OK);
    LONG count = 0;
    ASSERT_EQ(source->get_PropCount(&count), S_OK);
    // Confirms that loading kept both entries of the same name. Had they been merged on the way
    // in, the checks below would prove nothing about the order of putting.
    ASSERT_EQ(count, 2);

    ComPtr<IDovraRanges5> extracted = NewRanges();
    ASSERT_EQ(Extract({0, 2, 0, 0}, extracted.Get()), S_OK);
    // The destination's bag holds a name once, so putting 1 and then 2 leaves k=2, and r goes from
    // 11 to 12 in the same way. Looking the values up by name would give both entries the same
    // one.
    EXPECT_EQ(Describe(extracted.Get()), L"'ab'|''|k=2|[0,1;0,0]{r=12}");

    ComPtr<IDovraRanges5> concatenated = NewRanges();
    ASSERT_EQ(concatenated->Concatenate(source.Get()), S_OK);
    // Concatenate must reach the same result. The new collection has no text, so the range is not
    // shifted.
    EXPECT_EQ(Describe(concatenated.Get()), L"'ab'|''|k=2|[0,1;0,0]{r=12}");
}

TEST_F(ExtractTest, NullArgumentsAreRefused)
{
    ComPtr<IDovraRanges5> destination = NewRanges();
    // Either argument alone may be the null one, and the refusal comes before the destination is
    // written: its texts stay null.
    EXPECT_EQ(source->ExtractRanges(nullptr, destination.Get()), E_POINTER);
    EXPECT_EQ(source->ExtractRanges(Dimensions({0, 1, 0, 1}).Get(), nullptr), E_POINTER);
    EXPECT_EQ(Describe(destination.Get()), L"null|null||");
}

}  // namespace
