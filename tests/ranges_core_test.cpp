// The collection core: the range array and its references, the two texts with
// unset against empty, Clear, RemoveOnPutText, and the two creation members.

#include "tests/range_test_support.h"

namespace {

using RangesCoreTest = RangesTest;

TEST_F(RangesCoreTest, NewCollectionState)
{
    EXPECT_EQ(Count(), 0);
    LONG value = -1;
    EXPECT_EQ(ranges->get_PropCount(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Text(), L"<null>");
    EXPECT_EQ(OriginText(), L"<null>");
    // The flag is set from the start, so a put_Text that changes the text drops the ranges until
    // the host sets the flag to 0.
    EXPECT_EQ(ranges->get_RemoveOnPutText(&value), S_OK);
    EXPECT_EQ(value, 1);
}

TEST_F(RangesCoreTest, AddRangePlacesTheNewRange)
{
    ComPtr<IDovraRange> first = Add({1, 0});
    ComPtr<IDovraRange> last;
    ASSERT_EQ(ranges->AddRange(Count(), last.Receive()), S_OK);  // Count appends
    ComPtr<IDovraRange> front;
    ASSERT_EQ(ranges->AddRange(0, front.Receive()), S_OK);
    ComPtr<IDovraRange> middle;
    // The array grows from [first] to [first, last], [front, first, last] and [front, middle,
    // first, last]: an insertion pushes the entry at its index, and those after it, up by one.
    ASSERT_EQ(ranges->AddRange(1, middle.Receive()), S_OK);

    ASSERT_EQ(Count(), 4);
    EXPECT_EQ(Item(0).Get(), front.Get());
    EXPECT_EQ(Item(1).Get(), middle.Get());
    EXPECT_EQ(Item(2).Get(), first.Get());
    EXPECT_EQ(Item(3).Get(), last.Get());
    EXPECT_EQ(TextSpan(middle.Get()), (Span{0, 0}));
    // The four ranges and the collection itself each hold one lock on the server module.
    EXPECT_EQ(ServerModule::Instance().LockCount(), 5);
}

TEST_F(RangesCoreTest, BadArgumentsChangeNothing)
{
    Add({0, 0});
    const LONG locks = ServerModule::Instance().LockCount();
    // This pointer is never dereferenced; a non-null start value makes the null stored by a
    // failing call visible, so it is set again before further checks.
    IDovraRange* out = reinterpret_cast<IDovraRange*>(1);

    // The test uses -2 because AddRange takes -1 as a request to append. With one range in the
    // array, 0 and 1 are valid too, and 2 is the first index refused past the end.
    EXPECT_EQ(ranges->AddRange(-2, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<IDovraRange*>(1);
    EXPECT_EQ(ranges->AddRange(2, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ranges->AddRange(0, nullptr), E_POINTER);
    EXPECT_EQ(ServerModule::Instance().LockCount(), locks) << "nothing created";

    out = reinterpret_cast<IDovraRange*>(1);
    EXPECT_EQ(ranges->get_item(1, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(ranges->get_item(-1, &out), E_INVALIDARG);
    EXPECT_EQ(ranges->get_item(0, nullptr), E_POINTER);

    ComPtr<IDovraRange> other = NewRange();
    // put_item at Count appends, so 2 is its first refused index here, while get_item and
    // RemoveRange already refuse 1.
    EXPECT_EQ(ranges->put_item(2, other.Get()), E_INVALIDARG);
    EXPECT_EQ(ranges->put_item(-1, other.Get()), E_INVALIDARG);
    EXPECT_EQ(ranges->put_item(0, nullptr), E_POINTER);
    EXPECT_EQ(ranges->put_item(5, nullptr), E_POINTER) << "the null range is checked first";

    EXPECT_EQ(ranges->RemoveRange(1), E_INVALIDARG);
    EXPECT_EQ(ranges->RemoveRange(-1), E_INVALIDARG);
    EXPECT_EQ(ranges->get_Count(nullptr), E_POINTER);
    EXPECT_EQ(ranges->get_RemoveOnPutText(nullptr), E_POINTER);
    EXPECT_EQ(ranges->get_Text(nullptr), E_POINTER);
    EXPECT_EQ(ranges->get_OriginText(nullptr), E_POINTER);
    EXPECT_EQ(ranges->put_Text(nullptr), E_POINTER);
    EXPECT_EQ(ranges->put_OriginText(nullptr), E_POINTER);
    EXPECT_EQ(ranges->CreateRanges(nullptr), E_POINTER);
    EXPECT_EQ(ranges->CreateRange(nullptr), E_POINTER);

    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Text(), L"<null>");
    EXPECT_EQ(ServerModule::Instance().LockCount(), locks + 1);  // only `other`
}

TEST_F(RangesCoreTest, TheArrayHoldsOneReferencePerEntry)
{
    auto released = std::make_shared<std::vector<std::string>>();
    // The ranges share one log and add their names on a Release that is not the last one too: the
    // test still holds a, b, c and d when it reads the log.
    auto host = [&](const char* name) {
        ComPtr<HostRange> range = HostRange::New();
        range->name = name;
        range->releases = released;
        return range;
    };
    ComPtr<HostRange> a = host("a"), b = host("b"), c = host("c"), d = host("d");

    Append(a.Get());
    Append(b.Get());
    Append(a.Get());  // the same range twice: two entries, two references
    // One reference is the test's own, the other two belong to the entries.
    EXPECT_EQ(a->Refs(), 3u);
    EXPECT_EQ(Item(2).Get(), a.Get());

    ASSERT_EQ(ranges->put_item(1, c.Get()), S_OK);  // replaces b
    EXPECT_EQ(b->Refs(), 1u);
    EXPECT_EQ(c->Refs(), 2u);
    // The new reference has to be taken before the old one is released, or a range held by nothing
    // but this entry would be destroyed in the middle of the call.
    ASSERT_EQ(ranges->put_item(1, c.Get()), S_OK);  // over itself: kept alive
    EXPECT_EQ(c->Refs(), 2u);

    ASSERT_EQ(ranges->RemoveRange(0), S_OK);
    EXPECT_EQ(a->Refs(), 2u);
    EXPECT_EQ(Item(0).Get(), c.Get());

    Append(d.Get());  // entries now c, a, d
    // Drops the names logged by the earlier replacement, removal and temporary references, so that
    // the log shows the emptying alone.
    released->clear();
    ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
    EXPECT_EQ(*released, (std::vector<std::string>{"d", "a", "c"})) << "last entry first";
    EXPECT_EQ(Count(), 0);

    // A detached server range lives on in the host's hands.
    ComPtr<IDovraRange> kept = Add({3, 4});
    ASSERT_EQ(ranges->RemoveRange(0), S_OK);
    EXPECT_EQ(TextSpan(kept.Get()), (Span{3, 4}));

    // Destroying the collection releases the entries, last first.
    Append(a.Get());
    Append(b.Get());
    released->clear();
    ranges.Reset();
    EXPECT_EQ(*released, (std::vector<std::string>{"b", "a"}));
}

TEST_F(RangesCoreTest, ChangesThroughAnyReferenceAreSeenByAll)
{
    ComPtr<IDovraRange> added = Add({0, 0});
    // Item(0) hands out the stored object and not a copy, so the new start shows through the
    // pointer AddRange gave earlier.
    ASSERT_EQ(Item(0)->put_Start(6), S_OK);
    EXPECT_EQ(TextSpan(added.Get()), (Span{6, 0}));
}

TEST_F(RangesCoreTest, UnsetTextDiffersFromEmptyAndKeepsEveryUnit)
{
    // Going from unset to empty counts as a change and gives S_OK; S_FALSE is the answer when the
    // text equals the one held.
    EXPECT_EQ(ranges->put_Text(B(L"").Get()), S_OK);
    EXPECT_EQ(Text(), L"");
    EXPECT_EQ(ranges->put_Text(B(L"").Get()), S_FALSE);
    EXPECT_EQ(ranges->put_OriginText(B(L"").Get()), S_OK);
    EXPECT_EQ(ranges->put_OriginText(B(L"").Get()), S_FALSE);

    // The length is passed because a string built from the literal alone would stop at the zero
    // and hold just 'a'.
    const std::wstring withZero(L"a\0b", 3);
    EXPECT_EQ(ranges->put_Text(B(withZero).Get()), S_OK);
    EXPECT_EQ(Text(), withZero);
    EXPECT_EQ(ranges->put_Text(B(L"a").Get()), S_OK) << "a prefix up to the zero is another text";
    EXPECT_EQ(ranges->put_OriginText(B(withZero).Get()), S_OK);
    EXPECT_EQ(OriginText(), withZero);
}

TEST_F(RangesCoreTest, PuttingTextRemovesRangesOnlyWhenItChangesAndTheFlagIsSet)
{
    ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
    Add({4, 3});
    Add({8, 3});

    EXPECT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_FALSE);
    EXPECT_EQ(Count(), 2) << "the same text keeps the ranges";
    EXPECT_EQ(ranges->put_OriginText(B(L"Die Katze").Get()), S_OK);
    EXPECT_EQ(Count(), 2) << "OriginText never touches the ranges";

    ASSERT_EQ(ranges->put_RemoveOnPutText(0), S_OK);
    EXPECT_EQ(ranges->put_Text(B(L"Hi").Get()), S_OK);
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{4, 3}, {8, 3}})) << "kept as they were, past the end";

    // The flag is kept as given and read back as -7, not turned into 1.
    ASSERT_EQ(ranges->put_RemoveOnPutText(-7), S_OK);  // any non-zero value
    LONG flag = 0;
    EXPECT_EQ(ranges->get_RemoveOnPutText(&flag), S_OK);
    EXPECT_EQ(flag, -7);
    // The text has to differ from the 'Hi' held now: an equal one would give S_FALSE and keep the
    // ranges even with the flag set.
    EXPECT_EQ(ranges->put_Text(B(L"Ho").Get()), S_OK);
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Text(), L"Ho");
}

TEST_F(RangesCoreTest, ClearEmptiesBagRangesAndTexts)
{
    ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
    ASSERT_EQ(ranges->put_Property(B(L"k").Get(), VI4(1).Get()), S_OK);
    Add({0, 3});
    // A new collection has 1 here, so the 0 read at the end shows that Clear leaves the flag alone
    // and does not restore the default.
    ASSERT_EQ(ranges->put_RemoveOnPutText(0), S_OK);

    EXPECT_EQ(ranges->Clear(), S_OK);
    EXPECT_EQ(Count(), 0);
    LONG value = -1;
    EXPECT_EQ(ranges->get_PropCount(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(Text(), L"") << "empty, not unset";
    EXPECT_EQ(OriginText(), L"");
    EXPECT_EQ(ranges->get_RemoveOnPutText(&value), S_OK);
    EXPECT_EQ(value, 0);
}

TEST_F(RangesCoreTest, CreatedObjectsAreNewAndSeparate)
{
    ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
    Add({1, 1});

    ComPtr<IDovraRanges> other;
    // The new collection takes over neither the range nor the text: its text is null, as in a
    // fresh collection, although this one holds 'abc'.
    ASSERT_EQ(ranges->CreateRanges(other.Receive()), S_OK);
    LONG count = -1;
    EXPECT_EQ(other->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
    Bstr text;
    EXPECT_EQ(other->get_Text(text.Receive()), S_OK);
    EXPECT_TRUE(text.IsNull());

    ComPtr<IDovraRange> range;
    ASSERT_EQ(ranges->CreateRange(range.Receive()), S_OK);
    EXPECT_EQ(TextSpan(range.Get()), (Span{0, 0}));
    EXPECT_EQ(OriginSpan(range.Get()), (Span{0, 0}));
    // CreateRange hands the range to the caller without entering it in the array, unlike AddRange,
    // so the count stays at 1.
    EXPECT_EQ(Count(), 1);
}

}  // namespace
