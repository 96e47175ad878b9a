// The range object: four positions stored as given, null out-pointers, and
// the recognition of this module's ranges that the collections' fast path uses.

#include <climits>

#include "tests/range_test_support.h"

namespace {

using RangeObjectTest = ComTest;

using Getter = RangePairAccessors::Getter;
using Putter = RangePairAccessors::Putter;

// The accessors are kept as member pointers so one loop can run the same check on each of the four
// pairs. The name only labels failures.
struct Field {
    const char* name;
    Getter get;
    Putter put;
};

const Field kFields[] = {
    {"Start", &IDovraRange::get_Start, &IDovraRange::put_Start},
    {"Length", &IDovraRange::get_Length, &IDovraRange::put_Length},
    {"OriginStart", &IDovraRange::get_OriginStart, &IDovraRange::put_OriginStart},
    {"OriginLength", &IDovraRange::get_OriginLength, &IDovraRange::put_OriginLength},
};

LONG Read(IDovraRange* range, const Field& field)
{
    // The preset is a value no test here stores, so a getter that answers S_OK without writing its
    // out-pointer fails the comparison instead of passing as 0.
    LONG value = -12345;
    EXPECT_EQ((range->*field.get)(&value), S_OK);
    return value;
}

TEST_F(RangeObjectTest, NewRangeIsAllZeroWithAnEmptyBag)
{
    ComPtr<IDovraRange> range = NewRange();
    for (const Field& field : kFields) EXPECT_EQ(Read(range.Get(), field), 0) << field.name;
    LONG props = -1;
    EXPECT_EQ(range->get_PropCount(&props), S_OK);
    EXPECT_EQ(props, 0);
}

TEST_F(RangeObjectTest, EveryFieldStoresAnyValueAndOnlyItself)
{
    // Both ends of the LONG range and negative lengths must come back unchanged: the putters
    // neither clamp nor reject.
    const LONG values[] = {INT_MIN, INT_MIN + 1, -5, -1, 0, 1, 7, INT_MAX - 1, INT_MAX};
    for (const Field& field : kFields) {
        SCOPED_TRACE(field.name);
        // A new range for each field keeps the other three at 0. With a shared one, the previous
        // field would still hold INT_MAX, the last value written.
        ComPtr<IDovraRange> range = NewRange();
        for (LONG value : values) {
            EXPECT_EQ((range.Get()->*field.put)(value), S_OK);
            EXPECT_EQ(Read(range.Get(), field), value);
            for (const Field& other : kFields) {
                // Both loops walk kFields by reference, so comparing addresses tells whether they
                // stand on the same entry.
                if (&other != &field) {
                    EXPECT_EQ(Read(range.Get(), other), 0) << other.name;
                }
            }
        }
    }
}

TEST_F(RangeObjectTest, NullOutPointerIsRefused)
{
    ComPtr<IDovraRange> range = NewRange();
    for (const Field& field : kFields) EXPECT_EQ((range.Get()->*field.get)(nullptr), E_POINTER) << field.name;
}

TEST_F(RangeObjectTest, OnlyPlainRangesOfThisModuleTakeTheFastPath)
{
    ComPtr<IDovraRange> plain = NewRange();
    EXPECT_EQ(CDovraRange::FromInterface(plain.Get()), static_cast<CDovraRange*>(plain.Get()));

    ComPtr<IDovraRanges5> ranges = NewRanges();
    ComPtr<IDovraRange> added;
    ASSERT_EQ(ranges->AddRange(-1, added.Receive()), S_OK);
    EXPECT_NE(CDovraRange::FromInterface(added.Get()), nullptr);

    // A host's object, and a range inside an aggregate (whose IUnknown is the
    // outer object's), are reached only through their accessors.
    ComPtr<HostRange> host = HostRange::New();
    EXPECT_EQ(CDovraRange::FromInterface(host.Get()), nullptr);
    ComPtr<HostRange> outer = HostRange::New();
    ComPtr<IUnknown> inner;
    // COM lets an object be created inside an outer one only when IUnknown is asked for. That
    // pointer is the inner object's own, and the range's other interfaces are reached through it.
    ASSERT_EQ(CreateComInstance<CDovraRange>(outer.Get(), IID_IUnknown, inner.ReceiveVoid()), S_OK);
    ComPtr<IDovraRange> aggregated;
    ASSERT_EQ(inner->QueryInterface(IID_IDovraRange, aggregated.ReceiveVoid()), S_OK);
    EXPECT_EQ(CDovraRange::FromInterface(aggregated.Get()), nullptr);

    EXPECT_EQ(CDovraRange::FromInterface(nullptr), nullptr);
}

TEST_F(RangeObjectTest, AggregatedRangeInACollectionStillMoves)
{
    ComPtr<HostRange> outer = HostRange::New();
    ComPtr<IUnknown> inner;
    ASSERT_EQ(CreateComInstance<CDovraRange>(outer.Get(), IID_IUnknown, inner.ReceiveVoid()), S_OK);
    ComPtr<IDovraRange> range;  // its references are the outer object's
    ASSERT_EQ(inner->QueryInterface(IID_IDovraRange, range.ReceiveVoid()), S_OK);
    SetSpans(range.Get(), {4, 3}, {0, 0});
    {
        // The collection lives in this inner block so that its reference to the range is gone
        // before the outer object's count is read below.
        ComPtr<IDovraRanges5> ranges = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
        ASSERT_EQ(ranges->put_item(0, range.Get()), S_OK);
        ASSERT_EQ(ranges->InsertString(0, B(L"So ").Get()), S_OK);
        // Inserting the three characters of "So " at 0 moves the start from 4 to 7 and leaves the
        // length at 3.
        EXPECT_EQ(TextSpan(range.Get()), (Span{7, 3}));
    }
    range.Reset();
    // With the collection and range gone, the one reference left is the local outer pointer. A
    // higher count would mean that putting, moving or releasing the aggregated range leaked a
    // reference.
    EXPECT_EQ(outer->Refs(), 1u);
}

}  // namespace
