// EnumRanges: choosing ranges by property name and value, the equality it
// compares values by, and the enumerator over the snapshot it hands out.

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

#include "range/DovraRanges.h"
#include "com/ComObject.h"
#include "tests/support/ComTest.h"
#include "testkit/HostRange.h"

namespace {

// Returns the -999 it started with when get_Start writes nothing, a value that no test here gives
// a range, so the comparison in the caller fails as well.
LONG StartOf(IDovraRange* range)
{
    LONG start = -999;
    EXPECT_EQ(range->get_Start(&start), S_OK);
    return start;
}

// The ranges an enumerator still has to give, one Next at a time.
std::vector<ComPtr<IDovraRange>> Drain(IEnumVARIANT* enumerator)
{
    std::vector<ComPtr<IDovraRange>> yielded;
    for (;;) {
        Variant item;
        // Seeded with a count that Next(1) can't produce, so the checks below pass only if Next
        // writes the count itself, at the end of the sequence too.
        ULONG fetched = 99;
        HRESULT hr = enumerator->Next(1, &item, &fetched);
        // Any result but S_OK ends the loop, so an enumerator that starts to fail is reported once
        // instead of being asked forever.
        if (hr != S_OK) {
            EXPECT_EQ(hr, S_FALSE);
            EXPECT_EQ(fetched, 0u);
            return yielded;
        }
        EXPECT_EQ(fetched, 1u);
        EXPECT_EQ(item.Type(), VT_DISPATCH);
        yielded.push_back(QueryRequired<IDovraRange>(V_DISPATCH(&item)));
    }
}

// Reads from the enumerator's present position and leaves it at the end, so a test that wants the
// ranges again must call Reset first.
std::vector<LONG> Starts(IEnumVARIANT* enumerator)
{
    std::vector<LONG> starts;
    for (const ComPtr<IDovraRange>& range : Drain(enumerator)) starts.push_back(StartOf(range.Get()));
    return starts;
}

// Null passes through as an empty pointer, because get_EnumRanges hands out null when nothing
// qualifies and that isn't a failed query.
ComPtr<IEnumVARIANT> AsEnum(IUnknown* unknown)
{
    return unknown ? QueryRequired<IEnumVARIANT>(unknown) : ComPtr<IEnumVARIANT>();
}

// Tags the variant first and lets fill write only the payload. What fill stores belongs to the
// variant from then on, so a pointer needs its own AddRef and a string its own allocation.
template <class Fill>
Variant Of(VARTYPE type, Fill fill)
{
    Variant v;
    V_VT(&v) = type;
    fill(v.Get());
    return v;
}

// The variant only borrows target: clearing a VT_BYREF variant frees nothing behind the pointer,
// so the caller must keep target alive and free it.
Variant ByRef(VARTYPE type, void* target)
{
    Variant v;
    V_VT(&v) = VT_BYREF | type;
    V_BYREF(&v) = target;
    return v;
}

// Makes the calling test fail (instead of hanging) when the collection's lock
// was left held: another thread must get through a locked member.
void ExpectLockFree(IDovraRanges5* ranges)
{
    // Shared with the thread because that thread is detached: after a timeout this function
    // returns while the thread may still be blocked, and it must find the promise alive when it
    // goes on.
    auto done = std::make_shared<std::promise<HRESULT>>();
    std::future<HRESULT> result = done->get_future();
    // Taken before the thread starts, so the collection can't go away between this call and the
    // thread's first use of it.
    ranges->AddRef();
    // The reference goes before the answer: once the test has its answer, it
    // may end and count the objects still alive.
    std::thread([ranges, done] {
        LONG count;
        const HRESULT hr = ranges->get_Count(&count);
        ranges->Release();
        done->set_value(hr);
    }).detach();
    // The timed wait must come first. On a held lock, result.get() would block without limit, and
    // the fatal assertion returns before reaching it.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "lock still held";
    EXPECT_EQ(result.get(), S_OK);
}

class EnumRangesTest : public ComTest {
protected:
    void SetUp() override { ranges = NewRanges(); }
    void TearDown() override
    {
        // The collection goes before the base class's TearDown, so neither it nor the ranges it
        // holds count as live objects there.
        ranges.Reset();
        ComTest::TearDown();
    }

    // Appends a range of this server marked by its Start, with one property k.
    ComPtr<IDovraRange> Add(LONG start, const wchar_t* name = nullptr, const Variant& value = Variant())
    {
        ComPtr<IDovraRange> range;
        // The range received is the collection's own and not a copy, so the Start and property set
        // below are what a later search sees.
        EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        EXPECT_EQ(range->put_Start(start), S_OK);
        // Without a name the range gets no property at all, which differs from having one whose
        // value is VT_EMPTY.
        if (name) {
            EXPECT_EQ(range->put_Property(B(name).Get(), value.Get()), S_OK);
        }
        return range;
    }

    // Assigns out whatever the result, so an enumerator left from an earlier call never passes for
    // the answer to this one.
    HRESULT Enum(const Variant& name, const Variant& value, ComPtr<IEnumVARIANT>& out)
    {
        ComPtr<IUnknown> unknown;
        HRESULT hr = ranges->get_EnumRanges(name.Get(), value.Get(), unknown.Receive());
        out = AsEnum(unknown.Get());
        return hr;
    }

    ComPtr<IDovraRanges5> ranges;
};

// --- Choosing the ranges ---------------------------------------------------------

TEST_F(EnumRangesTest, FilterByNameAndValue)
{
    SAFEARRAY* raw = SafeArrayCreateVector(VT_BSTR, 0, 1);
    Variant array;
    V_VT(&array) = VT_ARRAY | VT_BSTR;
    V_ARRAY(&array) = raw;

    // Each Start equals the range's index, so the expected lists below name the ranges directly.
    // Ranges 0 and 1 hold the same number in different types, and 2 and 6 the same letters in
    // different case.
    Add(0, L"k", VI4(5));
    Add(1, L"k", VI2(5));
    Add(2, L"k", VStr(L"abc"));
    Add(3, L"k", Variant());  // VT_EMPTY still counts as having the property
    Add(4, L"other", VI4(5));
    Add(5);
    Add(6, L"k", VStr(L"ABC"));
    Add(7, L"k", VR8(3.0));   // stored as VT_I4 3
    Variant ui1;
    V_VT(&ui1) = VT_UI1;
    V_UI1(&ui1) = 200;
    Add(8, L"k", ui1);        // stored as VT_I2 200
    Add(9, L"arr", array);

    Variant emptyName = VStr(L"");
    Variant nullName;
    // A null BSTR is a valid empty string in COM, so it is tested beside the allocated empty one;
    // both mean that no name was given.
    V_VT(&nullName) = VT_BSTR;
    V_BSTR(&nullName) = nullptr;
    const std::vector<LONG> all = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Row {
        const char* label;
        Variant name, value;
        HRESULT hr;
        std::vector<LONG> starts;
    };
    // Only stored values are normalised. Range 7 was given VT_R8 3.0 and holds VT_I4 3, so
    // searching for VT_I4 3 finds it and searching for VT_R8 3.0 finds nothing. The three array
    // rows show when a type is refused: only when a range holds that same type under the name.
    // Under "k" the types differ, and under "none" there is nothing to compare, so both give
    // S_FALSE.
    const std::vector<Row> rows = {
        {"both missing", VMissing(), VMissing(), S_OK, all},
        {"both empty", Variant(), Variant(), S_OK, all},
        {"empty name ignores the value", emptyName, VI4(5), S_OK, all},
        {"null name ignores the value", nullName, VStr(L"zzz"), S_OK, all},
        {"name only", VStr(L"k"), VMissing(), S_OK, {0, 1, 2, 3, 6, 7, 8}},
        {"name, VT_EMPTY value", VStr(L"k"), Variant(), S_OK, {0, 1, 2, 3, 6, 7, 8}},
        {"VT_I4 5 is not VT_I2 5", VStr(L"k"), VI4(5), S_OK, {0}},
        {"VT_I2 5", VStr(L"k"), VI2(5), S_OK, {1}},
        {"case-sensitive string", VStr(L"k"), VStr(L"abc"), S_OK, {2}},
        {"other case", VStr(L"k"), VStr(L"ABC"), S_OK, {6}},
        {"the stored, normalised value", VStr(L"k"), VI4(3), S_OK, {7}},
        {"names are case-sensitive", VStr(L"K"), VMissing(), S_FALSE, {}},
        {"no such value", VStr(L"k"), VI4(6), S_FALSE, {}},
        {"VT_R8 3.0 is never normalised", VStr(L"k"), VR8(3.0), S_FALSE, {}},
        {"VT_UI1 200 is never normalised", VStr(L"k"), ui1, S_FALSE, {}},
        {"array held under the name", VStr(L"arr"), array, E_INVALIDARG, {}},
        {"array, no range holds that type", VStr(L"k"), array, S_FALSE, {}},
        {"array under no name", VStr(L"none"), array, S_FALSE, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ComPtr<IEnumVARIANT> found;
        ASSERT_EQ(Enum(row.name, row.value, found), row.hr);
        if (row.hr != S_OK) {
            EXPECT_FALSE(found) << "no enumerator unless something qualifies";
            continue;
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(Starts(found.Get()), row.starts);
    }
    // The rows above leave get_EnumRanges by success, by finding nothing and by refusing the array
    // in mid-search. A lock kept on one of these paths shows here.
    ExpectLockFree(ranges.Get());
}

TEST_F(EnumRangesTest, EmptyCollectionGivesSFalseAndNull)
{
    // A non-null marker that is never dereferenced: the null check passes only if the call itself
    // clears the out pointer, even when it has nothing to give.
    IUnknown* out = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(ranges->get_EnumRanges(VMissing().Get(), VMissing().Get(), &out), S_FALSE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(EnumRangesTest, BadArgumentsAreRefused)
{
    Add(0, L"k", VI4(1));
    BSTR name = SysAllocString(L"k");
    // The string behind the reference is a name that range 0 really has, so the refusal can come
    // only from the VT_BYREF form.
    Variant refName = ByRef(VT_BSTR, &name);
    const struct {
        const char* label;
        Variant name;
    } rows[] = {
        {"VT_I4 name", VI4(1)},
        {"name by reference", refName},
        {"VT_NULL name", Of(VT_NULL, [](VARIANT&) {})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        IUnknown* out = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(ranges->get_EnumRanges(row.name.Get(), VMissing().Get(), &out), E_INVALIDARG);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(ranges->get_EnumRanges(VStr(L"k").Get(), VMissing().Get(), nullptr), E_POINTER);
    // Neither the by-reference variant nor its copy in the table owns this string, so it is freed
    // here, after the last call that could read it.
    SysFreeString(name);
}

// --- The equality, through ranges of a host whose values are not normalised ---

// A host's own range: its Property get answers a chosen result and value.
class HostRange final : public HostRangeBase {
public:
    // Handed straight to put_item, which holds the only reference.
    HostRange(HRESULT answer, const Variant& value) : HostRangeBase(0), m_answer(answer), m_value(value) {}

    // Hands out the value even when the answer is a failure or S_FALSE, so a caller that looks at
    // the value and ignores the result gets a match it should not have.
    STDMETHODIMP get_Property(BSTR, VARIANT* out) override
    {
        VariantInit(out);
        VariantCopy(out, &m_value.Get());
        return m_answer;
    }
    // A fixed Start that marks host ranges in the lists of results.
    STDMETHODIMP get_Start(LONG* p) override { *p = 42; return S_OK; }

    STDMETHODIMP put_Start(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_Length(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_Length(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_OriginStart(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_OriginStart(LONG) override { return E_NOTIMPL; }
    STDMETHODIMP get_OriginLength(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP put_OriginLength(LONG) override { return E_NOTIMPL; }

private:
    // Private, so a HostRange can't be a local variable, whose end its reference count would not
    // control.
    ~HostRange() = default;

    HRESULT m_answer;
    Variant m_value;
};

TEST_F(EnumRangesTest, EqualityTable)
{
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    const double nanD = std::numeric_limits<double>::quiet_NaN();
    ComPtr<IDovraRange> one, other;
    // Two distinct ranges that serve only as object values; the rows compare them by pointer.
    ASSERT_EQ(ranges->CreateRange(one.Receive()), S_OK);
    ASSERT_EQ(ranges->CreateRange(other.Receive()), S_OK);
    // V_UNKNOWN fills VT_DISPATCH variants too, since both pointers share one place in the union.
    // The AddRef pays for the Release made when the variant is cleared.
    auto object = [](VARTYPE type, IDovraRange* r) {
        return Of(type, [r](VARIANT& v) { V_UNKNOWN(&v) = r; r->AddRef(); });
    };
    // Sets single fields because a DECIMAL overlays the whole VARIANT, type tag included;
    // assigning a complete one would overwrite VT_DECIMAL. The value is low / 10^scale, so (10, 1)
    // is 1.0 and (1, 0) is 1.
    auto decimal = [](ULONG low, BYTE scale) {
        return Of(VT_DECIMAL, [=](VARIANT& v) { V_DECIMAL(&v).Lo32 = low; V_DECIMAL(&v).scale = scale; });
    };
    auto cy = [](LONGLONG value) { return Of(VT_CY, [=](VARIANT& v) { V_CY(&v).int64 = value; }); };
    auto r4 = [](float f) { return Of(VT_R4, [=](VARIANT& v) { V_R4(&v) = f; }); };
    // One writer for the four 32-bit types, which share their storage: -1 under VT_UI4 reads as
    // 4294967295.
    auto typed = [](VARTYPE type, LONG bits) { return Of(type, [=](VARIANT& v) { V_I4(&v) = bits; }); };
    // Likewise for 16 bits: -1 under VT_UI2 reads as 65535.
    auto small = [](VARTYPE type, SHORT bits) { return Of(type, [=](VARIANT& v) { V_I2(&v) = bits; }); };
    // The same bits mean different numbers by type: 0xFD under VT_I1 is -3.
    auto byte = [](VARTYPE type, BYTE bits) { return Of(type, [=](VARIANT& v) { V_UI1(&v) = bits; }); };
    auto real = [](VARTYPE type, double d) { return Of(type, [=](VARIANT& v) { V_R8(&v) = d; }); };
    auto wide = [](VARTYPE type, LONGLONG bits) { return Of(type, [=](VARIANT& v) { V_I8(&v) = bits; }); };
    auto nullString = [] { return Of(VT_BSTR, [](VARIANT& v) { V_BSTR(&v) = nullptr; }); };
    // Creates a new array on each call, so the two sides of a row never share one.
    auto array = [](VARTYPE element) {
        return Of(VT_ARRAY | element, [=](VARIANT& v) { V_ARRAY(&v) = SafeArrayCreateVector(element, 0, 1); });
    };
    LONG target = 5;
    Variant byRef = ByRef(VT_I4, &target);
    // Four units with a zero in the middle. A comparison that stopped at the zero would see "ab"
    // and call it equal to the two-unit string.
    const Variant zeroUnit = Of(VT_BSTR, [](VARIANT& v) { V_BSTR(&v) = SysAllocStringLen(L"ab\0c", 4); });

    struct Row {
        const char* label;
        Variant stored, searched;
        HRESULT hr;
    };
    // Types are compared before values, and a type that can't be compared is refused only when
    // both sides have it: VT_I8 against VT_I8 gives E_INVALIDARG, VT_I8 against VT_I4 just
    // S_FALSE. Floating-point values compare as numbers, so 0 equals -0 and NaN doesn't equal
    // itself, while decimals compare by their parts, so 1.0 differs from 1.
    const std::vector<Row> rows = {
        {"VT_NULL always", Of(VT_NULL, [](VARIANT&) {}), Of(VT_NULL, [](VARIANT&) {}), S_OK},
        {"VT_I2", small(VT_I2, -7), small(VT_I2, -7), S_OK},
        {"VT_I2 differs", small(VT_I2, -7), small(VT_I2, 7), S_FALSE},
        {"VT_UI2", small(VT_UI2, -1), small(VT_UI2, -1), S_OK},
        {"VT_BOOL", VBool(true), VBool(true), S_OK},
        {"VT_BOOL differs", VBool(true), VBool(false), S_FALSE},
        {"VT_I4", VI4(-100000), VI4(-100000), S_OK},
        {"VT_UI4", typed(VT_UI4, -1), typed(VT_UI4, -1), S_OK},
        {"VT_INT", typed(VT_INT, 9), typed(VT_INT, 9), S_OK},
        {"VT_UINT differs", typed(VT_UINT, 9), typed(VT_UINT, 10), S_FALSE},
        {"VT_INT is not VT_I4", typed(VT_INT, 9), VI4(9), S_FALSE},
        {"VT_I1", byte(VT_I1, 0xFD), byte(VT_I1, 0xFD), S_OK},
        {"VT_UI1 differs", byte(VT_UI1, 200), byte(VT_UI1, 201), S_FALSE},
        {"VT_R4", r4(1.5f), r4(1.5f), S_OK},
        {"VT_R4 0 equals -0", r4(0.0f), r4(-0.0f), S_OK},
        {"VT_R4 NaN equals nothing", r4(nanF), r4(nanF), S_FALSE},
        {"VT_R8", VR8(0.1), VR8(0.1), S_OK},
        {"VT_R8 NaN", VR8(nanD), VR8(nanD), S_FALSE},
        {"VT_R8 is not VT_I4", VR8(1.0), VI4(1), S_FALSE},
        {"VT_DATE", real(VT_DATE, 45000.25), real(VT_DATE, 45000.25), S_OK},
        {"VT_DATE is not VT_R8", real(VT_DATE, 2.0), VR8(2.0), S_FALSE},
        {"VT_CY", cy(123456789012LL), cy(123456789012LL), S_OK},
        {"VT_CY differs", cy(1), cy(2), S_FALSE},
        {"VT_BSTR", VStr(L"Abc"), VStr(L"Abc"), S_OK},
        {"VT_BSTR case", VStr(L"Abc"), VStr(L"abc"), S_FALSE},
        {"VT_BSTR null equals empty", nullString(), VStr(L""), S_OK},
        {"VT_BSTR zero unit kept", zeroUnit, VStr(L"ab"), S_FALSE},
        {"VT_BSTR '1' is not VT_I4 1", VStr(L"1"), VI4(1), S_FALSE},
        {"VT_DISPATCH same pointer", object(VT_DISPATCH, one.Get()), object(VT_DISPATCH, one.Get()), S_OK},
        {"VT_DISPATCH other object", object(VT_DISPATCH, one.Get()), object(VT_DISPATCH, other.Get()), S_FALSE},
        {"VT_UNKNOWN same pointer", object(VT_UNKNOWN, one.Get()), object(VT_UNKNOWN, one.Get()), S_OK},
        {"VT_DECIMAL", decimal(10, 1), decimal(10, 1), S_OK},
        {"VT_DECIMAL 1.0 is not 1", decimal(10, 1), decimal(1, 0), S_FALSE},
        {"VT_I8 cannot be compared", wide(VT_I8, 1), wide(VT_I8, 1), E_INVALIDARG},
        {"VT_UI8 cannot be compared", wide(VT_UI8, 1), wide(VT_UI8, 2), E_INVALIDARG},
        {"array cannot be compared", array(VT_UI1), array(VT_UI1), E_INVALIDARG},
        {"reference cannot be compared", byRef, byRef, E_INVALIDARG},
        {"different types need no comparison", wide(VT_I8, 1), VI4(1), S_FALSE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
        // The collection was just emptied, so index 0 equals its count, and put_item there adds
        // the range instead of replacing one.
        ASSERT_EQ(ranges->put_item(0, new HostRange(S_OK, row.stored)), S_OK);
        ComPtr<IEnumVARIANT> found;
        EXPECT_EQ(Enum(VStr(L"k"), row.searched, found), row.hr);
        EXPECT_EQ(bool(found), row.hr == S_OK);
    }
    ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
}

TEST_F(EnumRangesTest, RangesWhosePropertyReadFailsAreSkipped)
{
    Add(1, L"k", VI4(1));
    // S_FALSE is a success code, so a SUCCEEDED test would let this range in; only S_OK counts as
    // having the property. Its value matches the search, so nothing else can exclude it.
    ASSERT_EQ(ranges->put_item(1, new HostRange(S_FALSE, VI4(1))), S_OK);
    ASSERT_EQ(ranges->put_item(2, new HostRange(E_FAIL, VI4(1))), S_OK);
    ASSERT_EQ(ranges->put_item(3, new HostRange(S_OK, VI4(1))), S_OK);
    // The missing value covers the search by name alone, where no comparison takes place and the
    // result of the read is all that decides.
    for (const Variant& value : {VI4(1), VMissing()}) {
        ComPtr<IEnumVARIANT> found;
        ASSERT_EQ(Enum(VStr(L"k"), value, found), S_OK);
        EXPECT_EQ(Starts(found.Get()), (std::vector<LONG>{1, 42}));
    }
}

TEST_F(EnumRangesTest, ValueOfATypeNoVariantMayHoldIsRefused)
{
    // A range with the name must exist, or S_FALSE for finding nothing could hide whether the type
    // was looked at.
    Add(0, L"k", VI4(1));
    for (VARTYPE type : {VARTYPE(15), VARTYPE(VT_VOID), VARTYPE(VT_ARRAY | VT_EMPTY)}) {
        Variant bad;
        V_VT(&bad) = type;
        IUnknown* out = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(ranges->get_EnumRanges(VStr(L"k").Get(), bad.Get(), &out), E_INVALIDARG) << type;
        EXPECT_EQ(out, nullptr);
        // Restores a valid tag before bad is destroyed, since its cleanup goes by the type and
        // there is no payload behind it.
        V_VT(&bad) = VT_EMPTY;
    }
}

// --- The enumerator ----------------------------------------------------------------

class EnumeratorTest : public EnumRangesTest {
protected:
    void SetUp() override
    {
        EnumRangesTest::SetUp();
        first = Add(10);
        second = Add(20);
        // The snapshot is taken here, with the two ranges 10 and 20. What a test does to the
        // collection later must not change what this enumerator gives.
        ASSERT_EQ(Enum(VMissing(), VMissing(), enumerator), S_OK);
        ASSERT_TRUE(enumerator);
    }
    void TearDown() override
    {
        // The enumerator holds references to both ranges, so it and the fixture's own pointers
        // must go before the base TearDown.
        enumerator.Reset();
        first.Reset();
        second.Reset();
        EnumRangesTest::TearDown();
    }

    ComPtr<IDovraRange> first, second;
    ComPtr<IEnumVARIANT> enumerator;
};

TEST_F(EnumeratorTest, AnswersOnlyIUnknownAndIEnumVARIANT)
{
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(enumerator->QueryInterface(IID_IUnknown, unknown.ReceiveVoid()), S_OK);
    // COM identity: asking for IUnknown must always give the same pointer, which here is also the
    // IEnumVARIANT pointer.
    EXPECT_EQ(static_cast<void*>(unknown.Get()), static_cast<void*>(enumerator.Get()));
    for (const IID* refused : {&IID_IDispatch, &IID_IDovraRange, &IID_IEnumUnknown}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(enumerator->QueryInterface(*refused, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(EnumeratorTest, YieldsTheCollectionsOwnRangesInOrder)
{
    std::vector<ComPtr<IDovraRange>> yielded = Drain(enumerator.Get());
    ASSERT_EQ(yielded.size(), 2u);
    EXPECT_EQ(yielded[0].Get(), first.Get());
    EXPECT_EQ(yielded[1].Get(), second.Get());
    // A change through the enumerated range is a change of the collection's range.
    ASSERT_EQ(yielded[1]->put_Length(7), S_OK);
    ComPtr<IDovraRange> held;
    ASSERT_EQ(ranges->get_item(1, held.Receive()), S_OK);
    LONG length = 0;
    EXPECT_EQ(held->get_Length(&length), S_OK);
    EXPECT_EQ(length, 7);
}

TEST_F(EnumeratorTest, NextSkipReset)
{
    // Plain VARIANTs, because Next fills an array of them. Only the first two slots are written
    // here, so the third must not be read or cleared.
    VARIANT items[3];
    ULONG fetched = 99;
    ASSERT_EQ(enumerator->Next(3, items, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 2u);
    // Each filled slot owns a reference to its range; moving it into a Variant gets that reference
    // released at the end of the test.
    Variant a = Variant::Take(items[0]), b = Variant::Take(items[1]);
    EXPECT_EQ(StartOf(QueryRequired<IDovraRange>(V_DISPATCH(&a)).Get()), 10);
    EXPECT_EQ(StartOf(QueryRequired<IDovraRange>(V_DISPATCH(&b)).Get()), 20);

    fetched = 99;
    EXPECT_EQ(enumerator->Next(1, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    EXPECT_EQ(enumerator->Reset(), S_OK);
    {
        Variant again;
        EXPECT_EQ(enumerator->Next(1, &again, nullptr), S_OK) << "celt 1 needs no fetched count";
        EXPECT_EQ(StartOf(QueryRequired<IDovraRange>(V_DISPATCH(&again)).Get()), 10);
    }

    // The position is now 1, after 10. The refused calls below must leave it there: the final
    // drain would give nothing had they advanced it, and 10 again had they rewound it.
    fetched = 99;
    EXPECT_EQ(enumerator->Next(0, items, &fetched), E_INVALIDARG);
    EXPECT_EQ(fetched, 0u);
    // The count may be left out only when one item is asked for; with two, the caller couldn't
    // tell how many slots were filled.
    EXPECT_EQ(enumerator->Next(2, items, nullptr), E_POINTER);
    EXPECT_EQ(enumerator->Next(1, nullptr, &fetched), E_POINTER);
    EXPECT_EQ(enumerator->Skip(0), E_INVALIDARG);
    EXPECT_EQ(Starts(enumerator.Get()), (std::vector<LONG>{20})) << "failed calls did not move it";

    EXPECT_EQ(enumerator->Reset(), S_OK);
    EXPECT_EQ(enumerator->Skip(1), S_OK);
    EXPECT_EQ(Starts(enumerator.Get()), (std::vector<LONG>{20}));
    EXPECT_EQ(enumerator->Reset(), S_OK);
    // Skipping past the end reports S_FALSE but still moves to the end, so the next Skip and the
    // drain find nothing left.
    EXPECT_EQ(enumerator->Skip(5), S_FALSE);
    EXPECT_EQ(enumerator->Skip(1), S_FALSE);
    EXPECT_EQ(Starts(enumerator.Get()), (std::vector<LONG>{}));
    EXPECT_EQ(enumerator->Reset(), S_OK);
    // The largest ULONG must also stop at the end and not wrap round to an earlier position.
    EXPECT_EQ(enumerator->Skip(0xFFFFFFFFu), S_FALSE);
    EXPECT_EQ(Starts(enumerator.Get()), (std::vector<LONG>{}));
}

TEST_F(EnumeratorTest, NextNeverClearsTheCallersSlots)
{
    // Out-only slots: garbage in them must be overwritten, not freed.
    VARIANT items[2];
    // Clearing such a slot would take 0xAB bytes for a type and a pointer.
    memset(items, 0xAB, sizeof(items));
    ULONG fetched = 0;
    ASSERT_EQ(enumerator->Next(2, items, &fetched), S_OK);
    EXPECT_EQ(fetched, 2u);
    for (VARIANT& item : items) {
        EXPECT_EQ(V_VT(&item), VT_DISPATCH);
        // The slots are the caller's to clear, which drops the reference Next added for each.
        VariantClear(&item);
    }
}

TEST_F(EnumeratorTest, KeepsRemovedRangesAlive)
{
    // Kept for the identity check only and owns nothing; from the removal on, the enumerator's
    // reference is what keeps this address valid.
    IDovraRange* removed = first.Get();
    first.Reset();
    ASSERT_EQ(ranges->RemoveRange(0), S_OK);
    ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
    ranges.Reset();  // the collection is gone too
    second.Reset();

    std::vector<ComPtr<IDovraRange>> yielded = Drain(enumerator.Get());
    ASSERT_EQ(yielded.size(), 2u);
    EXPECT_EQ(yielded[0].Get(), removed);
    EXPECT_EQ(yielded[0]->put_Start(11), S_OK) << "the range is still usable";
    EXPECT_EQ(StartOf(yielded[0].Get()), 11);
    EXPECT_EQ(StartOf(yielded[1].Get()), 20);
}

TEST_F(EnumeratorTest, LaterRangesDoNotAppear)
{
    Add(30);
    EXPECT_EQ(Starts(enumerator.Get()), (std::vector<LONG>{10, 20}));
}

TEST_F(EnumeratorTest, ClonesMoveIndependently)
{
    Variant item;
    // Moves to position 1 before cloning, so a clone that wrongly started at the beginning would
    // give 10 first.
    ASSERT_EQ(enumerator->Next(1, &item, nullptr), S_OK);
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(enumerator->Clone(clone.Receive()), S_OK);
    ComPtr<IEnumVARIANT> cloneOfClone;
    // Cloned before clone moves, so it also stands at position 1, whatever clone does afterwards.
    ASSERT_EQ(clone->Clone(cloneOfClone.Receive()), S_OK);

    EXPECT_EQ(Starts(clone.Get()), (std::vector<LONG>{20})) << "starts where it was cloned";
    EXPECT_EQ(clone->Reset(), S_OK);
    EXPECT_EQ(Starts(clone.Get()), (std::vector<LONG>{10, 20}));
    EXPECT_EQ(Starts(enumerator.Get()), (std::vector<LONG>{20})) << "the original did not move";

    // The clones keep the shared array after the owner and the collection are gone.
    enumerator.Reset();
    ranges.Reset();
    first.Reset();
    second.Reset();
    EXPECT_EQ(Starts(cloneOfClone.Get()), (std::vector<LONG>{20}));
    EXPECT_EQ(cloneOfClone->Reset(), S_OK);
    EXPECT_EQ(Starts(cloneOfClone.Get()), (std::vector<LONG>{10, 20}));

    EXPECT_EQ(clone->Clone(nullptr), E_POINTER);
}

TEST_F(EnumeratorTest, EachLiveEnumeratorHoldsAModuleLock)
{
    // Later counts are relative to this one, which already includes the collection, its two ranges
    // and the first enumerator.
    LONG withOne = ServerModule::Instance().LockCount();
    ComPtr<IEnumVARIANT> clone;
    ASSERT_EQ(enumerator->Clone(clone.Receive()), S_OK);
    EXPECT_EQ(ServerModule::Instance().LockCount(), withOne + 1);
    enumerator.Reset();
    EXPECT_EQ(ServerModule::Instance().LockCount(), withOne + 1) << "the owner lives on in its clone";
    clone.Reset();
    // Both enumerators go at once here: the clone was the last to hold the owner, so the count
    // falls by two, from withOne + 1 to withOne - 1.
    EXPECT_EQ(ServerModule::Instance().LockCount(), withOne - 1);

    // Only an enumerator is left: the module still cannot unload.
    ASSERT_EQ(Enum(VMissing(), VMissing(), enumerator), S_OK);
    first.Reset();
    second.Reset();
    ranges.Reset();
    // An absolute count, so it also shows that the collection and the earlier enumerators left no
    // lock behind.
    EXPECT_EQ(ServerModule::Instance().LockCount(), 3) << "the enumerator and the two ranges it holds";
}

TEST_F(EnumeratorTest, ClonesServeThreadsOfTheirOwn)
{
    std::vector<std::thread> threads;
    // The threads only count their failures; the one assertion runs on the test's thread after the
    // joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                ComPtr<IEnumVARIANT> mine;
                // The shared enumerator is cloned but never moved, so each thread changes only the
                // position of its own clone, while all of them add and drop references to the same
                // two ranges.
                if (enumerator->Clone(mine.Receive()) != S_OK || mine->Reset() != S_OK) ++wrong;
                VARIANT items[2];
                ULONG fetched = 0;
                if (mine->Next(2, items, &fetched) != S_OK || fetched != 2) ++wrong;
                // Clears just the slots that Next reported, since the others were never
                // initialised.
                for (ULONG k = 0; k < fetched; ++k) VariantClear(&items[k]);
            }
        });
    }
    // All threads must end before the counter is read and before TearDown releases the enumerator
    // they clone.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
