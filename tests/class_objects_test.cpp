// The built DvrRange.dll through its exports: class objects, aggregation and
// the module lock count that DllCanUnloadNow reports.

#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "DvrRange.h"
#include "com/ComPtr.h"
#include "tests/hosts/LibraryClasses.h"
#include "tests/hosts/ServerLibrary.h"
#include "testkit/HostUnknown.h"

namespace {

// A class object of the library, and an object made through it.
ComPtr<IClassFactory> Factory(REFCLSID classId)
{
    // A failure is recorded here and the pointer stays null, so callers test the result before
    // using it.
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(ServerLibrary::Instance().GetClassObject(classId, IID_IClassFactory, factory.ReceiveVoid()), S_OK);
    return factory;
}

template <class I>
ComPtr<I> Create(REFCLSID classId)
{
    ComPtr<I> object;
    // Without a factory the object stays null; the failure has already been recorded by Factory.
    if (ComPtr<IClassFactory> factory = Factory(classId)) {
        EXPECT_EQ(factory->CreateInstance(nullptr, __uuidof(I), object.ReceiveVoid()), S_OK);
    }
    return object;
}

// Requires the library to be unloadable before and after each test, so a reference that is never
// released is reported by the test that leaked it and not by a later one.
class ClassObjectsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests need not check the
        // module again.
        ASSERT_NE(Server().Module(), nullptr) << "cannot load DVR_DLL";
        ASSERT_EQ(Server().CanUnloadNow(), S_OK);
    }
    // The test body's locals are destroyed by now, so their ComPtrs no longer hold anything.
    void TearDown() override { EXPECT_EQ(Server().CanUnloadNow(), S_OK) << "objects of the library still live"; }

    static const ServerLibrary& Server() { return ServerLibrary::Instance(); }
};

// For each class, by class id: calls a member through the class's own
// interface and checks that it arrived.
struct ClassExercise {
    const CLSID* classId;
    // Gets a plain IUnknown and queries for what it needs, so the same exercise serves a separate
    // object and one reached through an aggregate.
    std::function<void(IUnknown*)> exercise;
};

// Expects objects fresh from the factory: the bag exercise, for one, counts exactly one property
// after adding its own.
std::vector<ClassExercise> Exercises()
{
    return {
        {&CLSID_DovraPropertyBag,
         [](IUnknown* object) {
             // An object of the wrong class already fails at this query.
             ComPtr<IDovraPropertyBag> bag = QueryRequired<IDovraPropertyBag>(object);
             VARIANT value;
             V_VT(&value) = VT_I4;
             V_I4(&value) = 7;
             BSTR name = SysAllocString(L"seven");
             EXPECT_EQ(bag->put_Property(name, value), S_OK);
             // An input BSTR stays the caller's, so it is freed here after the call.
             SysFreeString(name);
             LONG count = 0;
             EXPECT_EQ(bag->get_PropCount(&count), S_OK);
             EXPECT_EQ(count, 1);
         }},
        {&CLSID_DovraRange,
         [](IUnknown* object) {
             ComPtr<IDovraRange> range = QueryRequired<IDovraRange>(object);
             EXPECT_EQ(range->put_Start(12), S_OK);
             LONG start = 0;
             EXPECT_EQ(range->get_Start(&start), S_OK);
             EXPECT_EQ(start, 12);
         }},
        {&CLSID_DovraRanges,
         [](IUnknown* object) {
             ComPtr<IDovraRanges> ranges = QueryRequired<IDovraRanges>(object);
             BSTR text = SysAllocString(L"The cat sat.");
             EXPECT_EQ(ranges->put_Text(text), S_OK);
             SysFreeString(text);
             BSTR back = nullptr;
             EXPECT_EQ(ranges->get_Text(&back), S_OK);
             EXPECT_STREQ(back, L"The cat sat.");
             // A returned BSTR belongs to the caller.
             SysFreeString(back);
         }},
        {&CLSID_DovraRangeQuery,
         [](IUnknown* object) {
             ComPtr<IDovraRangeQuery> query = QueryRequired<IDovraRangeQuery>(object);
             // The query has no ranges of its own; it works on a collection passed in, so the
             // exercise makes one with a single range.
             ComPtr<IDovraRanges> ranges = Create<IDovraRanges>(CLSID_DovraRanges);
             ASSERT_NE(ranges.Get(), nullptr);
             ComPtr<IDovraRange> range;
             ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
             EXPECT_EQ(range->put_Length(3), S_OK);
             VARIANT found;
             // The range of length 3 is expected to cover position 1, hence one element in the
             // array.
             EXPECT_EQ(query->RangesAt(ranges.Get(), 1, VARIANT_FALSE, &found), S_OK);
             EXPECT_EQ(V_VT(&found), VT_ARRAY | VT_VARIANT);
             // The array member is read only once the type says that there is one; a wrong type
             // has been recorded just above.
             if (V_VT(&found) == (VT_ARRAY | VT_VARIANT)) {
                 EXPECT_EQ(V_ARRAY(&found)->rgsabound[0].cElements, 1u);
             }
             // Frees the array together with the references its elements hold.
             VariantClear(&found);
         }},
        {&CLSID_DovraRangeEditor,
         [](IUnknown* object) {
             ComPtr<IDovraRangeEditor> editor = QueryRequired<IDovraRangeEditor>(object);
             ComPtr<IDovraRanges> ranges = Create<IDovraRanges>(CLSID_DovraRanges);
             ASSERT_NE(ranges.Get(), nullptr);
             BSTR text = SysAllocString(L"cat");
             EXPECT_EQ(ranges->put_Text(text), S_OK);
             ComPtr<IDovraRange> range;
             ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
             EXPECT_EQ(range->put_Length(3), S_OK);
             // One edit, "cat" replaced by "dog": (0, 3, "dog").
             SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, 3);
             VARIANT* slots = nullptr;
             // Access locks the array and gives a direct pointer to its three elements, valid
             // until the matching unaccess.
             SafeArrayAccessData(array, reinterpret_cast<void**>(&slots));
             V_VT(&slots[0]) = VT_I4;
             V_I4(&slots[0]) = 0;
             V_VT(&slots[1]) = VT_I4;
             V_I4(&slots[1]) = 3;
             V_VT(&slots[2]) = VT_BSTR;
             // From here the array owns this string; it must not be freed separately.
             V_BSTR(&slots[2]) = SysAllocString(L"dog");
             // The lock has to go before the array can be destroyed: VariantClear fails on a
             // locked array.
             SafeArrayUnaccessData(array);
             VARIANT edits;
             V_VT(&edits) = VT_ARRAY | VT_VARIANT;
             // The variant takes over the array, so clearing edits below frees the array and "dog"
             // with it.
             V_ARRAY(&edits) = array;
             VARIANT emptied;
             EXPECT_EQ(editor->ApplyEdits(ranges.Get(), edits, VARIANT_FALSE, &emptied), S_OK);
             VariantClear(&edits);
             EXPECT_EQ(V_VT(&emptied), VT_ARRAY | VT_VARIANT);
             if (V_VT(&emptied) == (VT_ARRAY | VT_VARIANT)) {
                 // The edit replaces all three characters the range covered, and the one range
                 // emptied by it is listed.
                 EXPECT_EQ(V_ARRAY(&emptied)->rgsabound[0].cElements, 1u) << "the range lost 'cat'";
             }
             VariantClear(&emptied);
             EXPECT_EQ(ranges->get_Text(&text), S_OK);
             EXPECT_STREQ(text, L"dog");
             SysFreeString(text);
         }},
    };
}

// Finds the exercise by class id. A class added to kLibraryClasses needs an entry in Exercises as
// well, or the tests that come through here fail.
void Exercise(const LibraryClass& row, IUnknown* object)
{
    for (const ClassExercise& entry : Exercises()) {
        if (IsEqualCLSID(*entry.classId, *row.classId)) {
            entry.exercise(object);
            return;
        }
    }
    ADD_FAILURE() << "no exercise for " << row.progId;
}

TEST_F(ClassObjectsTest, UnknownClassIsNotAvailable)
{
    const CLSID unknown = {0x1EE5C34B, 0x5AA0, 0x4964, {0x86, 0x5A, 0x18, 0xF1, 0x23, 0x3E, 0xE9, 0x40}};
    // An id that belongs to no class, the null id, and an id that exists but names an interface.
    for (const CLSID* classId : {&unknown, &CLSID_NULL, &IID_IDovraRanges}) {
        // Starts out non-null, so the null checked below can only have been written by the call.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(Server().GetClassObject(*classId, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(Server().GetClassObject(CLSID_DovraRanges, IID_IClassFactory, nullptr), E_POINTER);
}

// The class object is a single object whichever interface it is asked for: equal IUnknown pointers
// are COM's test of identity.
TEST_F(ClassObjectsTest, EachClassHasOneClassObject)
{
    for (const LibraryClass& row : kLibraryClasses) {
        SCOPED_TRACE(row.progId);
        ComPtr<IUnknown> first, second;
        ASSERT_EQ(Server().GetClassObject(*row.classId, IID_IUnknown, first.ReceiveVoid()), S_OK);
        // Asked for as IClassFactory but kept as IUnknown, its base, so that the two pointers can
        // be compared directly.
        ASSERT_EQ(Server().GetClassObject(*row.classId, IID_IClassFactory, second.ReceiveVoid()), S_OK);
        EXPECT_EQ(first.Get(), second.Get());

        ComPtr<IUnknown> viaQuery;
        EXPECT_EQ(second->QueryInterface(IID_IUnknown, viaQuery.ReceiveVoid()), S_OK);
        EXPECT_EQ(viaQuery.Get(), first.Get());
        void* refused = reinterpret_cast<void*>(1);
        // The class object makes instances but does not serve their interface itself.
        EXPECT_EQ(first->QueryInterface(*row.defaultInterface, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
        // Set again, because the refusal before has already made it null and would hide a call
        // that leaves it alone.
        refused = reinterpret_cast<void*>(1);
        EXPECT_EQ(Server().GetClassObject(*row.classId, IID_IDispatch, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
    }
}

TEST_F(ClassObjectsTest, CreateInstanceMakesTheClassObjectsOwnClass)
{
    for (const LibraryClass& row : kLibraryClasses) {
        SCOPED_TRACE(row.progId);
        ComPtr<IClassFactory> factory = Factory(*row.classId);
        ASSERT_TRUE(factory);
        ComPtr<IUnknown> object;
        ASSERT_EQ(factory->CreateInstance(nullptr, *row.defaultInterface, object.ReceiveVoid()), S_OK);
        // The exercise shows that the factory made its own class: another class's object would not
        // answer the query or the calls.
        Exercise(row, object.Get());

        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
        // Asking for an interface the class lacks destroys the new object (checked in TearDown).
        void* refused = reinterpret_cast<void*>(1);
        // No class of the library serves this interface directly; a collection's enumerator is a
        // separate object.
        EXPECT_EQ(factory->CreateInstance(nullptr, IID_IEnumVARIANT, &refused), E_NOINTERFACE);
        EXPECT_EQ(refused, nullptr);
    }
}

// A host object that aggregates one of the library's objects: it answers
// IUnknown itself and hands every other request to the inner object.
class Outer final : public HostUnknown<IUnknown> {
public:
    // The count starts at 1, the default of HostUnknown, and belongs to the caller, who has to
    // attach it and not add another.
    static Outer* Make() { return new Outer; }

    HRESULT Aggregate(IClassFactory* factory, REFIID iid)
    {
        // Passing this makes the new object count on and identify itself as the outer one. For
        // IID_IUnknown the result is the inner object's own IUnknown, whose references do not
        // count on the outer object, so holding it in m_inner makes no cycle.
        return factory->CreateInstance(this, iid, m_inner.ReceiveVoid());
    }
    IUnknown* Inner() const { return m_inner.Get(); }

private:
    // Private, so that an Outer is made only on the heap through Make; the last Release deletes
    // it.
    Outer() = default;
    ~Outer() = default;

    HRESULT QueryOther(REFIID iid, void** out) override
    {
        // A pointer handed out here counts on the outer object, although the inner one answers the
        // query.
        return m_inner ? m_inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }

    // Released when the Outer is destroyed, which ends the inner object unless someone else holds
    // its own IUnknown.
    ComPtr<IUnknown> m_inner;
};

TEST_F(ClassObjectsTest, AggregationOnlyThroughIUnknown)
{
    for (const LibraryClass& row : kLibraryClasses) {
        SCOPED_TRACE(row.progId);
        ComPtr<IClassFactory> factory = Factory(*row.classId);
        ASSERT_TRUE(factory);
        // Attach takes over the first reference without adding one, so the count stays 1 and the
        // later checks can name exact numbers.
        ComPtr<IUnknown> outerHold = ComPtr<IUnknown>::Attach(Outer::Make());
        Outer* outer = static_cast<Outer*>(outerHold.Get());

        void* refused = reinterpret_cast<void*>(1);
        // Under COM's rules the outer object may ask only for IUnknown at creation, as it needs
        // the inner object's own one to control its life.
        EXPECT_EQ(factory->CreateInstance(outer, *row.defaultInterface, &refused), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(refused, nullptr);
        EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, &refused), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(outer->References(), 1u) << "a refused request touches no reference of the outer object";
    }
}

TEST_F(ClassObjectsTest, AggregatedObjectCountsOnTheOuterObject)
{
    for (const LibraryClass& row : kLibraryClasses) {
        SCOPED_TRACE(row.progId);
        ComPtr<IClassFactory> factory = Factory(*row.classId);
        ASSERT_TRUE(factory);
        ComPtr<IUnknown> outerHold = ComPtr<IUnknown>::Attach(Outer::Make());
        Outer* outer = static_cast<Outer*>(outerHold.Get());
        ASSERT_EQ(outer->Aggregate(factory.Get(), IID_IUnknown), S_OK);
        ASSERT_NE(outer->Inner(), nullptr);
        // Still only outerHold: holding the inner object does not count on the outer one.
        EXPECT_EQ(outer->References(), 1u);

        // The inner IUnknown answers for itself.
        ComPtr<IUnknown> innerAgain;
        // This one IUnknown does not delegate to the outer object, neither for identity nor for
        // counting.
        ASSERT_EQ(outer->Inner()->QueryInterface(IID_IUnknown, innerAgain.ReceiveVoid()), S_OK);
        EXPECT_EQ(innerAgain.Get(), outer->Inner());
        EXPECT_EQ(outer->References(), 1u);
        // Let go, so that the outer object alone holds the inner one from here on.
        innerAgain.Reset();

        {
            // Interfaces reached through the outer object count on it and reach the inner object.
            ComPtr<IUnknown> primary;
            // The outer object does not know this interface, so the request passes through
            // QueryOther to m_inner.
            ASSERT_EQ(outerHold->QueryInterface(*row.defaultInterface, primary.ReceiveVoid()), S_OK);
            // outerHold and primary.
            EXPECT_EQ(outer->References(), 2u);
            Exercise(row, primary.Get());

            ComPtr<IUnknown> identity;
            ASSERT_EQ(primary->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
            EXPECT_EQ(identity.Get(), outerHold.Get()) << "the aggregate's identity is the outer object";
            ComPtr<IDispatch> dispatch;
            EXPECT_EQ(primary->QueryInterface(IID_IDispatch, dispatch.ReceiveVoid()), S_OK);
            // outerHold, primary, identity and dispatch, one reference each.
            EXPECT_EQ(outer->References(), 4u);
            // Called on an inner interface, yet the count returned is the outer object's.
            EXPECT_EQ(primary->AddRef(), 5u);
            EXPECT_EQ(primary->Release(), 4u);
        }
        // The end of the scope released primary, identity and dispatch: 4 - 3 = 1.
        EXPECT_EQ(outer->References(), 1u);
        EXPECT_EQ(Server().CanUnloadNow(), S_FALSE) << "the inner object holds a module lock";
    }
}

// Each thing that must keep the library loaded, made and then let go.
struct Holder {
    const char* name;
    // Makes the holder; returns what keeps it alive.
    std::function<std::vector<ComPtr<IUnknown>>()> make;
};

TEST_F(ClassObjectsTest, CannotUnloadWhileAnythingLives)
{
    // Each entry returns only the pointer under test; whatever else it made is released when its
    // lambda ends.
    const std::vector<Holder> holders = {
        {"bag", [] { return std::vector<ComPtr<IUnknown>>{Create<IUnknown>(CLSID_DovraPropertyBag)}; }},
        {"range", [] { return std::vector<ComPtr<IUnknown>>{Create<IUnknown>(CLSID_DovraRange)}; }},
        {"collection", [] { return std::vector<ComPtr<IUnknown>>{Create<IUnknown>(CLSID_DovraRanges)}; }},
        {"query", [] { return std::vector<ComPtr<IUnknown>>{Create<IUnknown>(CLSID_DovraRangeQuery)}; }},
        {"editor", [] { return std::vector<ComPtr<IUnknown>>{Create<IUnknown>(CLSID_DovraRangeEditor)}; }},
        {"range outliving its collection",
         [] {
             ComPtr<IDovraRange> range;
             ComPtr<IDovraRanges> ranges = Create<IDovraRanges>(CLSID_DovraRanges);
             // A vector with one null element, so that front() is valid and the check in the loop
             // fails cleanly.
             if (!ranges) return std::vector<ComPtr<IUnknown>>{nullptr};
             EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
             // The new ComPtr takes its own reference before range and ranges go, so only the
             // range is left to hold the library.
             return std::vector<ComPtr<IUnknown>>{ComPtr<IUnknown>(range.Get())};
         }},
        {"enumerator outliving its collection",
         [] {
             ComPtr<IUnknown> enumerator;
             ComPtr<IDovraRanges> ranges = Create<IDovraRanges>(CLSID_DovraRanges);
             if (!ranges) return std::vector<ComPtr<IUnknown>>{nullptr};
             ComPtr<IDovraRange> range;
             EXPECT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
             VARIANT missing;
             // The usual form of an omitted optional argument, used here for both arguments.
             V_VT(&missing) = VT_ERROR;
             V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
             EXPECT_EQ(ranges->get_EnumRanges(missing, missing, enumerator.Receive()), S_OK);
             // The collection and the range are let go on return; the enumerator alone has to keep
             // the library loaded.
             return std::vector<ComPtr<IUnknown>>{enumerator};
         }},
        {"class object held by the host",
         [] {
             ComPtr<IUnknown> factory;
             EXPECT_EQ(Server().GetClassObject(CLSID_DovraRange, IID_IUnknown, factory.ReceiveVoid()), S_OK);
             return std::vector<ComPtr<IUnknown>>{factory};
         }},
    };
    for (const Holder& holder : holders) {
        SCOPED_TRACE(holder.name);
        {
            // Lives in a scope of its own, so that the holder is gone before the second check.
            std::vector<ComPtr<IUnknown>> alive = holder.make();
            ASSERT_TRUE(alive.front());
            EXPECT_EQ(Server().CanUnloadNow(), S_FALSE);
        }
        EXPECT_EQ(Server().CanUnloadNow(), S_OK);
    }

    // A class object asked for twice holds one lock per host reference, none once only the module keeps it.
    ComPtr<IClassFactory> factory = Factory(CLSID_DovraRanges);
    ASSERT_TRUE(factory);
    ComPtr<IClassFactory> again = Factory(CLSID_DovraRanges);
    factory.Reset();
    // The first reference is gone but the second still counts.
    EXPECT_EQ(Server().CanUnloadNow(), S_FALSE);
    again.Reset();
    EXPECT_EQ(Server().CanUnloadNow(), S_OK);
}

// Follows the count through two locks and two unlocks. The factory is released before each check
// because a host reference to it keeps the library loaded by itself and would hide the effect of
// the locks.
TEST_F(ClassObjectsTest, LockServerCountsEachLock)
{
    ComPtr<IClassFactory> factory = Factory(CLSID_DovraPropertyBag);
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory.Reset();
    EXPECT_EQ(Server().CanUnloadNow(), S_FALSE);
    // A lock belongs to the module and not to the pointer it was made through, so a factory
    // fetched anew can undo it: two locks become one here and none after the next round.
    factory = Factory(CLSID_DovraPropertyBag);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(Server().CanUnloadNow(), S_FALSE) << "one lock is left";
    factory = Factory(CLSID_DovraPropertyBag);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(Server().CanUnloadNow(), S_OK);
}

}  // namespace
