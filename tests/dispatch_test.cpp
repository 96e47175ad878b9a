// IDispatch of every object, served from the registered type library.
// The first test runs before the library is registered in this process's view.

#include "range/DovraPropertyBag.h"
#include "range/DovraRange.h"
#include "range/DovraRangeEditor.h"
#include "range/DovraRangeQuery.h"
#include "range/DovraRanges.h"
#include "com/TypeInfoCache.h"
#include "tests/support/ComTest.h"

#include <thread>

namespace {

// Gives the tests two helpers for late-bound calls: IdOf turns a name into an id, and Call builds
// on it to invoke a member with arguments in their written order.
class DispatchTest : public ComTest {
protected:
    // Leave the prefix as the suite found it: other suites check the
    // unregistered state too.
    static void TearDownTestSuite() { UnregisterTestTypeLibrary(); }

    // Checks the lookup's result against the expected one, so a caller that expects a failure can
    // ignore the returned id. A mismatch is recorded with the name and the test goes on.
    static DISPID IdOf(IDispatch* object, const wchar_t* name, HRESULT expected = S_OK)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), expected) << name;
        return id;
    }

    static HRESULT Call(IDispatch* object, const wchar_t* name, WORD flags, std::vector<Variant> args,
                        VARIANT* result = nullptr)
    {
        DISPID id = IdOf(object, name);
        // Arguments travel in reverse order.
        std::vector<VARIANT> reversed;
        // The copies are shallow: strings still belong to args, which lives until this function
        // returns and so outlasts Invoke. The copies must not be cleared, or the strings would be
        // freed twice.
        for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->Get());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        // A property put has to name its new value with DISPID_PROPERTYPUT. Named arguments come
        // first in the array, and the reversal has already put the value there: Property with
        // "colour", "red" travels as "red", "colour", and the one named id describes "red".
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        // Invoke gets a place for the result even when the caller passes none, so a returned value
        // has somewhere to go.
        Variant ignored;
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result ? result : &ignored,
                              nullptr, nullptr);
    }
};

template <class T, class I>
ComPtr<IDispatch> CreateDispatch()
{
    ComPtr<IDispatch> object;
    // Asks for IDispatch straight from creation, so the tests start with the same interface a
    // script host would hold.
    EXPECT_EQ(CreateComInstance<T>(nullptr, IID_IDispatch, object.ReceiveVoid()), S_OK);
    return object;
}

TEST_F(DispatchTest, BeforeRegistrationNamesFailButTheTablesWork)
{
    UnregisterTestTypeLibrary();
    // Type information loaded by an earlier test would let names resolve even with the
    // registration gone, so the cache is emptied as well.
    TypeInfoCache::ReleaseAll();
    ComPtr<IDispatch> object = CreateDispatch<CDovraRanges, IDovraRanges5>();
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Count")};
    DISPID id;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    ComPtr<ITypeInfo> info;
    // The exact failure code is left open, but both routes to the type information must report the
    // same one and hand out no object.
    EXPECT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Receive()), hr);
    EXPECT_FALSE(info);

    // Calls through the interface table need no type information, so the same object still works:
    // the text is stored and the count reads 0 instead of the -1 set beforehand.
    ComPtr<IDovraRanges> ranges = QueryRequired<IDovraRanges>(object.Get());
    EXPECT_EQ(ranges->put_Text(B(L"works").Get()), S_OK);
    LONG count = -1;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(DispatchTest, TypeInfoCountIsOneOnEveryObject)
{
    // This test does not register the library itself, so the count of 1 must not depend on
    // registration. The null checks use the same objects: a missing out pointer is E_POINTER.
    for (ComPtr<IDispatch> object : {CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>(),
                                     CreateDispatch<CDovraRange, IDovraRange>(),
                                     CreateDispatch<CDovraRanges, IDovraRanges5>(),
                                     CreateDispatch<CDovraRangeQuery, IDovraRangeQuery>(),
                                     CreateDispatch<CDovraRangeEditor, IDovraRangeEditor>()}) {
        UINT count = 0;
        EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
        EXPECT_EQ(object->GetTypeInfo(0, 0, nullptr), E_POINTER);
    }
}

TEST_F(DispatchTest, NamesResolveToTheirDispatchIds)
{
    // An ASSERT, because every lookup below depends on the registration and would only repeat the
    // same failure.
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    struct Row {
        const wchar_t* name;
        DISPID id;
    };
    // Several rows differ from one another only in case, such as Load2 and LOAD2, both 0x2C: a
    // lookup by name must ignore case. The ids are part of the contract with clients that stored
    // them at compile time.
    const Row collection[] = {{L"Load2", 0x2C},       {L"RemoveOnPutText", 0x25}, {L"PropCount", 0x01},
                              {L"item", 0x12},        {L"Count", 0x11},           {L"EnumRanges", 0x1E},
                              {L"CreateRange", 0x2F}, {L"Data", 0x24},            {L"ReplaceText4Range", 0x2A},
                              {L"clear", 0x23},       {L"LOAD2", 0x2C},           {L"removeonputtext", 0x25}};
    ComPtr<IDispatch> ranges = CreateDispatch<CDovraRanges, IDovraRanges5>();
    for (const Row& row : collection) EXPECT_EQ(IdOf(ranges.Get(), row.name), row.id) << row.name;

    ComPtr<IDispatch> range = CreateDispatch<CDovraRange, IDovraRange>();
    EXPECT_EQ(IdOf(range.Get(), L"OriginLength"), 0x14);
    EXPECT_EQ(IdOf(range.Get(), L"Save"), 0x16);
    // The check is inside IdOf, so the returned id is dropped. Count exists on the collection but
    // not on a range: a name must be looked up in the object's own interface, not across the
    // library.
    IdOf(range.Get(), L"Count", DISP_E_UNKNOWNNAME);

    ComPtr<IDispatch> bag = CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>();
    EXPECT_EQ(IdOf(bag.Get(), L"DeleteAll"), 0x05);
    IdOf(bag.Get(), L"Start", DISP_E_UNKNOWNNAME);

    ComPtr<IDispatch> query = CreateDispatch<CDovraRangeQuery, IDovraRangeQuery>();
    EXPECT_EQ(IdOf(query.Get(), L"RangesAt"), 0x01);
    EXPECT_EQ(IdOf(query.Get(), L"rangesin"), 0x02);
    EXPECT_EQ(IdOf(query.Get(), L"RangesWith"), 0x03);
    IdOf(query.Get(), L"Count", DISP_E_UNKNOWNNAME);

    ComPtr<IDispatch> editor = CreateDispatch<CDovraRangeEditor, IDovraRangeEditor>();
    EXPECT_EQ(IdOf(editor.Get(), L"ApplyEdits"), 0x01);
    EXPECT_EQ(IdOf(editor.Get(), L"applyedits"), 0x01);
    IdOf(editor.Get(), L"RangesAt", DISP_E_UNKNOWNNAME);

    // Several names at once go to the type information.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"InsertTag"), const_cast<LPOLESTR>(L"Pos")};
    DISPID ids[2] = {};
    // With more than one name, the first is the member and the rest are its parameters. A
    // parameter's id is its zero-based position, so 0 for Pos makes it the first parameter of
    // InsertTag.
    EXPECT_EQ(ranges->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
    EXPECT_EQ(ids[0], 0x1A);
    EXPECT_EQ(ids[1], 0);
}

TEST_F(DispatchTest, InvokeByNameReachesTheMembers)
{
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    ComPtr<IDispatch> bag = CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>();
    EXPECT_EQ(Call(bag.Get(), L"Property", DISPATCH_PROPERTYPUT, {VStr(L"colour"), VStr(L"red")}), S_OK);
    // A double goes in here, but the bag gives it back as a VT_I4: 2.5 is read below as 2. The
    // count of 2 further down comes from this put and the one before it.
    EXPECT_EQ(Call(bag.Get(), L"Property", DISPATCH_PROPERTYPUT, {VStr(L"size"), VR8(2.5)}), S_OK);

    Variant colour;
    EXPECT_EQ(Call(bag.Get(), L"Property", DISPATCH_PROPERTYGET, {VStr(L"colour")}, &colour), S_OK);
    ASSERT_EQ(colour.Type(), VT_BSTR);
    EXPECT_EQ(W(V_BSTR(&colour)), L"red");
    Variant size;
    EXPECT_EQ(Call(bag.Get(), L"Property", DISPATCH_PROPERTYGET, {VStr(L"size")}, &size), S_OK);
    EXPECT_EQ(size.Type(), VT_I4);
    EXPECT_EQ(V_I4(&size), 2);

    Variant count;
    EXPECT_EQ(Call(bag.Get(), L"PropCount", DISPATCH_PROPERTYGET, {}, &count), S_OK);
    EXPECT_EQ(V_I4(&count), 2);

    // A member's failure comes back as its HRESULT.
    Variant name;
    // The bag holds two properties, so index 7 names none. The member's E_INVALIDARG must arrive
    // as it is, not wrapped in DISP_E_EXCEPTION.
    EXPECT_EQ(Call(bag.Get(), L"PropName", DISPATCH_PROPERTYGET, {VI4(7)}, &name), E_INVALIDARG);

    ComPtr<IDispatch> ranges = CreateDispatch<CDovraRanges, IDovraRanges5>();
    EXPECT_EQ(Call(ranges.Get(), L"Text", DISPATCH_PROPERTYPUT, {VStr(L"abc")}), S_OK);
    Variant text;
    EXPECT_EQ(Call(ranges.Get(), L"Text", DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(W(V_BSTR(&text)), L"abc");
}

// Null arrays are refused before anything reaches the type information, which
// would read through them.
TEST_F(DispatchTest, NullArgumentsAreRefusedBeforeTheTypeInformation)
{
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    ComPtr<IDispatch> ranges = CreateDispatch<CDovraRanges, IDovraRanges5>();
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Count"), const_cast<LPOLESTR>(L"Text")};
    LPOLESTR nullName[] = {nullptr};
    DISPID ids[2];
    // Each row leaves out one thing and keeps the rest valid, so a failure points at one check.
    // One and two names are both tried because they may be served by different routes: the
    // object's own table or the type information.
    const struct {
        const char* label;
        LPOLESTR* names;
        UINT count;
        DISPID* ids;
    } lookups[] = {
        {"no name array, one name", nullptr, 1, ids},
        {"no name array, two names", nullptr, 2, ids},
        {"no id array, one name", names, 1, nullptr},
        {"no id array, two names", names, 2, nullptr},
        {"a null name", nullName, 1, ids},
    };
    for (const auto& c : lookups)
        EXPECT_EQ(ranges->GetIDsOfNames(IID_NULL, c.names, c.count, LOCALE_USER_DEFAULT, c.ids), E_POINTER)
            << c.label;

    VARIANT arg;
    V_VT(&arg) = VT_I4;
    V_I4(&arg) = 0;
    DISPID named = DISPID_PROPERTYPUT;
    // Claims one argument but has no array to hold it.
    DISPPARAMS noArgs{nullptr, nullptr, 1, 0};
    // The argument is there, but one named argument is claimed without an array of ids.
    DISPPARAMS noNames{&arg, nullptr, 1, 1};
    const struct {
        const char* label;
        DISPPARAMS* params;
    } calls[] = {{"no DISPPARAMS", nullptr}, {"no argument array", &noArgs}, {"no named-argument array", &noNames}};
    // The id 0x11 is Count, passed directly so that no name lookup comes before the call under
    // test.
    for (const auto& c : calls) {
        Variant result;
        EXPECT_EQ(ranges->Invoke(0x11, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, c.params, &result,
                                 nullptr, nullptr),
                  E_POINTER)
            << c.label;
    }
    // The counterpart to the refusals: 0x25 is RemoveOnPutText, put with a complete argument list.
    // Result, EXCEPINFO and argument-error pointers are null here and must be accepted, as they
    // are optional.
    DISPPARAMS put{&arg, &named, 1, 1};
    EXPECT_EQ(ranges->Invoke(0x25, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr,
                             nullptr),
              S_OK)
        << "a well-formed call still gets through";
}

// The caller's EXCEPINFO is out-only: what it holds on the way in decides
// nothing and is never freed; it is written only when DISP_E_EXCEPTION is
// the result.
TEST_F(DispatchTest, LeftoversInTheCallersExcepInfoAreNeitherReadNorFreed)
{
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    ComPtr<IDispatch> bag = CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>();
    DISPID id = IdOf(bag.Get(), L"PropName");
    // A made-up address that was never allocated as a string. Code that reads or frees it is
    // likely to fault, and code that overwrites it is caught by the comparisons below.
    BSTR leftover = reinterpret_cast<BSTR>(static_cast<INT_PTR>(0x5A5A5A50));
    // Tried with a success and a failure code on the way in: if the code already in the structure
    // had any influence, the two rounds would differ.
    for (HRESULT leftoverCode : {S_OK, E_FAIL}) {
        EXCEPINFO info{};
        info.bstrSource = info.bstrDescription = info.bstrHelpFile = leftover;
        info.scode = leftoverCode;
        // Index 7 in an empty bag makes the member fail, which is the path on which leftovers
        // could be taken for real error details.
        Variant index = VI4(7), name;
        DISPPARAMS params{&index.Get(), nullptr, 1, 0};
        UINT argError = 0;
        EXPECT_EQ(bag->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &params, &name, &info,
                              &argError),
                  E_INVALIDARG);
        EXPECT_EQ(info.bstrSource, leftover);
        EXPECT_EQ(info.bstrDescription, leftover);
        EXPECT_EQ(info.bstrHelpFile, leftover);
        EXPECT_EQ(info.scode, leftoverCode);
    }
}

// The first calls on several threads at once load the information once and
// all see it whole.
TEST_F(DispatchTest, FirstCallsOnManyThreadsAgree)
{
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    // Emptied so that the threads below meet at the first load. With the information already
    // cached, the race under test would not happen.
    TypeInfoCache::ReleaseAll();
    constexpr int kThreads = 8;
    std::vector<ComPtr<IDispatch>> objects;
    for (int i = 0; i < kThreads; ++i) objects.push_back(CreateDispatch<CDovraRanges, IDovraRanges5>());
    DISPID ids[kThreads];
    HRESULT results[kThreads];
    // Starts as nulls, so a thread whose lookup fails leaves a null behind and the release loop
    // can skip it.
    ITypeInfo* infos[kThreads] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop variable moves on while the thread
        // starts. Each thread writes only to its own slot of the arrays, so they need no lock.
        threads.emplace_back([&, i] {
            LPOLESTR name = const_cast<LPOLESTR>(i % 2 ? L"Count" : L"count");
            results[i] = objects[i]->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &ids[i]);
            if (SUCCEEDED(results[i])) objects[i]->GetTypeInfo(0, LOCALE_USER_DEFAULT, &infos[i]);
        });
    }
    // The arrays are read only after every thread has ended; the join also makes the threads'
    // writes visible here.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(results[i], S_OK) << i;
        EXPECT_EQ(ids[i], 0x11) << i;
        // The same pointer in each slot shows that one shared object was handed out. Each
        // successful GetTypeInfo gave its own reference, so each slot is released once. Slot 0 is
        // released in the first round, but later rounds only compare its address and do not call
        // through it.
        EXPECT_EQ(infos[i], infos[0]) << i;
        if (infos[i]) infos[i]->Release();
    }
}

}  // namespace
