// IDispatch of every object, served from the registered type library.
// The first test runs before the library is registered in this process's view.

#include "range/DovraPropertyBag.h"
#include "range/DovraRange.h"
#include "range/DovraRangeQuery.h"
#include "range/DovraRanges.h"
#include "server/TypeInfoCache.h"
#include "tests/support/ComTest.h"

namespace {

class DispatchTest : public ComTest {
protected:
    // Leave the prefix as the suite found it: other suites check the
    // unregistered state too.
    static void TearDownTestSuite() { UnregisterTestTypeLibrary(); }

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
        for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->Get());
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
        if (flags == DISPATCH_PROPERTYPUT) {
            params.rgdispidNamedArgs = &named;
            params.cNamedArgs = 1;
        }
        Variant ignored;
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result ? result : &ignored,
                              nullptr, nullptr);
    }
};

template <class T, class I>
ComPtr<IDispatch> CreateDispatch()
{
    ComPtr<IDispatch> object;
    EXPECT_EQ(CreateComInstance<T>(nullptr, IID_IDispatch, object.ReceiveVoid()), S_OK);
    return object;
}

TEST_F(DispatchTest, BeforeRegistrationNamesFailButTheTablesWork)
{
    UnregisterTestTypeLibrary();
    TypeInfoCache::ReleaseAll();
    ComPtr<IDispatch> object = CreateDispatch<CDovraRanges, IDovraRanges5>();
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Count")};
    DISPID id;
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Receive()), hr);
    EXPECT_FALSE(info);

    ComPtr<IDovraRanges> ranges = QueryRequired<IDovraRanges>(object.Get());
    EXPECT_EQ(ranges->put_Text(B(L"works").Get()), S_OK);
    LONG count = -1;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

TEST_F(DispatchTest, TypeInfoCountIsOneOnEveryObject)
{
    for (ComPtr<IDispatch> object : {CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>(),
                                     CreateDispatch<CDovraRange, IDovraRange>(),
                                     CreateDispatch<CDovraRanges, IDovraRanges5>(),
                                     CreateDispatch<CDovraRangeQuery, IDovraRangeQuery>()}) {
        UINT count = 0;
        EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
        EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
        EXPECT_EQ(object->GetTypeInfo(0, 0, nullptr), E_POINTER);
    }
}

TEST_F(DispatchTest, NamesResolveToTheirDispatchIds)
{
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    struct Row {
        const wchar_t* name;
        DISPID id;
    };
    const Row collection[] = {{L"Load2", 0x2C},       {L"RemoveOnPutText", 0x25}, {L"PropCount", 0x01},
                              {L"item", 0x12},        {L"Count", 0x11},           {L"EnumRanges", 0x1E},
                              {L"CreateRange", 0x2F}, {L"Data", 0x24},            {L"ReplaceText4Range", 0x2A},
                              {L"clear", 0x23},       {L"LOAD2", 0x2C},           {L"removeonputtext", 0x25}};
    ComPtr<IDispatch> ranges = CreateDispatch<CDovraRanges, IDovraRanges5>();
    for (const Row& row : collection) EXPECT_EQ(IdOf(ranges.Get(), row.name), row.id) << row.name;

    ComPtr<IDispatch> range = CreateDispatch<CDovraRange, IDovraRange>();
    EXPECT_EQ(IdOf(range.Get(), L"OriginLength"), 0x14);
    EXPECT_EQ(IdOf(range.Get(), L"Save"), 0x16);
    IdOf(range.Get(), L"Count", DISP_E_UNKNOWNNAME);

    ComPtr<IDispatch> bag = CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>();
    EXPECT_EQ(IdOf(bag.Get(), L"DeleteAll"), 0x05);
    IdOf(bag.Get(), L"Start", DISP_E_UNKNOWNNAME);

    ComPtr<IDispatch> query = CreateDispatch<CDovraRangeQuery, IDovraRangeQuery>();
    EXPECT_EQ(IdOf(query.Get(), L"RangesAt"), 0x01);
    EXPECT_EQ(IdOf(query.Get(), L"rangesin"), 0x02);
    EXPECT_EQ(IdOf(query.Get(), L"RangesWith"), 0x03);
    IdOf(query.Get(), L"Count", DISP_E_UNKNOWNNAME);

    // Several names at once go to the type information.
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"InsertTag"), const_cast<LPOLESTR>(L"Pos")};
    DISPID ids[2] = {};
    EXPECT_EQ(ranges->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
    EXPECT_EQ(ids[0], 0x1A);
    EXPECT_EQ(ids[1], 0);
}

TEST_F(DispatchTest, InvokeByNameReachesTheMembers)
{
    ASSERT_EQ(RegisterTestTypeLibrary(), S_OK);
    ComPtr<IDispatch> bag = CreateDispatch<CDovraPropertyBag, IDovraPropertyBag>();
    EXPECT_EQ(Call(bag.Get(), L"Property", DISPATCH_PROPERTYPUT, {VStr(L"colour"), VStr(L"red")}), S_OK);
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
    EXPECT_EQ(Call(bag.Get(), L"PropName", DISPATCH_PROPERTYGET, {VI4(7)}, &name), E_INVALIDARG);

    ComPtr<IDispatch> ranges = CreateDispatch<CDovraRanges, IDovraRanges5>();
    EXPECT_EQ(Call(ranges.Get(), L"Text", DISPATCH_PROPERTYPUT, {VStr(L"abc")}), S_OK);
    Variant text;
    EXPECT_EQ(Call(ranges.Get(), L"Text", DISPATCH_PROPERTYGET, {}, &text), S_OK);
    EXPECT_EQ(W(V_BSTR(&text)), L"abc");
}

}  // namespace
