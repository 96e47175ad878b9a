// The property bag as a host sees it through the standalone bag object, plus
// the value normalisation table.

#include <climits>
#include <cmath>
#include <limits>

#include "range/DovraPropertyBag.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "range/PBag.h"
#include "com/SafeArrayData.h"
#include "tests/support/ComTest.h"

namespace {

class PropertyBagTest : public ComTest {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes the framework skip the test body, so tests may use bag
        // without a null check.
        ASSERT_EQ(CreateComInstance<CDovraPropertyBag>(nullptr, IID_IDovraPropertyBag, bag.ReceiveVoid()), S_OK);
    }
    void TearDown() override
    {
        // The bag is released before the base class tears down, so no COM object of this fixture
        // outlives that step.
        bag.Reset();
        ComTest::TearDown();
    }

    LONG Count()
    {
        // Starting at -1 keeps a call that wrote nothing from passing for an empty bag.
        LONG n = -1;
        EXPECT_EQ(bag->get_PropCount(&n), S_OK);
        return n;
    }
    std::wstring NameAt(LONG i)
    {
        Bstr name;
        EXPECT_EQ(bag->get_PropName(i, name.Receive()), S_OK);
        return W(name);
    }
    // Reads a property and checks the result code as well. A test that looks up a missing name
    // passes S_FALSE as expected, and the returned value can then still be examined.
    Variant Get(const wchar_t* name, HRESULT expected = S_OK)
    {
        Variant v;
        EXPECT_EQ(bag->get_Property(B(name).Get(), &v), expected);
        return v;
    }
    HRESULT Put(const wchar_t* name, const Variant& value)
    {
        // The cast lets tests hand over const values. NormalisationTable checks that the caller's
        // type survives the put.
        return bag->put_Property(B(name).Get(), const_cast<VARIANT&>(value.Get()));
    }

    ComPtr<IDovraPropertyBag> bag;
};

TEST_F(PropertyBagTest, NewBagIsEmptyAndUnknownNamesReadAsMissing)
{
    EXPECT_EQ(Count(), 0);
    // A non-null start value proves that the failing call itself clears the out parameter. The
    // pointer is a marker and must not be freed or read.
    BSTR name = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(bag->get_PropName(0, &name), E_INVALIDARG);
    EXPECT_EQ(name, nullptr);
    // A missing name is not a failure: S_FALSE is a success code, and the value is the error
    // VARIANT that Automation uses for an omitted argument.
    Variant v = Get(L"anything", S_FALSE);
    EXPECT_EQ(v.Type(), VT_ERROR);
    EXPECT_EQ(V_ERROR(&v), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(bag->DeleteProperty(B(L"anything").Get()), S_FALSE);
}

TEST_F(PropertyBagTest, InsertionOrderReplacementInPlaceAndDeletion)
{
    ASSERT_EQ(Put(L"b", VI4(1)), S_OK);
    ASSERT_EQ(Put(L"a", VI4(2)), S_OK);
    ASSERT_EQ(Put(L"c", VI4(3)), S_OK);
    // Replacing keeps the place: "a" stays at index 1 although its value changes from an integer
    // to a string.
    ASSERT_EQ(Put(L"a", VStr(L"two")), S_OK);
    ASSERT_EQ(Count(), 3);
    EXPECT_EQ(NameAt(0), L"b");
    EXPECT_EQ(NameAt(1), L"a");
    EXPECT_EQ(NameAt(2), L"c");
    Variant a = Get(L"a");
    ASSERT_EQ(a.Type(), VT_BSTR);
    EXPECT_EQ(W(V_BSTR(&a)), L"two");

    // Deleting closes the gap, so "c" moves from index 2 to 1. Deleting the same name again gives
    // S_FALSE, as for a name that was never there.
    EXPECT_EQ(bag->DeleteProperty(B(L"a").Get()), S_OK);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(NameAt(0), L"b");
    EXPECT_EQ(NameAt(1), L"c");
    EXPECT_EQ(bag->DeleteProperty(B(L"a").Get()), S_FALSE);

    EXPECT_EQ(bag->DeleteAll(), S_OK);
    EXPECT_EQ(Count(), 0);
}

TEST_F(PropertyBagTest, NamesAreCaseSensitiveAndEndAtAnEmbeddedZero)
{
    ASSERT_EQ(Put(L"Name", VI4(1)), S_OK);
    ASSERT_EQ(Put(L"name", VI4(2)), S_OK);
    EXPECT_EQ(Count(), 2);
    // The temporary Variant lives until the end of the full expression, so the integer is read
    // before it is destroyed.
    EXPECT_EQ(V_I4(&Get(L"Name")), 1);
    EXPECT_EQ(V_I4(&Get(L"name")), 2);

    const wchar_t withZero[] = {L'k', L'e', L'y', 0, L'x'};
    // A BSTR carries its own length, so all five units reach the bag. The name stored ends at the
    // zero, and both the long form and plain "key" find it.
    Bstr cut = Bstr::FromUnits(withZero, 5);
    Variant seven = VI4(7);
    ASSERT_EQ(bag->put_Property(cut.Get(), seven.Get()), S_OK);
    EXPECT_EQ(NameAt(2), L"key");
    EXPECT_EQ(V_I4(&Get(L"key")), 7);
    EXPECT_EQ(bag->DeleteProperty(cut.Get()), S_OK);
    // The count is back at two, which is why the empty name added next lands at index 2.
    EXPECT_EQ(Count(), 2);

    // The empty string is an ordinary name.
    ASSERT_EQ(Put(L"", VI4(9)), S_OK);
    EXPECT_EQ(V_I4(&Get(L"")), 9);
    EXPECT_EQ(NameAt(2), L"");
}

// A name the ANSI code page cannot hold is found again by the very name that put it.
TEST_F(PropertyBagTest, NameOutsideTheAnsiCodePageIsFoundAgain)
{
    // Two puts under one name must leave one property. If lookup and storage treated the name
    // differently, the second put would add another.
    ASSERT_EQ(Put(L"\x0416\x4E2D", VI4(1)), S_OK);
    ASSERT_EQ(Put(L"\x0416\x4E2D", VI4(2)), S_OK);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(V_I4(&Get(L"\x0416\x4E2D")), 2);
    Get(L"??", S_FALSE);
}

TEST_F(PropertyBagTest, NullPointersAreRefused)
{
    Variant v = VI4(1);
    EXPECT_EQ(bag->put_Property(nullptr, v.Get()), E_POINTER);
    // The bag is empty here, so these calls also show precedence: a null pointer gives E_POINTER,
    // not the S_FALSE of a missing name or the E_INVALIDARG of a bad index.
    EXPECT_EQ(bag->get_Property(nullptr, &v), E_POINTER);
    EXPECT_EQ(bag->get_Property(B(L"x").Get(), nullptr), E_POINTER);
    EXPECT_EQ(bag->DeleteProperty(nullptr), E_POINTER);
    EXPECT_EQ(bag->get_PropCount(nullptr), E_POINTER);
    EXPECT_EQ(bag->get_PropName(0, nullptr), E_POINTER);
    EXPECT_EQ(Count(), 0);
}

TEST_F(PropertyBagTest, EmptyValueKeepsTheProperty)
{
    ASSERT_EQ(Put(L"x", VI4(1)), S_OK);
    // VT_EMPTY is stored like any other value and does not delete. Get still expects S_OK, whereas
    // a missing name would give S_FALSE and VT_ERROR.
    ASSERT_EQ(Put(L"x", Variant()), S_OK);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Get(L"x").Type(), VT_EMPTY);
}

// One row: a value going in, and either the stored type and integer value or the refusal.
struct NormalisationCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture. The value is built
    // when the test runs the row, not during static initialisation.
    Variant (*make)();
    HRESULT put;
    // This and storedValue are read only when put succeeds; refusal rows fill them with VT_EMPTY
    // and 0.
    VARTYPE storedType;
    LONG storedValue;
};

// The type is set before fill runs, so fill may override it. The DECIMAL row sets it again because
// a DECIMAL lies over the whole VARIANT, including the word that holds the type.
Variant Make(VARTYPE type, void (*fill)(VARIANT&))
{
    Variant v;
    V_VT(&v) = type;
    fill(v.Get());
    return v;
}

// The BYREF rows store the addresses of these three, so they need static storage to outlive the
// values built from them.
LONG g_five = 5;
double g_nan = std::numeric_limits<double>::quiet_NaN();
VARIANT g_referredR4 = [] { VARIANT v; VariantInit(&v); V_VT(&v) = VT_R4; V_R4(&v) = 2.0f; return v; }();

// Accepted reals become I4, with halves going to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
// I1, UI1 and UI2 become I2, while UI4, INT and UINT become I4. A value too big for its target is
// refused, not widened: UI2 40000 fails although I4 could hold it. References are followed to the
// value behind them.
const NormalisationCase kNormalisation[] = {
    {"R8 3.0", [] { return VR8(3.0); }, S_OK, VT_I4, 3},
    {"R8 2.5 rounds to even", [] { return VR8(2.5); }, S_OK, VT_I4, 2},
    {"R8 3.5 rounds to even", [] { return VR8(3.5); }, S_OK, VT_I4, 4},
    {"R8 -2.5 rounds to even", [] { return VR8(-2.5); }, S_OK, VT_I4, -2},
    {"R8 3e10 out of range", [] { return VR8(3.0e10); }, E_INVALIDARG, VT_EMPTY, 0},
    {"R8 NaN", [] { return VR8(std::numeric_limits<double>::quiet_NaN()); }, E_INVALIDARG, VT_EMPTY, 0},
    {"R8 infinity", [] { return VR8(std::numeric_limits<double>::infinity()); }, E_INVALIDARG, VT_EMPTY, 0},
    {"R8 minus infinity", [] { return VR8(-std::numeric_limits<double>::infinity()); }, E_INVALIDARG, VT_EMPTY, 0},
    {"R4 7.0", [] { return Make(VT_R4, [](VARIANT& v) { V_R4(&v) = 7.0f; }); }, S_OK, VT_I4, 7},
    {"R4 NaN", [] { return Make(VT_R4, [](VARIANT& v) { V_R4(&v) = std::numeric_limits<float>::quiet_NaN(); }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"R4 infinity", [] { return Make(VT_R4, [](VARIANT& v) { V_R4(&v) = std::numeric_limits<float>::infinity(); }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"BYREF R8 NaN", [] { return Make(VT_BYREF | VT_R8, [](VARIANT& v) { V_R8REF(&v) = &g_nan; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"UI4 7", [] { return Make(VT_UI4, [](VARIANT& v) { V_UI4(&v) = 7; }); }, S_OK, VT_I4, 7},
    {"UI4 above INT_MAX", [] { return Make(VT_UI4, [](VARIANT& v) { V_UI4(&v) = 0x80000000u; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"INT -4", [] { return Make(VT_INT, [](VARIANT& v) { V_INT(&v) = -4; }); }, S_OK, VT_I4, -4},
    {"UINT 9", [] { return Make(VT_UINT, [](VARIANT& v) { V_UINT(&v) = 9; }); }, S_OK, VT_I4, 9},
    {"UINT above INT_MAX", [] { return Make(VT_UINT, [](VARIANT& v) { V_UINT(&v) = 0xFFFFFFFFu; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"I1 -3", [] { return Make(VT_I1, [](VARIANT& v) { V_I1(&v) = -3; }); }, S_OK, VT_I2, -3},
    {"UI1 200", [] { return Make(VT_UI1, [](VARIANT& v) { V_UI1(&v) = 200; }); }, S_OK, VT_I2, 200},
    {"UI2 32767", [] { return Make(VT_UI2, [](VARIANT& v) { V_UI2(&v) = 32767; }); }, S_OK, VT_I2, 32767},
    {"UI2 40000", [] { return Make(VT_UI2, [](VARIANT& v) { V_UI2(&v) = 40000; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"I2 unchanged", [] { return VI2(-12); }, S_OK, VT_I2, -12},
    {"I4 unchanged", [] { return VI4(INT_MIN); }, S_OK, VT_I4, INT_MIN},
    {"BOOL unchanged", [] { return VBool(true); }, S_OK, VT_BOOL, VARIANT_TRUE},
    {"ERROR unchanged", [] { return VMissing(); }, S_OK, VT_ERROR, static_cast<LONG>(DISP_E_PARAMNOTFOUND)},
    {"BYREF I4", [] { return Make(VT_BYREF | VT_I4, [](VARIANT& v) { V_I4REF(&v) = &g_five; }); }, S_OK, VT_I4, 5},
    {"BYREF VARIANT holding R4",
     [] { return Make(VT_BYREF | VT_VARIANT, [](VARIANT& v) { V_VARIANTREF(&v) = &g_referredR4; }); }, S_OK, VT_I4, 2},
    {"NULL", [] { return Make(VT_NULL, [](VARIANT&) {}); }, E_INVALIDARG, VT_EMPTY, 0},
    {"DATE", [] { return Make(VT_DATE, [](VARIANT& v) { V_DATE(&v) = 1.0; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"CY", [] { return Make(VT_CY, [](VARIANT& v) { V_CY(&v).int64 = 10000; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"I8", [] { return Make(VT_I8, [](VARIANT& v) { V_I8(&v) = 1; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"UI8", [] { return Make(VT_UI8, [](VARIANT& v) { V_UI8(&v) = 1; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"DECIMAL", [] { return Make(VT_DECIMAL, [](VARIANT& v) { V_DECIMAL(&v).Lo64 = 1; V_VT(&v) = VT_DECIMAL; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"UNKNOWN null", [] { return Make(VT_UNKNOWN, [](VARIANT& v) { V_UNKNOWN(&v) = nullptr; }); }, E_INVALIDARG, VT_EMPTY, 0},
    {"DISPATCH null", [] { return Make(VT_DISPATCH, [](VARIANT& v) { V_DISPATCH(&v) = nullptr; }); }, E_INVALIDARG, VT_EMPTY, 0},
};

TEST_F(PropertyBagTest, NormalisationTable)
{
    for (const NormalisationCase& row : kNormalisation) {
        SCOPED_TRACE(row.label);
        // Each row starts from -99, a value no row stores, so a refused put can be told from one
        // that wrote something.
        ASSERT_EQ(Put(L"v", VI4(-99)), S_OK);
        Variant in = row.make();
        Variant before = Variant::CopyOf(in.Get());
        EXPECT_EQ(Put(L"v", in), row.put);
        // Normalising must happen on a copy: if R8 3.0 were converted in place, the caller's
        // variant would come back as I4.
        EXPECT_EQ(in.Type(), before.Type()) << "the caller's value must not change";
        Variant stored = Get(L"v");
        if (FAILED(row.put)) {
            // A refused value leaves the old one.
            EXPECT_EQ(stored.Type(), VT_I4);
            EXPECT_EQ(V_I4(&stored), -99);
            continue;
        }
        ASSERT_EQ(stored.Type(), row.storedType);
        // I2 and BOOL fill only 16 bits of the union, so reading them as I4 would take in the
        // bytes above. An ERROR code is 32 bits wide in the same place and reads correctly as I4.
        LONG value = row.storedType == VT_I2 || row.storedType == VT_BOOL ? V_I2(&stored) : V_I4(&stored);
        EXPECT_EQ(value, row.storedValue);
    }
    // All rows used the one name, so replacement must have kept a single property.
    EXPECT_EQ(Count(), 1);
}

TEST_F(PropertyBagTest, StringsAreNotParsedAndNullStringsAreKept)
{
    ASSERT_EQ(Put(L"digits", VStr(L"42")), S_OK);
    Variant digits = Get(L"digits");
    ASSERT_EQ(digits.Type(), VT_BSTR);
    EXPECT_EQ(W(V_BSTR(&digits)), L"42");

    Variant nullString;
    V_VT(&nullString) = VT_BSTR;
    // A null BSTR is a valid empty string in Automation, so the put must accept it.
    V_BSTR(&nullString) = nullptr;
    ASSERT_EQ(Put(L"null", nullString), S_OK);
    Variant back = Get(L"null");
    EXPECT_EQ(back.Type(), VT_BSTR);
    // The platform's deep copy may hand a null string back as an empty one.
    EXPECT_EQ(SysStringLen(V_BSTR(&back)), 0u);
}

TEST_F(PropertyBagTest, ArraysOfAcceptedElementTypesOnly)
{
    // VT_UI2 must stay last: the check at the end of the test expects that array to be the value
    // left in the bag.
    const VARTYPE accepted[] = {VT_I2, VT_BSTR, VT_UI1, VT_UI2};
    for (VARTYPE element : accepted) {
        SafeArray array = SafeArray::Vector(element, 2, E_OUTOFMEMORY);
        Variant v;
        V_VT(&v) = VT_ARRAY | element;
        V_ARRAY(&v) = array.Detach();
        EXPECT_EQ(Put(L"a", v), S_OK) << element;
        Variant back = Get(L"a");
        EXPECT_EQ(back.Type(), VT_ARRAY | element);
        EXPECT_NE(V_ARRAY(&back), V_ARRAY(&v)) << "arrays are deep-copied";
    }
    SafeArray ints = SafeArray::Vector(VT_I4, 2, E_OUTOFMEMORY);
    Variant v;
    V_VT(&v) = VT_ARRAY | VT_I4;
    V_ARRAY(&v) = ints.Detach();
    // An I4 is accepted as a single value but not as an array element, and the refusal leaves the
    // previous array in place.
    EXPECT_EQ(Put(L"a", v), E_INVALIDARG);
    EXPECT_EQ(Get(L"a").Type(), VT_ARRAY | VT_UI2);
}

TEST_F(PropertyBagTest, StreamValueIsTheSameObject)
{
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    Variant v;
    V_VT(&v) = VT_UNKNOWN;
    V_UNKNOWN(&v) = stream.Get();
    // The variant takes a reference of its own, since clearing it releases one. Without this call
    // the stream would be released once too often.
    stream->AddRef();
    ASSERT_EQ(Put(L"s", v), S_OK);

    Variant back = Get(L"s");
    ASSERT_EQ(back.Type(), VT_UNKNOWN);
    // COM guarantees equal pointers for one object only when both are asked for IUnknown; other
    // interface pointers to it may differ.
    ComPtr<IUnknown> identity, backIdentity;
    ASSERT_EQ(stream->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
    ASSERT_EQ(V_UNKNOWN(&back)->QueryInterface(IID_IUnknown, backIdentity.ReceiveVoid()), S_OK);
    EXPECT_EQ(identity.Get(), backIdentity.Get());

    // Writes the host makes are seen through the property.
    ULONG written = 0;
    // The write comes after the put, so a size of 3 seen through the property rules out a copy
    // made when the value was stored.
    ASSERT_EQ(stream->Write("abc", 3, &written), S_OK);
    STATSTG stat{};
    ComPtr<IStream> seen = QueryRequired<IStream>(V_UNKNOWN(&back));
    ASSERT_EQ(seen->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 3u);
}

TEST_F(PropertyBagTest, ObjectsThatAreNotStreamsAreRefused)
{
    ASSERT_EQ(Put(L"s", VI4(1)), S_OK);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(CreateComInstance<CDovraRange>(nullptr, IID_IDovraRange, range.ReceiveVoid()), S_OK);
    for (VARTYPE type : {VT_UNKNOWN, VT_DISPATCH}) {
        Variant v;
        V_VT(&v) = type;
        // Both types can be filled through V_UNKNOWN because the two pointers share one place in
        // the union. The AddRef below pays for the release when v is cleared on each pass.
        V_UNKNOWN(&v) = range.Get();
        range->AddRef();
        EXPECT_EQ(Put(L"s", v), E_INVALIDARG);
    }
    // A stream offered as VT_DISPATCH is refused too.
    ComPtr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
    Variant asDispatch;
    V_VT(&asDispatch) = VT_DISPATCH;
    // The pointer is not really an IDispatch. The cast works because both interfaces begin with
    // the IUnknown methods, so nothing beyond those may be called through it. Detach hands the
    // stream's reference to the variant.
    V_DISPATCH(&asDispatch) = reinterpret_cast<IDispatch*>(stream.Detach());
    EXPECT_EQ(Put(L"s", asDispatch), E_INVALIDARG);
    // The integer put at the start is still there after three refusals.
    EXPECT_EQ(V_I4(&Get(L"s")), 1);
}

// Ranges and collections carry the very same six members over their own bags.
TEST_F(PropertyBagTest, RangesAndCollectionsHaveBagsOfTheirOwn)
{
    ComPtr<IDovraRanges> ranges;
    ASSERT_EQ(CreateComInstance<CDovraRanges>(nullptr, IID_IDovraRanges, ranges.ReceiveVoid()), S_OK);
    ComPtr<IDovraRange> range;
    ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
    // The same name gets 1 in the collection and 2 in a range it holds. Reading both back after
    // both puts shows that neither overwrote the other.
    Variant one = VI4(1), two = VI4(2);
    ASSERT_EQ(ranges->put_Property(B(L"k").Get(), one.Get()), S_OK);
    ASSERT_EQ(range->put_Property(B(L"k").Get(), two.Get()), S_OK);
    Variant a, b;
    EXPECT_EQ(ranges->get_Property(B(L"k").Get(), &a), S_OK);
    EXPECT_EQ(range->get_Property(B(L"k").Get(), &b), S_OK);
    EXPECT_EQ(V_I4(&a), 1);
    EXPECT_EQ(V_I4(&b), 2);
}

}  // namespace
