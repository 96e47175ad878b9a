// The object layer: which interfaces each object answers, the method wrapper's
// edge, the re-entrant object lock, aggregation and the module lock count.

#include <atomic>
#include <new>
#include <thread>

#include "range/DovraPropertyBag.h"
#include "range/DovraRange.h"
#include "range/DovraRanges.h"
#include "com/MethodWrapper.h"
#include "tests/support/ComTest.h"
#include "testkit/HostUnknown.h"

namespace {

using ComLayerTest = ComTest;

// Asks for IUnknown with no outer object, so the caller gets a plain instance. A failure is
// recorded but not fatal, because a function that returns a value cannot use ASSERT; the first
// test therefore checks the pointer before using it.
template <class T>
ComPtr<IUnknown> Create()
{
    ComPtr<IUnknown> object;
    EXPECT_EQ(CreateComInstance<T>(nullptr, IID_IUnknown, object.ReceiveVoid()), S_OK);
    return object;
}

struct QueryCase {
    const char* object;
    // A function pointer rather than an object, so a row's instance is made and released within
    // its own pass of the loop.
    ComPtr<IUnknown> (*create)();
    std::vector<const IID*> answered;
    std::vector<const IID*> refused;
};

TEST_F(ComLayerTest, EachObjectAnswersItsInterfacesWithOneTable)
{
    const std::vector<QueryCase> cases = {
        {"bag", &Create<CDovraPropertyBag>,
         {&IID_IUnknown, &IID_IDispatch, &IID_IDovraPropertyBag},
         {&IID_IDovraRange, &IID_IDovraRanges, &IID_IStream, &IID_ISupportErrorInfo, &IID_IPersistStream}},
        {"range", &Create<CDovraRange>,
         {&IID_IUnknown, &IID_IDispatch, &IID_IDovraPropertyBag, &IID_IDovraRange},
         {&IID_IDovraRanges, &IID_IDovraRanges5, &IID_ISupportErrorInfo, &IID_IPersistStream}},
        {"ranges", &Create<CDovraRanges>,
         {&IID_IUnknown, &IID_IDispatch, &IID_IDovraPropertyBag, &IID_IDovraRanges, &IID_IDovraRanges2,
          &IID_IDovraRanges3, &IID_IDovraRanges4, &IID_IDovraRanges5},
         {&IID_IDovraRange, &IID_IEnumVARIANT, &IID_ISupportErrorInfo, &IID_IPersistStreamInit}},
    };
    for (const QueryCase& row : cases) {
        SCOPED_TRACE(row.object);
        ComPtr<IUnknown> object = row.create();
        ASSERT_TRUE(object);
        for (const IID* iid : row.answered) {
            ComPtr<IUnknown> answer;
            EXPECT_EQ(object->QueryInterface(*iid, answer.ReceiveVoid()), S_OK);
            // Both pointers were filled through a void pointer, with no cast to adjust them, so
            // this compares raw addresses. A second interface table in the object would give a
            // different address and fail here.
            EXPECT_EQ(answer.Get(), object.Get()) << "every interface shares the one table";
        }
        for (const IID* iid : row.refused) {
            // The non-null start value shows that a refusal clears the output; starting from null
            // would hide a QueryInterface that leaves it untouched.
            void* answer = reinterpret_cast<void*>(1);
            EXPECT_EQ(object->QueryInterface(*iid, &answer), E_NOINTERFACE);
            EXPECT_EQ(answer, nullptr);
        }
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    }
}

TEST_F(ComLayerTest, EveryLiveObjectHoldsOneModuleLock)
{
    EXPECT_EQ(ServerModule::Instance().LockCount(), 0);
    {
        ComPtr<IUnknown> bag = Create<CDovraPropertyBag>();
        ComPtr<IUnknown> range = Create<CDovraRange>();
        ComPtr<IUnknown> ranges = Create<CDovraRanges>();
        EXPECT_EQ(ServerModule::Instance().LockCount(), 3);
        // Another interface on the same collection adds a reference, not an object, so the count
        // stays at 3 until AddRange makes a range: 3 + 1 = 4.
        ComPtr<IDovraRanges> typed = QueryRequired<IDovraRanges>(ranges.Get());
        ComPtr<IDovraRange> added;
        ASSERT_EQ(typed->AddRange(-1, added.Receive()), S_OK);
        EXPECT_EQ(ServerModule::Instance().LockCount(), 4);
    }
    EXPECT_EQ(ServerModule::Instance().LockCount(), 0);
}

// A minimal object of the layer, to drive the wrapper's edge directly.
class Probe : public ObjectRoot, public IUnknown {
public:
    using Interfaces = InterfaceMap<IUnknown>;
};

TEST_F(ComLayerTest, WrapperTurnsEveryFailureIntoAnHresultAndFreesTheLock)
{
    ComObject<Probe>* probe;
    ASSERT_EQ(ComObject<Probe>::CreateObject(&probe), S_OK);
    ComPtr<IUnknown> keep(probe);

    struct Row {
        const char* label;
        void (*fail)();
        HRESULT expected;
    };
    // Exhausted memory is expected as E_FAIL, not E_OUTOFMEMORY, and the thrown int shows that the
    // catch is not limited to types derived from std::exception.
    const Row rows[] = {
        {"raised HRESULT", [] { Raise(STG_E_UNKNOWN); }, STG_E_UNKNOWN},
        {"raised from a nested call", [] { RaiseIfFailed(E_UNEXPECTED); }, E_UNEXPECTED},
        {"memory exhausted", [] { throw std::bad_alloc(); }, E_FAIL},
        {"anything else", [] { throw 42; }, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(Method(*probe, row.fail), row.expected);
        // Another thread must get the lock at once.
        std::atomic<HRESULT> other{E_PENDING};
        // The lock is re-entrant, so a second call from this thread would succeed even if the
        // failure had left it held; it takes a different thread to tell. With the lock still held,
        // the join would not return. S_FALSE also shows that a success code other than S_OK passes
        // through unchanged.
        std::thread t([&] { other = Method(*probe, [] { return S_FALSE; }); });
        t.join();
        EXPECT_EQ(other.load(), S_FALSE);
    }
    // Argument checks run before the lock and are answered the same way.
    EXPECT_EQ(Method(*probe, [] { RequirePointer(static_cast<int*>(nullptr)); }, [] { ADD_FAILURE(); }), E_POINTER);
    // The lock is re-entrant: a member may call another member of the same object.
    EXPECT_EQ(Method(*probe, [&] { return Method(*probe, [] { return S_FALSE; }); }), S_FALSE);
}

TEST_F(ComLayerTest, RealMemberFailureLeavesTheLockFreeForAnotherThread)
{
    ComPtr<IDovraRanges> ranges;
    ASSERT_EQ(CreateComInstance<CDovraRanges>(nullptr, IID_IDovraRanges, ranges.ReceiveVoid()), S_OK);
    BSTR name = nullptr;
    // A new collection holds no properties and no ranges, so index 5, and even index 0 below, is
    // out of range. Both refusals come from real members and must release the lock as they leave.
    EXPECT_EQ(ranges->get_PropName(5, &name), E_INVALIDARG);
    ComPtr<IDovraRange> none;
    EXPECT_EQ(ranges->get_item(0, none.Receive()), E_INVALIDARG);
    std::atomic<HRESULT> other{E_PENDING};
    LONG count = -1;
    std::thread t([&] { other = ranges->get_Count(&count); });
    t.join();
    EXPECT_EQ(other.load(), S_OK);
    EXPECT_EQ(count, 0);
}

// An outer object that owns a server object as its inner part.
class Outer final : public HostUnknown<IUnknown> {
public:
    Outer() : HostUnknown(1, HostLifetime::Stack) {}

    // Holds the IUnknown that an aggregated creation returns, which answers for the inner object
    // itself. The collection's other interfaces pass QueryInterface to the outer object, so
    // forwarding to one of those from QueryOther would lead straight back here.
    ComPtr<IUnknown> inner;

private:
    HRESULT QueryOther(REFIID iid, void** out) override { return inner->QueryInterface(iid, out); }
};

TEST_F(ComLayerTest, AggregatedCollectionPassesIdentityAndCountsToTheOuterObject)
{
    Outer outer;
    void* refused = reinterpret_cast<void*>(1);
    // Under COM's aggregation rule an outer object must ask for IUnknown at creation, since it
    // needs the inner object's own identity. Another interface is refused and the pointer is
    // cleared.
    EXPECT_EQ(CreateComInstance<CDovraRanges>(&outer, IID_IDovraRanges, &refused), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(refused, nullptr);
    ASSERT_EQ(CreateComInstance<CDovraRanges>(&outer, IID_IUnknown, outer.inner.ReceiveVoid()), S_OK);
    // One lock, not two: the refused creation above left no object behind.
    EXPECT_EQ(ServerModule::Instance().LockCount(), 1);

    ULONG before = outer.References();
    IDovraRanges* ranges = nullptr;
    ASSERT_EQ(outer.inner->QueryInterface(IID_IDovraRanges, reinterpret_cast<void**>(&ranges)), S_OK);
    EXPECT_EQ(outer.References(), before + 1) << "the reference went to the outer object";
    ComPtr<IUnknown> identity;
    ASSERT_EQ(ranges->QueryInterface(IID_IUnknown, identity.ReceiveVoid()), S_OK);
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    // Drops the reference that the query took on outer; otherwise the count after the final
    // Release would be before + 1.
    identity.Reset();

    ASSERT_EQ(ranges->put_Text(B(L"abc").Get()), S_OK);
    Bstr text;
    ASSERT_EQ(ranges->get_Text(text.Receive()), S_OK);
    EXPECT_EQ(W(text), L"abc");
    ranges->Release();
    EXPECT_EQ(outer.References(), before);

    // The inner object keeps its own count behind this pointer, so releasing it ends the
    // collection while outer still exists.
    outer.inner.Reset();
    EXPECT_EQ(ServerModule::Instance().LockCount(), 0);
}

int g_termStepRuns = 0;
void CountTermStepRun() { ++g_termStepRuns; }

// What is kept until the module ends adds its release each time it keeps
// something; the release runs once per end of the module, and again after a
// module that has ended is used again.
TEST_F(ComLayerTest, ATermStepRunsOnceEachTimeTheModuleEnds)
{
    ServerModule& module = ServerModule::Instance();
    g_termStepRuns = 0;
    // Adding the same function twice before the end still gives one run. Term also forgets the
    // steps it ran, which is why a second Term leaves the count at 1 and a new add is needed to
    // reach 2.
    module.AddTermStepOnce(&CountTermStepRun);
    module.AddTermStepOnce(&CountTermStepRun);
    module.Term();
    EXPECT_EQ(g_termStepRuns, 1);
    module.Term();
    EXPECT_EQ(g_termStepRuns, 1) << "a step runs at the one end it was added for";
    module.AddTermStepOnce(&CountTermStepRun);
    module.Term();
    EXPECT_EQ(g_termStepRuns, 2) << "added again after the module ended";
}

int g_idleStepRuns = 0;
void CountIdleStepRun() { ++g_idleStepRuns; }

// What is kept only for objects to come is given back when the last object
// goes: an idle step runs once, when the lock count falls to 0, not while
// objects remain, and not again until it is added again.
TEST_F(ComLayerTest, AnIdleStepRunsOnceWhenTheLastObjectGoes)
{
    ServerModule& module = ServerModule::Instance();
    g_idleStepRuns = 0;
    ComPtr<IUnknown> first = Create<CDovraRange>();
    ComPtr<IUnknown> second = Create<CDovraRange>();
    module.AddIdleStepOnce(&CountIdleStepRun);
    module.AddIdleStepOnce(&CountIdleStepRun);
    first.Reset();
    EXPECT_EQ(g_idleStepRuns, 0) << "an object remains";
    second.Reset();
    EXPECT_EQ(g_idleStepRuns, 1);
    Create<CDovraRange>();
    EXPECT_EQ(g_idleStepRuns, 1) << "a step runs at the one idle moment it was added for";
    module.AddIdleStepOnce(&CountIdleStepRun);
    Create<CDovraRange>();
    EXPECT_EQ(g_idleStepRuns, 2) << "added again";
}

// Both counters are shared by the instantiations of the template below, so the totals cover
// refused and accepted objects together.
int g_finalSteps = 0;
int g_destroyed = 0;

// A class with a final construction step that answers result.
template <HRESULT result>
class WithFinalStep : public IPersist {
public:
    using Interfaces = InterfaceMap<IPersist>;
    virtual ~WithFinalStep() { ++g_destroyed; }
    HRESULT FinalConstruct() noexcept
    {
        ++g_finalSteps;
        return result;
    }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
};

class WithoutFinalStep : public IPersist {
public:
    using Interfaces = InterfaceMap<IPersist>;
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
};

// The step runs where a class declares one, plain or aggregated: its refusal
// is the creation's result and the half-made object is destroyed. A class
// without one is made all the same.
TEST_F(ComLayerTest, AFinalConstructionStepRunsWhereAClassDeclaresOne)
{
    g_finalSteps = g_destroyed = 0;
    Outer outer;
    for (IUnknown* aggregate : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(&outer)}) {
        SCOPED_TRACE(aggregate ? "aggregated" : "plain");
        ComPtr<IUnknown> refused;
        EXPECT_EQ(CreateComInstance<WithFinalStep<E_ACCESSDENIED>>(aggregate, IID_IUnknown, refused.ReceiveVoid()),
                  E_ACCESSDENIED);
        EXPECT_EQ(refused.Get(), nullptr);
        // Declared inside the loop, so these are released at the end of each pass, the aggregated
        // ones while outer is still alive.
        ComPtr<IUnknown> accepted, plain;
        EXPECT_EQ(CreateComInstance<WithFinalStep<S_OK>>(aggregate, IID_IUnknown, accepted.ReceiveVoid()), S_OK);
        EXPECT_EQ(CreateComInstance<WithoutFinalStep>(aggregate, IID_IUnknown, plain.ReceiveVoid()), S_OK);
        EXPECT_NE(accepted.Get(), nullptr);
        EXPECT_NE(plain.Get(), nullptr);
    }
    // Two classes with the step, made in two passes, give 2 x 2 = 4 runs and as many destructions.
    // WithoutFinalStep touches neither counter.
    EXPECT_EQ(g_finalSteps, 4);
    EXPECT_EQ(g_destroyed, 4) << "the refused objects at once, the accepted ones on their last release";
}

}  // namespace
