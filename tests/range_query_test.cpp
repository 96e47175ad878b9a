// The range query: RangesAt, RangesIn and RangesWith over collections of this
// server (own ranges and host ranges in them) and over a host's own collection,
// and the array every result comes in.

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "range/DovraRangeQuery.h"
#include "tests/range_test_support.h"
#include "tests/support/HostRanges.h"

namespace {

ComPtr<IDovraRangeQuery> NewQuery()
{
    ComPtr<IDovraRangeQuery> query;
    // The ASSERT macros return without a value, so a helper that returns something has to use
    // EXPECT and hand back a null pointer on failure.
    EXPECT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, query.ReceiveVoid()), S_OK);
    return query;
}

// The returned variant only points at target and does not own it, so target must stay in place and
// alive for as long as the reference is used.
Variant ByRef(VARIANT& target)
{
    Variant v;
    V_VT(&v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&v) = &target;
    return v;
}

// The ranges a result holds, checked for the shape every host iterates: a
// vector of VARIANTs with lower bound 0, each a VT_DISPATCH range.
std::vector<IDispatch*> Elements(const VARIANT& result)
{
    // The pointers handed back carry no reference of their own. They are good only while the
    // result, or some other owner, still holds the ranges.
    std::vector<IDispatch*> elements;
    EXPECT_EQ(V_VT(&result), VT_ARRAY | VT_VARIANT);
    // Without an array in the variant, V_ARRAY would read some other member of the union as a
    // pointer, so the helper stops here after recording the failure.
    if (V_VT(&result) != (VT_ARRAY | VT_VARIANT)) return elements;
    SAFEARRAY* array = V_ARRAY(&result);
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    // If a bound can't be read, the presets make the lower bound check fail and keep the loop from
    // running. A proper empty array has upper bound -1, which also gives no pass.
    LONG lower = -1, upper = -2;
    EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    for (LONG i = 0; i <= upper; ++i) {
        Variant element;
        EXPECT_EQ(SafeArrayGetElement(array, &i, &element), S_OK);
        EXPECT_EQ(element.Type(), VT_DISPATCH);
        if (element.Type() == VT_DISPATCH) elements.push_back(V_DISPATCH(&element));
    }
    return elements;
}

// The collection's ranges (by index) that a result holds; -1 for any other object.
std::vector<LONG> IndicesIn(IDovraRanges* ranges, const VARIANT& result)
{
    std::vector<LONG> indices;
    LONG count = 0;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    for (IDispatch* element : Elements(result)) {
        LONG found = -1;
        // The search stops at the first match, so an object held at several indices is reported by
        // its lowest one.
        for (LONG i = 0; i < count && found < 0; ++i) {
            ComPtr<IDovraRange> range;
            EXPECT_EQ(ranges->get_item(i, range.Receive()), S_OK);
            // Ranges are matched by pointer and not by position. Two ranges with equal spans stay
            // distinct, and a copy of a range in the result would show up as -1.
            if (static_cast<IDispatch*>(range.Get()) == element) found = i;
        }
        indices.push_back(found);
    }
    return indices;
}

class RangeQueryTest : public RangesTest {
protected:
    void TearDown() override
    {
        // Members are destroyed only after TearDown has returned. The query must be let go here,
        // or it would still be alive when the base class goes on to check the lock count.
        query.Reset();
        RangesTest::TearDown();
    }

    ComPtr<IDovraRangeQuery> query = NewQuery();
};

// --- Positions and stretches ------------------------------------------------------------

// Ranges that start before, at and after the places asked about, empty ones,
// one of negative length, and ones whose end lies beyond INT_MAX or whose
// start is negative.
const Span kSpans[] = {
    {5, 5},                // 0: ends at 10
    {5, 6},                // 1: covers 10
    {10, 3},               // 2: starts at 10
    {10, 0},               // 3: empty at 10
    {11, 2},               // 4: after 10
    {13, 0},               // 5: empty at 13
    {INT_MAX - 1, INT_MAX}, // 6: its end wraps in 32 bits
    {-5, 3},               // 7: -5 to -3
    {7, -2},               // 8: negative length
};
// Far from every place a row asks about.
const Span kDecoy = {-1000000, 1};

// Selects the method a row calls: At goes to RangesAt, In to RangesIn.
enum class Member { At, In };

// The length is passed on only for In rows. The found list holds indices into kSpans in ascending
// order, because results come in collection order.
struct PositionRow {
    const char* label;
    Member member;
    LONG pos, length;
    std::vector<LONG> found;
};

// The rows fix how edges count. A position belongs to a range from its start up to but not
// including its end, so 10 is outside {5, 5} but inside {5, 6}, while an empty range is found
// exactly at its start. An empty stretch also takes ranges that merely end there, so {5, 5} is
// found at 10. A stretch with a length leaves those out, yet still takes an empty range at its own
// end: {13, 0} for 11 to 13. The range {7, -2} is found from 0 to 10, since 7 is below 10 and 5 is
// above 0.
const PositionRow kPositionRows[] = {
    {"before everything", Member::At, 4, 0, {}},
    {"at a start", Member::At, 5, 0, {0, 1}},
    {"at an end, a start and an empty range", Member::At, 10, 0, {1, 2, 3}},
    {"inside two", Member::At, 11, 0, {2, 4}},
    {"only the empty range at its end", Member::At, 13, 0, {5}},
    {"negative length covers nothing", Member::At, 7, 0, {0, 1}},
    {"INT_MAX, no wrap", Member::At, INT_MAX, 0, {6}},
    {"negative position", Member::At, -4, 0, {7}},
    {"INT_MIN", Member::At, INT_MIN, 0, {}},
    {"empty stretch, edges count", Member::In, 10, 0, {0, 1, 2, 3}},
    {"empty stretch at 13", Member::In, 13, 0, {2, 4, 5}},
    {"one unit", Member::In, 10, 1, {1, 2, 3}},
    {"empty range at the stretch's end", Member::In, 11, 2, {2, 4, 5}},
    {"from 0, negative length by both comparisons", Member::In, 0, 10, {0, 1, 3, 8}},
    {"empty stretch at INT_MAX", Member::In, INT_MAX, 0, {6}},
    {"stretch past INT_MAX, no wrap", Member::In, INT_MAX, INT_MAX, {6}},
    {"from INT_MIN", Member::In, INT_MIN, INT_MAX, {7}},
    {"ends where a range starts", Member::In, -100, 95, {}},
    {"beyond everything small", Member::In, 14, 100, {}},
};

// The same rows on every way a collection can be read, with the spans in
// either pair: the own ranges' fast path and the accessors give one answer.
class PositionQueryTest : public RangeQueryTest {
protected:
    // Ranges go in one by one in the order of kSpans, so an index in the collection is also the
    // index in kSpans that the rows name.
    void Fill(IDovraRanges5* target, bool hostRanges, bool inOrigin)
    {
        LONG index = 0;
        for (const Span& span : kSpans) {
            // The pair that is not asked about gets the decoy in every range. A query that reads
            // the wrong pair then sees the same span nine times and can't give the answers the
            // rows expect.
            const Span text = inOrigin ? kDecoy : span;
            const Span origin = inOrigin ? span : kDecoy;
            if (hostRanges) {
                ComPtr<HostRange> range = HostRange::New(text.start, text.length, origin.start, origin.length);
                // Putting at an index equal to the current count appends. The collection keeps the
                // host range alive after the local pointer goes out of scope.
                ASSERT_EQ(target->put_item(index, range.Get()), S_OK);
            } else {
                ComPtr<IDovraRange> range;
                ASSERT_EQ(target->AddRange(-1, range.Receive()), S_OK);
                SetSpans(range.Get(), text, origin);
            }
            ++index;
        }
    }

    HRESULT Ask(IDovraRanges* target, const PositionRow& row, bool origin, VARIANT* result)
    {
        const VARIANT_BOOL pair = origin ? VARIANT_TRUE : VARIANT_FALSE;
        return row.member == Member::At ? query->RangesAt(target, row.pos, pair, result)
                                        : query->RangesIn(target, row.pos, row.length, pair, result);
    }
};

TEST_F(PositionQueryTest, RowsOnEveryKindOfCollectionAndBothPairs)
{
    const char* const kinds[] = {"ranges of this server", "host ranges", "a host's collection"};
    for (int kind = 0; kind < 3; ++kind) {
        for (bool origin : {false, true}) {
            SCOPED_TRACE(std::string(kinds[kind]) + (origin ? ", origin pair" : ", text pair"));
            ComPtr<IDovraRanges5> collection = NewRanges();
            // Only kind 1 stores host ranges. Kind 2 fills the collection with this server's
            // ranges and then puts a host's collection in front of it, so the walk itself goes
            // through the host's methods.
            Fill(collection.Get(), kind == 1, origin);
            HostRanges host(collection.Get());
            IDovraRanges* target = kind == 2 ? static_cast<IDovraRanges*>(&host) : collection.Get();
            for (const PositionRow& row : kPositionRows) {
                SCOPED_TRACE(row.label);
                Variant result;
                ASSERT_EQ(Ask(target, row, origin, &result), S_OK);
                // The indices are looked up in the inner collection for each kind, since the
                // host's collection passes on the same range objects.
                EXPECT_EQ(IndicesIn(collection.Get(), result.Get()), row.found);
            }
            // The host object lives on the stack, so a reference the query kept past its call
            // would be left dangling.
            EXPECT_EQ(host.References(), 0u);
        }
    }
}

TEST_F(RangeQueryTest, ResultsAreTheRangesThemselvesInArrayOrder)
{
    // The range that starts later in the text is added first. Position 22 lies in both {20, 5} and
    // {0, 30}, so the two possible orders can be told apart.
    ComPtr<IDovraRange> later = Add({20, 5});
    ComPtr<IDovraRange> earlier = Add({0, 30});
    Variant result;
    ASSERT_EQ(query->RangesAt(ranges.Get(), 22, VARIANT_FALSE, &result), S_OK);
    std::vector<IDispatch*> found = Elements(result.Get());
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], static_cast<IDispatch*>(later.Get())) << "array order, not position order";
    EXPECT_EQ(found[1], static_cast<IDispatch*>(earlier.Get()));
    // The result holds its own references: the ranges outlive the collection.
    later.Reset();
    earlier.Reset();
    ranges.Reset();
    // By now only the result keeps this range alive. Reading its span through a new reference
    // shows that the object is still usable.
    ComPtr<IDovraRange> kept = QueryRequired<IDovraRange>(found[0]);
    EXPECT_EQ(TextSpan(kept.Get()), (Span{20, 5}));
}

TEST_F(RangeQueryTest, NoMatchGivesAnEmptyArray)
{
    Add({0, 1});
    ComPtr<IDovraRanges5> empty = NewRanges();
    // There are two ways to find nothing: a range that lies outside the stretch, and a collection
    // with no ranges in it. Both must give a real array with no elements, not an empty variant.
    for (IDovraRanges5* target : {ranges.Get(), empty.Get()}) {
        Variant in, with;
        ASSERT_EQ(query->RangesIn(target, 50, 5, VARIANT_FALSE, &in), S_OK);
        EXPECT_TRUE(Elements(in.Get()).empty());
        ASSERT_EQ(query->RangesWith(target, VStr(L"none").Get(), VMissing().Get(), &with), S_OK);
        EXPECT_TRUE(Elements(with.Get()).empty());
    }
}

// --- Refusals and failures ------------------------------------------------------------

TEST_F(RangeQueryTest, BadArgumentsAreRefusedWithNothingReturned)
{
    Add({0, 5});
    struct Row {
        const char* label;
        std::function<HRESULT(VARIANT*)> call;
        HRESULT hr;
    };
    // The lambdas in the rows capture this pointer and the missing variant by reference, so both
    // are declared before the rows and outlive them.
    IDovraRanges* target = ranges.Get();
    const Variant missing = VMissing();
    const std::vector<Row> rows = {
        {"RangesAt, no collection",
         [&](VARIANT* r) { return query->RangesAt(nullptr, 0, VARIANT_FALSE, r); }, E_POINTER},
        {"RangesIn, no collection",
         [&](VARIANT* r) { return query->RangesIn(nullptr, 0, 1, VARIANT_FALSE, r); }, E_POINTER},
        {"RangesWith, no collection",
         [&](VARIANT* r) { return query->RangesWith(nullptr, missing.Get(), missing.Get(), r); }, E_POINTER},
        {"negative length",
         [&](VARIANT* r) { return query->RangesIn(target, 0, -1, VARIANT_FALSE, r); }, E_INVALIDARG},
        {"INT_MIN length",
         [&](VARIANT* r) { return query->RangesIn(target, 0, INT_MIN, VARIANT_TRUE, r); }, E_INVALIDARG},
        {"VT_I4 name",
         [&](VARIANT* r) { return query->RangesWith(target, VI4(1).Get(), missing.Get(), r); }, E_INVALIDARG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Starting from a VT_I4 value shows that a refused call resets the result itself. A
        // variant that began empty would pass even if the call never touched it.
        Variant result = VI4(77);
        EXPECT_EQ(row.call(&result), row.hr);
        EXPECT_EQ(result.Type(), VT_EMPTY);
    }
    // A null result pointer can't go into the table, where each call is given a real variant, so
    // the three methods are checked here with otherwise good arguments.
    EXPECT_EQ(query->RangesAt(target, 0, VARIANT_FALSE, nullptr), E_POINTER);
    EXPECT_EQ(query->RangesIn(target, 0, 0, VARIANT_FALSE, nullptr), E_POINTER);
    EXPECT_EQ(query->RangesWith(target, VMissing().Get(), VMissing().Get(), nullptr), E_POINTER);
}

TEST_F(RangeQueryTest, AHostCollectionsFailuresAreReturnedAsTheyAre)
{
    Add({0, 5});
    Add({1, 5});
    Add({2, 5});
    struct Row {
        const char* label;
        const char* member;
        HRESULT answer;
        int callsFirst;
    };
    const Row rows[] = {
        {"Count fails", "get_Count", E_ACCESSDENIED, 0},
        {"the third item fails", "get_item", E_UNEXPECTED, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HostRanges host(ranges.Get());
        // The last argument is how many calls succeed before the set answer is given. With 2,
        // items 0 and 1 are delivered and the third read fails.
        host.FailOn(row.member, row.answer, row.callsFirst);
        Variant result = VI4(1);
        EXPECT_EQ(query->RangesAt(&host, 3, VARIANT_FALSE, &result), row.answer);
        // In the second row two ranges that cover position 3 have already been read when the
        // failure comes. They must not be returned as a partial result.
        EXPECT_EQ(result.Type(), VT_EMPTY);
        EXPECT_EQ(host.References(), 0u);
    }
    // An item that answers success without a range gives nothing to choose.
    HostRanges host(ranges.Get());
    // After one good call, get_item answers S_OK but delivers no range. All three ranges cover
    // position 3, yet only index 0 can be found, and the walk must cope with the null items.
    host.FailOn("get_item", S_OK, 1);
    Variant result;
    ASSERT_EQ(query->RangesAt(&host, 3, VARIANT_FALSE, &result), S_OK);
    EXPECT_EQ(IndicesIn(ranges.Get(), result.Get()), (std::vector<LONG>{0}));
}

TEST_F(RangeQueryTest, RangesWhoseAccessorsFailAreSkipped)
{
    Add({0, 10}, {0, 10});
    // The failing host ranges land at indices 1, 2 and 3 in this order, behind the healthy range
    // at 0.
    for (HostRange::Accessor failing : {HostRange::GetStart, HostRange::GetLength, HostRange::GetOriginLength}) {
        ComPtr<HostRange> range = HostRange::New(0, 10, 0, 10);
        range->fails[failing] = true;
        Append(range.Get());
    }
    HostRanges host(ranges.Get());
    for (IDovraRanges* target : {static_cast<IDovraRanges*>(ranges.Get()), static_cast<IDovraRanges*>(&host)}) {
        Variant at, in;
        ASSERT_EQ(query->RangesAt(target, 5, VARIANT_FALSE, &at), S_OK);
        // Only the accessors of the requested pair matter. The text pair loses indices 1 and 2,
        // whose Start or Length fails, but keeps 3. The origin pair below loses only 3, whose
        // OriginLength fails.
        EXPECT_EQ(IndicesIn(ranges.Get(), at.Get()), (std::vector<LONG>{0, 3}));
        ASSERT_EQ(query->RangesIn(target, 5, 1, VARIANT_TRUE, &in), S_OK);
        EXPECT_EQ(IndicesIn(ranges.Get(), in.Get()), (std::vector<LONG>{0, 1, 2}));
    }
}

TEST_F(RangeQueryTest, AHostRangeThatChangesTheCollectionMidWalk)
{
    Add({0, 10});
    ComPtr<HostRange> held = HostRange::New(0, 10);
    // A plain pointer is kept because a counted one would hold the range alive and hide whether
    // the query takes a reference of its own.
    HostRange* caller = held.Get();
    Append(caller);
    held.Reset();  // the collection holds the only reference
    Add({0, 10});
    Add({0, 10});
    // Read at index 1: removes the ranges at 0 and 1, itself included. The
    // walk goes on by index, and the two left, now at 0 and 1, are behind it.
    caller->onGetStart = [&] {
        ASSERT_EQ(ranges->RemoveRange(0), S_OK);
        // The first removal shifts the calling range down to index 0, so the second call with the
        // same index removes the range whose get_Start is still running.
        ASSERT_EQ(ranges->RemoveRange(0), S_OK);
    };
    Variant result;
    ASSERT_EQ(query->RangesAt(ranges.Get(), 5, VARIANT_FALSE, &result), S_OK);
    std::vector<IDispatch*> found = Elements(result.Get());
    // The range at 0 was chosen before the removals and the caller is chosen after them. The next
    // index is 2, equal to the new count, so the walk ends with two results.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1], static_cast<IDispatch*>(caller)) << "kept alive through its own call";
    EXPECT_EQ(caller->Refs(), 1u) << "only the result holds it now";
    // Reading Start again does not repeat the removals, because the host range clears its callback
    // before running it. The count of 2 below depends on that.
    EXPECT_EQ(TextSpan(caller), (Span{0, 10}));
    EXPECT_EQ(Count(), 2);
}

// Each query is one read under the collection's lock: an edit on another
// thread moves every range or none of them as far as a query can see.
TEST_F(RangeQueryTest, QueriesSeeWholeEditsOnly)
{
    ASSERT_EQ(ranges->put_Text(B(L"0123456789").Get()), S_OK);
    for (int i = 0; i < 100; ++i) Add({0, 10});
    // Readers add to torn both for a failed query and for a partial answer. The editor keeps going
    // until readersLeft reaches 0, so edits overlap the queries for as long as any reader runs.
    std::atomic<int> readersLeft{3}, torn{0};
    std::thread editor([&] {
        const Bstr x = B(L"x");
        // The body runs before the test of readersLeft, so at least one insert and one removal
        // take place even if the readers finish before this thread starts.
        do {
            EXPECT_EQ(ranges->InsertString(0, x.Get()), S_OK);  // every range moves to 1
            EXPECT_EQ(ranges->RemoveString(0, 1), S_OK);        // and back to 0
        } while (readersLeft > 0);
    });
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                Variant result;
                if (query->RangesAt(ranges.Get(), 0, VARIANT_FALSE, &result) != S_OK) ++torn;
                const size_t found = Elements(result.Get()).size();
                // After the insertion all 100 ranges start at 1 and none covers position 0; after
                // the removal all of them do. Any number in between means the query saw an edit
                // half done.
                if (found != 0 && found != 100) ++torn;
            }
            --readersLeft;
        });
    }
    for (std::thread& reader : readers) reader.join();
    // The threads use locals of this test by reference, so each one has to be joined before the
    // function returns.
    editor.join();
    EXPECT_EQ(torn.load(), 0);
}

// --- By property ----------------------------------------------------------------------

// RangesWith gives exactly what EnumRanges gives for the same two arguments, on
// this server's collection and on a host's, and the same for arguments passed
// by reference, which EnumRanges would refuse or compare as references.
TEST_F(RangeQueryTest, RangesWithIsEnumRangesFilter)
{
    Variant array;
    V_VT(&array) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&array) = SafeArrayCreateVector(VT_BSTR, 0, 1);
    // The place in this list is the range's index in the collection. Index 3 holds the name with
    // an empty value and index 5 holds no property, which are different cases for a search by name
    // alone.
    const struct {
        const wchar_t* name;
        Variant value;
    } properties[] = {{L"k", VI4(5)}, {L"k", VI2(5)}, {L"k", VStr(L"abc")}, {L"k", Variant()},
                      {L"other", VI4(5)}, {nullptr, Variant()}, {L"k", VStr(L"ABC")}, {L"arr", array}};
    for (const auto& p : properties) {
        ComPtr<IDovraRange> range = Add({0, 1});
        if (p.name) {
            ASSERT_EQ(range->put_Property(B(p.name).Get(), p.value.Get()), S_OK);
        }
    }
    Append(HostRange::New().Get());  // its Property get fails: skipped under any name

    // The rows give no expected answer. It is worked out from EnumRanges for each row, so a change
    // to that filter changes what is demanded of RangesWith as well.
    const struct {
        const char* label;
        Variant name, value;
    } rows[] = {
        {"both missing", VMissing(), VMissing()},
        {"both empty", Variant(), Variant()},
        {"empty name", VStr(L""), VI4(5)},
        {"name only", VStr(L"k"), VMissing()},
        {"VT_EMPTY value", VStr(L"k"), Variant()},
        {"VT_I4 5", VStr(L"k"), VI4(5)},
        {"VT_I2 5", VStr(L"k"), VI2(5)},
        {"case-sensitive value", VStr(L"k"), VStr(L"ABC")},
        {"names are case-sensitive", VStr(L"K"), VMissing()},
        {"no such value", VStr(L"k"), VI4(6)},
        {"array held under the name", VStr(L"arr"), array},
        {"array, no range holds that type", VStr(L"k"), array},
        {"VT_I4 name", VI4(1), VMissing()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        ComPtr<IUnknown> enumerated;
        const HRESULT enumHr = ranges->get_EnumRanges(row.name.Get(), row.value.Get(), enumerated.Receive());
        std::vector<LONG> expected;
        // When EnumRanges hands out no enumerator there is nothing to walk, and the expected list
        // stays empty.
        if (enumerated) {
            ComPtr<IEnumVARIANT> items = QueryRequired<IEnumVARIANT>(enumerated.Get());
            Variant item;
            for (LONG i = 0; items->Next(1, &item, nullptr) == S_OK; ++i) {
                for (LONG k = 0; k < Count(); ++k)
                    if (static_cast<IDispatch*>(Item(k).Get()) == V_DISPATCH(&item)) expected.push_back(k);
                // Next writes over the variant without releasing what it holds. Without this, each
                // pass would leak a reference to a range.
                item.Clear();
            }
        }
        // EnumRanges may answer S_FALSE, but RangesWith must then answer S_OK. Failure codes are
        // expected unchanged.
        const HRESULT expectedHr = enumHr == S_FALSE ? S_OK : enumHr;

        // The rows are const and ByRef needs a variant it can point at, so the arguments are
        // copied first. The copies must outlive the references made from them.
        Variant name = row.name, value = row.value;
        Variant nameRef = ByRef(name.Get()), valueRef = ByRef(value.Get());
        HostRanges host(ranges.Get());
        const struct {
            const char* how;
            IDovraRanges* target;
            const Variant& name;
            const Variant& value;
        } ways[] = {
            {"this server's collection", ranges.Get(), row.name, row.value},
            {"a host's collection", &host, row.name, row.value},
            {"by reference", ranges.Get(), nameRef, valueRef},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way.how);
            Variant result;
            ASSERT_EQ(query->RangesWith(way.target, way.name.Get(), way.value.Get(), &result), expectedHr);
            if (SUCCEEDED(expectedHr)) {
                // The by-reference call is held to the list that the plain values gave, so a
                // reference has to be resolved before its type or value is compared.
                EXPECT_EQ(IndicesIn(ranges.Get(), result.Get()), expected);
            }
        }
        EXPECT_EQ(host.References(), 0u);
    }

    // A string passed by reference names the property as its value does.
    BSTR k = SysAllocString(L"k");
    Variant stringRef;
    // The variant points at the string variable and doesn't own the string, which is why the
    // string is freed by hand after its last use.
    V_VT(&stringRef) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&stringRef) = &k;
    Variant result;
    ASSERT_EQ(query->RangesWith(ranges.Get(), stringRef.Get(), VMissing().Get(), &result), S_OK);
    // These are the five ranges with a property named k, whatever its value. Indices 4 and 7 use
    // other names, 5 has none, and the host range at 8 can't be read.
    EXPECT_EQ(IndicesIn(ranges.Get(), result.Get()), (std::vector<LONG>{0, 1, 2, 3, 6}));
    SysFreeString(k);
}

}  // namespace
