// A compiled host: only CoCreateInstance and what dist/ ships (DvrRange.h,
// DvrRange_i.c), calling every member of every interface through the
// interface tables, with the platform's own streams and storages.
// The library must be registered (host_runner does it).

#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wrl/client.h>
#include <string>
#include <vector>

#include "HostCalls.h"
#include "LibraryClasses.h"

using Microsoft::WRL::ComPtr;

namespace {

// An owned BSTR.
class Str {
public:
    Str() = default;
    explicit Str(const wchar_t* text) : m_s(SysAllocString(text)) {}
    // Takes an explicit length, so units after an embedded null are kept, where the constructor
    // above stops at the first null.
    Str(const wchar_t* units, UINT length) : m_s(SysAllocStringLen(units, length)) {}
    ~Str() { SysFreeString(m_s); }
    Str(const Str&) = delete;
    Str& operator=(const Str&) = delete;

    BSTR Get() const { return m_s; }
    // Frees the old string before handing out the address, because a callee overwrites an out
    // parameter without freeing it. One Str can therefore serve several calls in a row.
    BSTR* Out()
    {
        SysFreeString(m_s);
        m_s = nullptr;
        return &m_s;
    }
    bool IsNull() const { return m_s == nullptr; }
    // Uses the stored length rather than a terminator. A null and an empty BSTR both give an empty
    // wstring, so a test that must tell them apart asks IsNull.
    std::wstring Text() const { return m_s ? std::wstring(m_s, SysStringLen(m_s)) : std::wstring(); }

private:
    BSTR m_s = nullptr;
};

// An owned VARIANT.
class Var {
public:
    // The type field must be valid before the first VariantClear, which would otherwise act on
    // whatever the memory held.
    Var() { VariantInit(&m_v); }
    ~Var() { VariantClear(&m_v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;

    static Var Long(LONG value) { Var v; V_VT(&v.m_v) = VT_I4; V_I4(&v.m_v) = value; return v; }
    static Var String(const wchar_t* value) { Var v; V_VT(&v.m_v) = VT_BSTR; V_BSTR(&v.m_v) = SysAllocString(value); return v; }
    // VT_ERROR with DISP_E_PARAMNOTFOUND is how Automation passes an optional argument that the
    // caller left out.
    static Var Missing() { Var v; V_VT(&v.m_v) = VT_ERROR; V_ERROR(&v.m_v) = DISP_E_PARAMNOTFOUND; return v; }
    // Takes over the bits and empties the source, so a BSTR or array inside is released once. The
    // factories above return by value and need this, since copying is deleted.
    Var(Var&& other) noexcept : m_v(other.m_v) { VariantInit(&other.m_v); }

    // On a temporary, as in Var::Long(1).Get(), the reference is good until the end of the full
    // expression, which covers the call it is passed to.
    VARIANT& Get() { return m_v; }
    VARIANT* Out() { VariantClear(&m_v); return &m_v; }

private:
    VARIANT m_v;
};

// A failed creation is recorded but does not stop the test, as gtest's ASSERT macros need a
// function returning void. The result is then null, so callers that go on to use it check it
// first.
template <class I>
ComPtr<I> Create(REFCLSID classId)
{
    ComPtr<I> object;
    EXPECT_EQ(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, __uuidof(I),
                               reinterpret_cast<void**>(object.GetAddressOf())),
              S_OK);
    return object;
}

ComPtr<IDovraRanges5> NewRanges() { return Create<IDovraRanges5>(CLSID_DovraRanges); }

std::wstring TextOf(IDovraRanges* rs)
{
    Str text;
    EXPECT_EQ(rs->get_Text(text.Out()), S_OK);
    return text.Text();
}

std::wstring OriginTextOf(IDovraRanges* rs)
{
    Str text;
    EXPECT_EQ(rs->get_OriginText(text.Out()), S_OK);
    return text.Text();
}

// The returned ComPtr holds its own reference. Where a test keeps just the raw pointer of a
// temporary Item, the collection's reference is what keeps the object alive.
ComPtr<IDovraRange> Item(IDovraRanges* rs, LONG index)
{
    ComPtr<IDovraRange> range;
    EXPECT_EQ(rs->get_item(index, range.GetAddressOf()), S_OK);
    return range;
}

LONG CountOf(IDovraRanges* rs)
{
    // Starts at -1 so that a call which fails without writing cannot pass for an empty collection.
    LONG count = -1;
    EXPECT_EQ(rs->get_Count(&count), S_OK);
    return count;
}

// The second number is the length and not the end: [4, 3) covers positions 4, 5 and 6. The
// expected strings in the tests use this notation.
std::string Span(IDovraRange* r)
{
    LONG s = 0, l = 0;
    r->get_Start(&s);
    r->get_Length(&l);
    return "[" + std::to_string(s) + ", " + std::to_string(l) + ")";
}

std::string OriginSpan(IDovraRange* r)
{
    LONG s = 0, l = 0;
    r->get_OriginStart(&s);
    r->get_OriginLength(&l);
    return "[" + std::to_string(s) + ", " + std::to_string(l) + ")";
}

// Lists the ranges in collection order, not by position, so a test sees reordering as well as
// wrong numbers.
std::string Spans(IDovraRanges* rs)
{
    std::string out;
    for (LONG i = 0; i < CountOf(rs); ++i) out += Span(Item(rs, i).Get());
    return out;
}

// Index -1 appends. AddRange hands back the collection's own object, so the start and length set
// afterwards change the stored range.
ComPtr<IDovraRange> Add(IDovraRanges* rs, LONG start, LONG length)
{
    ComPtr<IDovraRange> range;
    EXPECT_EQ(rs->AddRange(-1, range.GetAddressOf()), S_OK);
    if (range) {
        range->put_Start(start);
        range->put_Length(length);
    }
    return range;
}

// 'The cat sat.' with A [4, 3), B [8, 3), C [0, 12), D [12, 0).
ComPtr<IDovraRanges5> CatSat()
{
    ComPtr<IDovraRanges5> rs = NewRanges();
    Str text(L"The cat sat.");
    // The text goes in before the ranges: a new collection has RemoveOnPutText at 1, and
    // CollectionCore sets it to 0 before it expects ranges to outlive a put_Text.
    EXPECT_EQ(rs->put_Text(text.Get()), S_OK);
    Add(rs.Get(), 4, 3);
    Add(rs.Get(), 8, 3);
    Add(rs.Get(), 0, 12);
    Add(rs.Get(), 12, 0);
    return rs;
}

ComPtr<IStream> MemoryStream()
{
    ComPtr<IStream> stream;
    // TRUE makes the stream free its memory block on the last release, so no caller has to.
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()), S_OK);
    return stream;
}

// A target past the end is allowed; a later write there makes the stream grow.
// PersistenceOnPlatformCarriers relies on this with offset 100.
void Rewind(IStream* stream, LONGLONG to = 0)
{
    LARGE_INTEGER move;
    move.QuadPart = to;
    EXPECT_EQ(stream->Seek(move, STREAM_SEEK_SET, nullptr), S_OK);
}

// Reads the whole stream wherever its seek pointer stood and leaves the pointer at the end, so
// whoever reads the stream next must rewind it.
std::vector<BYTE> BytesOf(IStream* stream)
{
    STATSTG stat{};
    // STATFLAG_NONAME keeps Stat from allocating a name that would have to be freed here.
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<BYTE> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    Rewind(stream);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    bytes.resize(read);
    return bytes;
}

std::vector<BYTE> BytesOf(VARIANT& data)
{
    std::vector<BYTE> bytes;
    // Another type gives an empty vector, which then fails the caller's comparison instead of
    // being read as an array.
    if (V_VT(&data) != (VT_ARRAY | VT_UI1)) return bytes;
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(V_ARRAY(&data), &raw))) return bytes;
    const BYTE* begin = static_cast<const BYTE*>(raw);
    // Copies the bytes while the array is locked, since the raw pointer is not valid after
    // SafeArrayUnaccessData.
    bytes.assign(begin, begin + V_ARRAY(&data)->rgsabound[0].cElements);
    SafeArrayUnaccessData(V_ARRAY(&data));
    return bytes;
}

// The locals of a test body, its ComPtrs included, are destroyed before TearDown runs. A reference
// still held at that point was leaked by the test or by the library, and shows up in the test that
// caused it.
class CppHostTest : public ::testing::Test {
protected:
    // The library that CoCreateInstance loaded: nothing of it may still live.
    void TearDown() override { ExpectLibraryCanUnloadNow(); }
};

TEST_F(CppHostTest, EachClassByItsClassIdAndProgId)
{
    for (const LibraryClass& row : kLibraryClasses) {
        CLSID found;
        // Fatal, because without a found class id the lines below would use an uninitialised
        // CLSID.
        ASSERT_EQ(CLSIDFromProgID(row.progId, &found), S_OK);
        EXPECT_TRUE(IsEqualCLSID(found, *row.classId));
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, *row.newestInterface,
                                   reinterpret_cast<void**>(object.GetAddressOf())),
                  S_OK);
    }
    ComPtr<IDovraRange> notARange;
    // Creation itself must fail when the class does not offer the requested interface.
    EXPECT_EQ(CoCreateInstance(CLSID_DovraRanges, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRange,
                               reinterpret_cast<void**>(notARange.GetAddressOf())),
              E_NOINTERFACE);
}

TEST_F(CppHostTest, BagMembers)
{
    ComPtr<IDovraPropertyBag> bag = Create<IDovraPropertyBag>(CLSID_DovraPropertyBag);
    ASSERT_TRUE(bag);
    Str b(L"b"), a(L"a"), missing(L"missing");
    EXPECT_EQ(bag->put_Property(b.Get(), Var::Long(1).Get()), S_OK);
    EXPECT_EQ(bag->put_Property(a.Get(), Var::String(L"two").Get()), S_OK);
    LONG count = 0;
    EXPECT_EQ(bag->get_PropCount(&count), S_OK);
    EXPECT_EQ(count, 2);
    Str name;
    // Names come in the order they were added, not sorted: "b" went in first, so index 1 is "a".
    // With two properties, index 2 is the first one refused.
    EXPECT_EQ(bag->get_PropName(1, name.Out()), S_OK);
    EXPECT_EQ(name.Text(), L"a");
    EXPECT_EQ(bag->get_PropName(2, name.Out()), E_INVALIDARG);
    EXPECT_TRUE(name.IsNull());
    Var value;
    EXPECT_EQ(bag->get_Property(a.Get(), value.Out()), S_OK);
    EXPECT_EQ(V_VT(&value.Get()), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&value.Get()), L"two");
    // An absent property is a success code, so SUCCEEDED alone does not reveal it. The caller has
    // to look for S_FALSE or for the "missing argument" value checked below.
    EXPECT_EQ(bag->get_Property(missing.Get(), value.Out()), S_FALSE);
    EXPECT_EQ(V_VT(&value.Get()), VT_ERROR);
    EXPECT_EQ(V_ERROR(&value.Get()), DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(bag->DeleteProperty(b.Get()), S_OK);
    EXPECT_EQ(bag->DeleteProperty(b.Get()), S_FALSE);
    EXPECT_EQ(bag->DeleteAll(), S_OK);
    EXPECT_EQ(bag->get_PropCount(&count), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(bag->get_PropCount(nullptr), E_POINTER);
}

TEST_F(CppHostTest, RangeMembersAndItsRecordOnAPlatformStream)
{
    ComPtr<IDovraRange> range = Create<IDovraRange>(CLSID_DovraRange);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->put_Start(1), S_OK);
    EXPECT_EQ(range->put_Length(2), S_OK);
    EXPECT_EQ(range->put_OriginStart(3), S_OK);
    // A negative length is stored as given; the record below must carry the sign too.
    EXPECT_EQ(range->put_OriginLength(-1), S_OK);
    EXPECT_EQ(Span(range.Get()) + OriginSpan(range.Get()), "[1, 2)[3, -1)");
    EXPECT_EQ(range->get_Start(nullptr), E_POINTER);

    ComPtr<IStream> stream = MemoryStream();
    EXPECT_EQ(range->Save(stream.Get()), S_OK);
    // The record is 18 bytes: two zero bytes, then start, length, origin start and origin length
    // as 32-bit little-endian numbers. 1, 2 and 3 are followed by -1 as four 0xFF bytes.
    EXPECT_EQ(BytesOf(stream.Get()), (std::vector<BYTE>{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0xFF, 0xFF,
                                                         0xFF, 0xFF}));
    ComPtr<IDovraRange> loaded = Create<IDovraRange>(CLSID_DovraRange);
    // BytesOf left the seek pointer behind the record.
    Rewind(stream.Get());
    EXPECT_EQ(loaded->Load(stream.Get()), S_OK);
    EXPECT_EQ(Span(loaded.Get()) + OriginSpan(loaded.Get()), "[1, 2)[3, -1)");
    EXPECT_EQ(range->Save(nullptr), E_POINTER);
    // A live object that is no stream gives E_NOINTERFACE, which keeps it apart from the E_POINTER
    // for null.
    EXPECT_EQ(range->Load(range.Get()), E_NOINTERFACE);
}

TEST_F(CppHostTest, CollectionCore)
{
    ComPtr<IDovraRanges5> rs = NewRanges();
    ASSERT_TRUE(rs);
    Str text;
    EXPECT_EQ(rs->get_Text(text.Out()), S_OK);
    EXPECT_TRUE(text.IsNull()) << "a text never set is a null string";
    Str cat(L"The cat sat."), origin(L"Le chat");
    EXPECT_EQ(rs->put_Text(cat.Get()), S_OK);
    // Putting the text that is already there changes nothing and says so with S_FALSE.
    EXPECT_EQ(rs->put_Text(cat.Get()), S_FALSE);
    EXPECT_EQ(rs->put_OriginText(origin.Get()), S_OK);
    EXPECT_EQ(OriginTextOf(rs.Get()), L"Le chat");

    ComPtr<IDovraRange> first = Add(rs.Get(), 4, 3);
    ComPtr<IDovraRange> front;
    EXPECT_EQ(rs->AddRange(0, front.GetAddressOf()), S_OK);
    EXPECT_EQ(Item(rs.Get(), 0).Get(), front.Get());
    ComPtr<IDovraRange> none;
    // The collection holds two ranges here, so index 3 lies beyond the place right after the last
    // one.
    EXPECT_EQ(rs->AddRange(3, none.GetAddressOf()), E_INVALIDARG);
    EXPECT_EQ(none.Get(), nullptr);

    ComPtr<IDovraRange> own = Create<IDovraRange>(CLSID_DovraRange);
    // An index in use replaces that range, and an index equal to the count appends. Two ranges
    // therefore become three, and the same object now stands at both 0 and 2.
    EXPECT_EQ(rs->put_item(0, own.Get()), S_OK);
    EXPECT_EQ(rs->put_item(CountOf(rs.Get()), own.Get()), S_OK);
    EXPECT_EQ(CountOf(rs.Get()), 3);
    EXPECT_EQ(Item(rs.Get(), 2).Get(), own.Get());
    EXPECT_EQ(rs->put_item(0, nullptr), E_POINTER);
    EXPECT_EQ(rs->RemoveRange(2), S_OK);
    EXPECT_EQ(rs->RemoveRange(2), E_INVALIDARG);

    LONG flag = 0;
    EXPECT_EQ(rs->get_RemoveOnPutText(&flag), S_OK);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(rs->put_RemoveOnPutText(0), S_OK);
    Str other(L"Other");
    // With the flag at 0 both ranges outlive the change of text.
    EXPECT_EQ(rs->put_Text(other.Get()), S_OK);
    EXPECT_EQ(CountOf(rs.Get()), 2);
    EXPECT_EQ(rs->RemoveAllRanges(), S_OK);
    EXPECT_EQ(CountOf(rs.Get()), 0);
    EXPECT_EQ(rs->Clear(), S_OK);
    EXPECT_EQ(rs->get_Text(text.Out()), S_OK);
    EXPECT_FALSE(text.IsNull()) << "Clear leaves empty strings";

    ComPtr<IDovraRanges> fresh;
    EXPECT_EQ(rs->CreateRanges(fresh.GetAddressOf()), S_OK);
    EXPECT_EQ(CountOf(fresh.Get()), 0);
    ComPtr<IDovraRange> detached;
    // A range made this way belongs to no collection: the count checked below stays 0.
    EXPECT_EQ(rs->CreateRange(detached.GetAddressOf()), S_OK);
    EXPECT_EQ(Span(detached.Get()), "[0, 0)");
    EXPECT_EQ(CountOf(rs.Get()), 0);
}

TEST_F(CppHostTest, EditsKeepTheRangesAligned)
{
    ComPtr<IDovraRanges5> rs = CatSat();
    Str big(L"big ");
    // An insertion at a range's start moves the range and does not widen it: A goes from 4 to 8. C
    // has the position inside it and grows from 12 to 16, and the empty D moves along with the end
    // of the text.
    EXPECT_EQ(rs->InsertString(4, big.Get()), S_OK);
    EXPECT_EQ(TextOf(rs.Get()), L"The big cat sat.");
    EXPECT_EQ(Spans(rs.Get()), "[8, 3)[12, 3)[0, 16)[16, 0)");
    EXPECT_EQ(rs->RemoveString(4, 4), S_OK);
    EXPECT_EQ(Spans(rs.Get()), "[4, 3)[8, 3)[0, 12)[12, 0)");
    // The text is 12 units long again, so 13 is past its end.
    EXPECT_EQ(rs->InsertString(13, big.Get()), E_INVALIDARG);
    EXPECT_EQ(rs->RemoveString(0, 0), S_FALSE);

    Str origin(L"Le chat"), oui(L"Oui, ");
    EXPECT_EQ(rs->put_OriginText(origin.Get()), S_OK);
    ComPtr<IDovraRange> a = Item(rs.Get(), 0);
    a->put_OriginStart(3);
    a->put_OriginLength(4);
    // "Oui, " has 5 units, so the origin start moves from 3 to 8. The span in the text stays as it
    // was, because the two texts are edited independently.
    EXPECT_EQ(rs->InsertOriginString(0, oui.Get()), S_OK);
    EXPECT_EQ(OriginTextOf(rs.Get()), L"Oui, Le chat");
    EXPECT_EQ(OriginSpan(a.Get()) + Span(a.Get()), "[8, 4)[4, 3)");
    EXPECT_EQ(rs->RemoveOriginString(0, 5), S_OK);
    EXPECT_EQ(OriginSpan(a.Get()), "[3, 4)");
}

TEST_F(CppHostTest, RangeTextAndTags)
{
    ComPtr<IDovraRanges5> rs = CatSat();
    Str text;
    EXPECT_EQ(rs->get_RangeText(0, text.Out()), S_OK);
    EXPECT_EQ(text.Text(), L"cat");
    EXPECT_EQ(rs->get_RangeText(4, text.Out()), E_INVALIDARG);
    Str tiger(L"tiger");
    // The range takes in its new text: A grows from 3 to 5, and what follows shifts by the
    // difference of 2, so B goes from 8 to 10 and C's length from 12 to 14.
    EXPECT_EQ(rs->ReplaceText4Range(0, tiger.Get()), S_OK);
    EXPECT_EQ(TextOf(rs.Get()), L"The tiger sat.");
    EXPECT_EQ(Spans(rs.Get()), "[4, 5)[10, 3)[0, 14)[14, 0)");
    // No origin text or origin span has been set yet. The same call succeeds below, once both are
    // there.
    EXPECT_EQ(rs->ReplaceOriginText4Range(0, tiger.Get()), E_NOTIMPL);
    Str origin(L"Le chat dort."), chien(L"chien");
    // Ranges survive a new origin text even with RemoveOnPutText still at 1; range 0 is fetched
    // and used right after.
    rs->put_OriginText(origin.Get());
    ComPtr<IDovraRange> a = Item(rs.Get(), 0);
    a->put_OriginStart(3);
    a->put_OriginLength(4);
    EXPECT_EQ(rs->get_RangeOriginText(0, text.Out()), S_OK);
    EXPECT_EQ(text.Text(), L"chat");
    EXPECT_EQ(rs->ReplaceOriginText4Range(0, chien.Get()), S_OK);
    EXPECT_EQ(OriginTextOf(rs.Get()), L"Le chien dort.");

    Str tag;
    // The returned tag carries a running number, 1 here and 2 for the next one, and the value
    // after the P when one is given. The spaces at both ends belong to the tag.
    EXPECT_EQ(rs->InsertTag(0, Var::Missing().Get(), tag.Out()), S_OK);
    EXPECT_EQ(tag.Text(), L" ZQYW1P ");
    EXPECT_EQ(rs->InsertTag(0, Var::Long(42).Get(), tag.Out()), S_OK);
    EXPECT_EQ(tag.Text(), L" ZQYW2P42 ");
    // The second tag has 10 units and stands in front, which pushes the first, 8 units long, from
    // 0 to 10. The tags are ranges of the collection too, ahead of the four from CatSat.
    EXPECT_EQ(Span(Item(rs.Get(), 0).Get()) + Span(Item(rs.Get(), 1).Get()), "[0, 10)[10, 8)");
    EXPECT_EQ(rs->RemoveTag(0), S_OK);
    EXPECT_EQ(rs->RemoveTag(0), S_OK);
    // Both tags are gone, and the ordinary range now at the front is left alone.
    EXPECT_EQ(rs->RemoveTag(0), S_FALSE);
    EXPECT_EQ(TextOf(rs.Get()), L"The tiger sat.");
    EXPECT_EQ(rs->InsertTag(0, Var::Long(1).Get(), nullptr), E_POINTER);
}

TEST_F(CppHostTest, EnumRangesWalkedThroughIEnumVARIANT)
{
    ComPtr<IDovraRanges5> rs = CatSat();
    Str kind(L"kind");
    Item(rs.Get(), 1)->put_Property(kind.Get(), Var::String(L"verb").Get());
    Item(rs.Get(), 2)->put_Property(kind.Get(), Var::String(L"all").Get());

    ComPtr<IUnknown> unknown;
    EXPECT_EQ(rs->get_EnumRanges(Var::Missing().Get(), Var::Missing().Get(), unknown.GetAddressOf()), S_OK);
    ComPtr<IEnumVARIANT> all;
    ASSERT_EQ(unknown.As(&all), S_OK);
    VARIANT items[5];
    for (VARIANT& v : items) VariantInit(&v);
    ULONG fetched = 0;
    // Asking for more than is left gives S_FALSE together with the items that there are, so the
    // count decides how many slots to read and clear.
    EXPECT_EQ(all->Next(5, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 4u);
    for (ULONG i = 0; i < fetched; ++i) {
        EXPECT_EQ(V_VT(&items[i]), VT_DISPATCH);
        ComPtr<IDovraRange> range;
        EXPECT_EQ(V_DISPATCH(&items[i])->QueryInterface(IID_IDovraRange,
                                                        reinterpret_cast<void**>(range.GetAddressOf())),
                  S_OK);
        EXPECT_EQ(range.Get(), Item(rs.Get(), static_cast<LONG>(i)).Get()) << "the collection's own objects";
        // Next handed over a reference with the item. Without this release the range would outlive
        // the test and the check in TearDown would fail.
        VariantClear(&items[i]);
    }
    EXPECT_EQ(all->Reset(), S_OK);
    // The enumerator now stands at B, the second range, and the clone is taken from there.
    EXPECT_EQ(all->Skip(1), S_OK);
    ComPtr<IEnumVARIANT> clone;
    EXPECT_EQ(all->Clone(clone.GetAddressOf()), S_OK);
    EXPECT_EQ(clone->Next(1, items, &fetched), S_OK);
    ComPtr<IDovraRange> second;
    EXPECT_EQ(V_DISPATCH(&items[0])->QueryInterface(IID_IDovraRange, reinterpret_cast<void**>(second.GetAddressOf())),
              S_OK);
    ASSERT_TRUE(second);
    EXPECT_EQ(Span(second.Get()), "[8, 3)") << "a clone starts where its source stood";
    VariantClear(&items[0]);
    EXPECT_EQ(all->Next(1, items, &fetched), S_OK);
    EXPECT_EQ(V_DISPATCH(&items[0]), static_cast<IDispatch*>(Item(rs.Get(), 1).Get())) << "the clone moved alone";
    VariantClear(&items[0]);

    // GetAddressOf does not release what the pointer holds, so the old enumerator must be let go
    // before the variable is used as an out parameter again.
    unknown.Reset();
    EXPECT_EQ(rs->get_EnumRanges(Var::String(L"kind").Get(), Var::String(L"all").Get(), unknown.GetAddressOf()),
              S_OK);
    ComPtr<IEnumVARIANT> filtered;
    ASSERT_EQ(unknown.As(&filtered), S_OK);
    EXPECT_EQ(filtered->Next(2, items, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    VariantClear(&items[0]);
    unknown.Reset();
    // No match gives S_FALSE and a null pointer, not an empty enumerator, so a caller must check
    // before walking the result.
    EXPECT_EQ(rs->get_EnumRanges(Var::String(L"none").Get(), Var::Missing().Get(), unknown.GetAddressOf()),
              S_FALSE);
    EXPECT_EQ(unknown.Get(), nullptr);
}

TEST_F(CppHostTest, ConcatenateAndExtractRanges)
{
    ComPtr<IDovraRanges5> rs = NewRanges(), other = NewRanges();
    Str ab(L"ab"), xyz(L"xyz"), cd(L"cd"), uv(L"uv");
    rs->put_Text(ab.Get());
    rs->put_OriginText(xyz.Get());
    other->put_Text(cd.Get());
    other->put_OriginText(uv.Get());
    ComPtr<IDovraRange> source = Add(other.Get(), 0, 2);
    source->put_OriginLength(2);
    // The appended range is shifted by the lengths the target's texts had before: the start by 2
    // for "ab", and the origin start by 3 for "xyz".
    EXPECT_EQ(rs->Concatenate(other.Get()), S_OK);
    EXPECT_EQ(TextOf(rs.Get()) + L"/" + OriginTextOf(rs.Get()), L"abcd/xyzuv");
    EXPECT_EQ(Span(Item(rs.Get(), 0).Get()) + OriginSpan(Item(rs.Get(), 0).Get()), "[2, 2)[3, 2)");
    EXPECT_EQ(rs->Concatenate(nullptr), E_POINTER);

    ComPtr<IDovraRanges5> hello = NewRanges();
    Str text(L"Hello big world"), origin(L"Hallo grosse Welt");
    hello->put_Text(text.Get());
    hello->put_OriginText(origin.Get());
    ComPtr<IDovraRange> b = Add(hello.Get(), 6, 3);
    b->put_OriginStart(6);
    b->put_OriginLength(6);
    // This range serves as the window to cut out: 9 units from 6 are "big world" in the text, and
    // 11 units from 6 are "grosse Welt" in the origin text.
    ComPtr<IDovraRange> dims = Create<IDovraRange>(CLSID_DovraRange);
    dims->put_Start(6);
    dims->put_Length(9);
    dims->put_OriginStart(6);
    dims->put_OriginLength(11);
    ComPtr<IDovraRanges5> dst = NewRanges();
    EXPECT_EQ(hello->ExtractRanges(dims.Get(), dst.Get()), S_OK);
    EXPECT_EQ(TextOf(dst.Get()) + L"/" + OriginTextOf(dst.Get()), L"big world/grosse Welt");
    // Positions are counted from the window's start, so 6 becomes 0 in both texts.
    EXPECT_EQ(Span(Item(dst.Get(), 0).Get()) + OriginSpan(Item(dst.Get(), 0).Get()), "[0, 3)[0, 6)");
    dims->put_Length(0);
    dims->put_OriginLength(0);
    EXPECT_EQ(hello->ExtractRanges(dims.Get(), dst.Get()), S_FALSE);
}

TEST_F(CppHostTest, PersistenceOnPlatformCarriers)
{
    ComPtr<IDovraRanges5> rs = CatSat();
    Str owner(L"owner");
    rs->put_Property(owner.Get(), Var::String(L"me").Get());

    // A stream, at an offset for Save2/Load2.
    ComPtr<IStream> stream = MemoryStream();
    Rewind(stream.Get(), 100);
    EXPECT_EQ(rs->Save2(stream.Get(), 0), S_OK);
    ComPtr<IDovraRanges5> loaded = NewRanges();
    // Save2 wrote from the current position, so the stream must be back at the same offset for
    // Load2. Load, tested below, seeks to the start by itself.
    Rewind(stream.Get(), 100);
    EXPECT_EQ(loaded->Load2(stream.Get(), -1), S_OK);
    EXPECT_EQ(TextOf(loaded.Get()), L"The cat sat.");
    EXPECT_EQ(Spans(loaded.Get()), "[4, 3)[8, 3)[0, 12)[12, 0)");

    stream = MemoryStream();
    EXPECT_EQ(rs->Save(stream.Get()), S_OK);
    loaded = NewRanges();
    EXPECT_EQ(loaded->Load(stream.Get()), S_OK) << "Load rewinds";
    EXPECT_EQ(CountOf(loaded.Get()), 4);

    // A structured storage in memory.
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.GetAddressOf()), S_OK);
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                           storage.GetAddressOf()),
              S_OK);
    // The same Save and Load members serve streams and storages, so the interfaces of the object
    // passed in decide how it is written.
    EXPECT_EQ(rs->Save(storage.Get()), S_OK);
    loaded = NewRanges();
    EXPECT_EQ(loaded->Load(storage.Get()), S_OK);
    EXPECT_EQ(TextOf(loaded.Get()), L"The cat sat.");
    Var value;
    EXPECT_EQ(loaded->get_Property(owner.Get(), value.Out()), S_OK);
    EXPECT_STREQ(V_BSTR(&value.Get()), L"me");

    // Data: a byte array out and in.
    ComPtr<IDovraRanges5> ab = NewRanges();
    Str text(L"AB");
    ab->put_Text(text.Get());
    Var data;
    EXPECT_EQ(ab->get_Data(data.Out()), S_OK);
    // The text is stored as its length in units, 2 as a 32-bit little-endian number, followed by
    // the UTF-16 units of "AB" without a terminator of their own being counted.
    EXPECT_EQ(BytesOf(data.Get()),
              (std::vector<BYTE>{0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0x41, 0, 0x42, 0, 0, 0, 0}));
    EXPECT_EQ(rs->get_Data(data.Out()), S_OK);
    loaded = NewRanges();
    EXPECT_EQ(loaded->put_Data(data.Get()), S_OK);
    EXPECT_EQ(Spans(loaded.Get()), "[4, 3)[8, 3)[0, 12)[12, 0)");
    EXPECT_EQ(loaded->put_Data(Var::String(L"bytes?").Get()), E_INVALIDARG);
    EXPECT_EQ(rs->Save(nullptr), E_POINTER);
    EXPECT_EQ(rs->Load(rs.Get()), E_NOINTERFACE);
}

// The ranges in a query's result, as the array's VT_DISPATCH elements.
std::vector<IDispatch*> Elements(VARIANT& result)
{
    // These pointers carry no reference of their own. They stay good while the result array or the
    // collection holds the objects, which is enough for comparing identity.
    std::vector<IDispatch*> elements;
    EXPECT_EQ(V_VT(&result), VT_ARRAY | VT_VARIANT);
    // The EXPECT above does not stop the function, so this keeps a wrong type from being read as
    // an array.
    if (V_VT(&result) != (VT_ARRAY | VT_VARIANT)) return elements;
    EXPECT_EQ(V_ARRAY(&result)->rgsabound[0].lLbound, 0);
    void* raw = nullptr;
    if (FAILED(SafeArrayAccessData(V_ARRAY(&result), &raw))) return elements;
    const VARIANT* items = static_cast<const VARIANT*>(raw);
    for (ULONG i = 0; i < V_ARRAY(&result)->rgsabound[0].cElements; ++i) {
        EXPECT_EQ(V_VT(&items[i]), VT_DISPATCH);
        elements.push_back(V_DISPATCH(&items[i]));
    }
    SafeArrayUnaccessData(V_ARRAY(&result));
    return elements;
}

TEST_F(CppHostTest, RangeQueryThroughTheInterfaceTable)
{
    ComPtr<IDovraRanges5> rs = CatSat();
    Str kind(L"kind");
    Item(rs.Get(), 3)->put_Property(kind.Get(), Var::String(L"end").Get());
    ComPtr<IDovraRangeQuery> query;
    ASSERT_EQ(CoCreateInstance(CLSID_DovraRangeQuery, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRangeQuery,
                               reinterpret_cast<void**>(query.GetAddressOf())),
              S_OK);
    auto item = [&](LONG index) { return static_cast<IDispatch*>(Item(rs.Get(), index).Get()); };

    Var at, in, with, refused;
    // Position 8 is B's first unit. A covers 4 to 6 and so misses it, and the empty D is at 12.
    EXPECT_EQ(query->RangesAt(rs.Get(), 8, VARIANT_FALSE, at.Out()), S_OK);
    EXPECT_EQ(Elements(at.Get()), (std::vector<IDispatch*>{item(1), item(2)})) << "B and C, the collection's own";
    // The window covers just unit 11. B ends right before it, while D, which is empty, counts
    // although it sits on the window's end.
    EXPECT_EQ(query->RangesIn(rs.Get(), 11, 1, VARIANT_FALSE, in.Out()), S_OK);
    EXPECT_EQ(Elements(in.Get()), (std::vector<IDispatch*>{item(2), item(3)})) << "C and the empty D at 12";
    // With the value left out, having the property is enough, whatever it holds.
    EXPECT_EQ(query->RangesWith(rs.Get(), Var::String(L"kind").Get(), Var::Missing().Get(), with.Out()), S_OK);
    EXPECT_EQ(Elements(with.Get()), (std::vector<IDispatch*>{item(3)}));
    EXPECT_EQ(query->RangesIn(rs.Get(), 0, -1, VARIANT_FALSE, refused.Out()), E_INVALIDARG);
    EXPECT_EQ(V_VT(&refused.Get()), VT_EMPTY);
}

TEST_F(CppHostTest, RangeEditorThroughTheInterfaceTable)
{
    ComPtr<IDovraRanges5> rs = CatSat();
    ComPtr<IDovraRangeEditor> editor;
    ASSERT_EQ(CoCreateInstance(CLSID_DovraRangeEditor, nullptr, CLSCTX_INPROC_SERVER, IID_IDovraRangeEditor,
                               reinterpret_cast<void**>(editor.GetAddressOf())),
              S_OK);
    // "The cat sat." becomes "The dog ran off.": 'sat' replaced, 'cat' replaced,
    // " off" inserted before the full stop; listed in no particular order.
    const struct {
        LONG pos, removed;
        const wchar_t* text;
    } edits[] = {{8, 3, L"ran"}, {4, 3, L"dog"}, {11, 0, L" off"}};
    Var array;
    V_VT(&array.Get()) = VT_ARRAY | VT_VARIANT;
    // The edits lie flat in one vector, three slots each for position, removed length and text.
    // Edit i starts at slot 3 * i, so the third edit's text is in slot 8.
    V_ARRAY(&array.Get()) = SafeArrayCreateVector(VT_VARIANT, 0, 9);
    VARIANT* slots = nullptr;
    ASSERT_EQ(SafeArrayAccessData(V_ARRAY(&array.Get()), reinterpret_cast<void**>(&slots)), S_OK);
    for (size_t i = 0; i < 3; ++i) {
        V_VT(&slots[3 * i]) = VT_I4;
        V_I4(&slots[3 * i]) = edits[i].pos;
        V_VT(&slots[3 * i + 1]) = VT_I4;
        V_I4(&slots[3 * i + 1]) = edits[i].removed;
        V_VT(&slots[3 * i + 2]) = VT_BSTR;
        // The array owns this string from here on; clearing the Var destroys the array and frees
        // its strings.
        V_BSTR(&slots[3 * i + 2]) = SysAllocString(edits[i].text);
    }
    // The lock must be given back, because a locked array cannot be destroyed and the Var would
    // leak it.
    SafeArrayUnaccessData(V_ARRAY(&array.Get()));

    Var emptied;
    EXPECT_EQ(editor->ApplyEdits(rs.Get(), array.Get(), VARIANT_FALSE, emptied.Out()), S_OK);
    EXPECT_EQ(TextOf(rs.Get()), L"The dog ran off.");
    // Unlike ReplaceText4Range, an edit does not give its new text to the range it replaced: A and
    // B shrink to nothing at 4 and 8. C and D account for the 4 units of " off", going from 12 to
    // 16.
    EXPECT_EQ(Spans(rs.Get()), "[4, 0)[8, 0)[0, 16)[16, 0)") << "cat and sat lost their text";
    // D is not listed: it was empty before the edits, and the result holds the ranges that became
    // empty through them.
    EXPECT_EQ(Elements(emptied.Get()),
              (std::vector<IDispatch*>{Item(rs.Get(), 0).Get(), Item(rs.Get(), 1).Get()}));

    Var refused = Var::Long(1);
    EXPECT_EQ(editor->ApplyEdits(rs.Get(), Var::Long(3).Get(), VARIANT_FALSE, refused.Out()), E_INVALIDARG);
    EXPECT_EQ(V_VT(&refused.Get()), VT_EMPTY);
}

TEST_F(CppHostTest, DispatchByNameOnTheSameObjects)
{
    ComPtr<IDovraRanges5> rs = NewRanges();
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(rs.As(&dispatch), S_OK);
    const struct {
        const wchar_t* name;
        DISPID id;
    } names[] = {{L"Load2", 0x2C}, {L"RemoveOnPutText", 0x25}, {L"PropCount", 0x01}, {L"createranges", 0x2E}};
    for (const auto& row : names) {
        LPOLESTR name = const_cast<LPOLESTR>(row.name);
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, row.id);
    }
    Var text = Var::String(L"by name");
    // A property put has to name its value argument DISPID_PROPERTYPUT, or Invoke implementations
    // do not recognise it as the new value.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS params{&text.Get(), &put, 1, 1};
    EXPECT_EQ(dispatch->Invoke(0x16, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr,
                               nullptr),
              S_OK);
    // Read back through the interface table, which shows that both ways of calling reach the same
    // object's state.
    EXPECT_EQ(TextOf(rs.Get()), L"by name");
}

}  // namespace

int main(int argc, char** argv) { return RunHostTests(argc, argv); }
