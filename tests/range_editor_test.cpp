// The range editor: random batches against the same edits made one by one on
// a twin collection, the two ways a batch moves a pair against each other, the
// forms and refusals of the edits argument, a host's range, a host's
// collection, and the lock held for the whole batch.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <cwchar>
#include <future>
#include <ostream>
#include <random>
#include <set>
#include <thread>

#include "range/DovraRangeEditor.h"
#include "range/DovraRangeQuery.h"
#include "range/EditBatch.h"
#include "tests/range_test_support.h"
#include "tests/support/HostRanges.h"

namespace {

struct Edit {
    LONG pos;
    LONG removed;
    std::wstring text;
};

Variant Array(std::vector<Variant> elements)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(elements.size()));
    VARIANT* slots = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&slots)), S_OK);
    for (size_t i = 0; i < elements.size(); ++i) elements[i].DetachTo(&slots[i]);
    SafeArrayUnaccessData(array);
    Variant v;
    V_VT(&v) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&v) = array;
    return v;
}

// The edits as a host passes them: a vector of VARIANTs, three to an edit.
Variant EditsArray(const std::vector<Edit>& edits)
{
    std::vector<Variant> elements;
    for (const Edit& edit : edits) {
        elements.push_back(VI4(edit.pos));
        elements.push_back(VI4(edit.removed));
        elements.push_back(VStr(edit.text.c_str()));
    }
    return Array(std::move(elements));
}

Variant ByRef(VARIANT& target)
{
    Variant v;
    V_VT(&v) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&v) = &target;
    return v;
}

// The bytes of the process's address space that are committed, region by
// region. (The process counters under Wine leave out a large block the heap
// commits before it is touched.)
SIZE_T Commit()
{
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    SIZE_T committed = 0;
    const char* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
    MEMORY_BASIC_INFORMATION region{};
    while (at < system.lpMaximumApplicationAddress && VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_COMMIT) committed += region.RegionSize;
        at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
    }
    return committed;
}

// A script's array object as JScript hands one over: a length and numbered
// elements, each read by name. Its length may claim more elements than it
// holds; the name of a missing one is unknown, or reads as an empty value, as
// a script's undefined does. The element names asked for are counted, and the
// committed bytes are taken when the first missing one is asked for: what the
// reader holds by then.
class ScriptArray final : public HostUnknown<IDispatch> {
public:
    enum class Missing { Unknown, Empty };

    ScriptArray(ULONG length, std::vector<Variant> elements, Missing missing = Missing::Unknown)
        : HostUnknown(0, HostLifetime::Stack), m_length(length), m_elements(std::move(elements)), m_missing(missing)
    {
    }

    size_t asked = 0;
    SIZE_T commitAtFirstMissing = 0;

    Variant AsVariant()
    {
        AddRef();
        Variant v;
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = this;
        return v;
    }

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (count != 1 || !names || !ids) return E_INVALIDARG;
        *ids = DISPID_UNKNOWN;
        if (std::wcscmp(names[0], L"length") == 0) {
            *ids = kLength;
            return S_OK;
        }
        ++asked;
        wchar_t* end = nullptr;
        const unsigned long index = std::wcstoul(names[0], &end, 10);
        if (*end) return DISP_E_UNKNOWNNAME;
        if (index >= m_elements.size()) {
            if (!commitAtFirstMissing) commitAtFirstMissing = Commit();
            if (m_missing == Missing::Unknown) return DISP_E_UNKNOWNNAME;
        }
        *ids = static_cast<DISPID>(index);
        return S_OK;
    }
    STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                        UINT*) override
    {
        if (!(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
        VariantInit(result);
        if (id == kLength) {
            V_VT(result) = VT_I4;
            V_I4(result) = static_cast<LONG>(m_length);
            return S_OK;
        }
        if (id < 0) return DISP_E_MEMBERNOTFOUND;
        if (static_cast<size_t>(id) < m_elements.size()) return VariantCopy(result, &m_elements[id].Get());
        return S_OK;
    }

private:
    static constexpr DISPID kLength = -2;
    ULONG m_length;
    std::vector<Variant> m_elements;
    Missing m_missing;
};

ComPtr<IDovraRangeEditor> NewEditor()
{
    ComPtr<IDovraRangeEditor> editor;
    EXPECT_EQ(ComObject<CDovraRangeEditor>::CreateInstance(IID_IDovraRangeEditor, editor.ReceiveVoid()), S_OK);
    return editor;
}

// The same edits as a host makes them one at a time: from the highest
// position down, RemoveString and then InsertString at each.
void OneByOne(IDovraRanges* ranges, bool origin, std::vector<Edit> edits)
{
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos > b.pos; });
    for (const Edit& edit : edits) {
        if (edit.removed > 0) {
            EXPECT_EQ(origin ? ranges->RemoveOriginString(edit.pos, edit.removed)
                             : ranges->RemoveString(edit.pos, edit.removed),
                      S_OK);
        }
        if (!edit.text.empty()) {
            EXPECT_EQ(origin ? ranges->InsertOriginString(edit.pos, B(edit.text).Get())
                             : ranges->InsertString(edit.pos, B(edit.text).Get()),
                      S_OK);
        }
    }
}

// What a host can read of a collection's texts and positions.
struct State {
    std::wstring text, originText;
    std::vector<Span> spans, originSpans;
    bool operator==(const State& o) const
    {
        return text == o.text && originText == o.originText && spans == o.spans && originSpans == o.originSpans;
    }
};

std::ostream& operator<<(std::ostream& out, const State& s)
{
    out << "text '" << std::string(s.text.begin(), s.text.end()) << "' origin '"
        << std::string(s.originText.begin(), s.originText.end()) << "' spans";
    for (size_t i = 0; i < s.spans.size(); ++i) out << ' ' << s.spans[i] << s.originSpans[i];
    return out;
}

State Read(IDovraRanges* ranges)
{
    State state;
    Bstr text, originText;
    EXPECT_EQ(ranges->get_Text(text.Receive()), S_OK);
    EXPECT_EQ(ranges->get_OriginText(originText.Receive()), S_OK);
    state.text = Shown(text.Get());
    state.originText = Shown(originText.Get());
    LONG count = 0;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(i, range.Receive()), S_OK);
        state.spans.push_back(TextSpan(range.Get()));
        state.originSpans.push_back(OriginSpan(range.Get()));
    }
    return state;
}

// The index of the first entry that holds each range of a result.
std::vector<LONG> IndicesOf(IDovraRanges* ranges, const VARIANT& result)
{
    std::vector<LONG> indices;
    EXPECT_EQ(V_VT(&result), VT_ARRAY | VT_VARIANT);
    if (V_VT(&result) != (VT_ARRAY | VT_VARIANT)) return indices;
    LONG count = 0;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    SAFEARRAY* array = V_ARRAY(&result);
    for (ULONG i = 0; i < array->rgsabound[0].cElements; ++i) {
        const VARIANT& element = static_cast<VARIANT*>(array->pvData)[i];
        EXPECT_EQ(V_VT(&element), VT_DISPATCH);
        LONG found = -1;
        for (LONG j = 0; j < count && found < 0; ++j) {
            ComPtr<IDovraRange> range;
            EXPECT_EQ(ranges->get_item(j, range.Receive()), S_OK);
            if (static_cast<IDispatch*>(range.Get()) == V_DISPATCH(&element)) found = j;
        }
        indices.push_back(found);
    }
    return indices;
}

// The first entries of the ranges whose length went from above 0 to 0.
std::vector<LONG> FellToZero(IDovraRanges* ranges, const std::vector<Span>& before, const std::vector<Span>& after)
{
    std::vector<LONG> fell;
    std::set<IDovraRange*> met;
    for (size_t i = 0; i < before.size(); ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(static_cast<LONG>(i), range.Receive()), S_OK);
        if (!met.insert(range.Get()).second) continue;
        if (before[i].length > 0 && after[i].length == 0) fell.push_back(static_cast<LONG>(i));
    }
    return fell;
}

std::wstring Letters(std::mt19937& random, size_t count)
{
    std::wstring s;
    for (size_t i = 0; i < count; ++i) s += static_cast<wchar_t>(L'a' + random() % 26);
    return s;
}

// Spans of every kind: inside the text, empty, negative lengths, past the
// end, and near the ends of the 32-bit range where the rule's sums wrap.
Span RandomSpan(std::mt19937& random, LONG length)
{
    const LONG start = static_cast<LONG>(random() % (length + 12)) - 4;
    switch (random() % 10) {
    case 0: return {start, 0};
    case 1: return {start, -static_cast<LONG>(random() % 6) - 1};
    case 2: return {length + static_cast<LONG>(random() % 5), static_cast<LONG>(random() % 8)};
    case 3: return {INT_MAX - static_cast<LONG>(random() % 4), static_cast<LONG>(random() % 6)};
    case 4: return {INT_MIN + static_cast<LONG>(random() % 4), -static_cast<LONG>(random() % 3)};
    case 5: return {start, INT_MAX - static_cast<LONG>(random() % 3)};
    default: return {start, static_cast<LONG>(random() % 20)};
    }
}

// 1 to 50 edits with their stretches apart, in no particular order, in the
// order of the text, or from the highest position down.
std::vector<Edit> RandomEdits(std::mt19937& random, LONG length)
{
    std::set<LONG> positions;
    const size_t wanted = 1 + random() % 50;
    for (size_t i = 0; i < wanted; ++i) positions.insert(static_cast<LONG>(random() % (length + 1)));
    std::vector<Edit> edits;
    for (auto p = positions.begin(); p != positions.end(); ++p) {
        const LONG room = (std::next(p) == positions.end() ? length : *std::next(p)) - *p;
        const LONG removed = random() % 3 == 0 ? 0 : static_cast<LONG>(random() % (std::min(room, 6L) + 1));
        edits.push_back({*p, removed, random() % 3 == 0 ? std::wstring() : Letters(random, 1 + random() % 5)});
    }
    switch (random() % 4) {
    case 0: break;
    case 1: std::reverse(edits.begin(), edits.end()); break;
    default: std::shuffle(edits.begin(), edits.end(), random); break;
    }
    return edits;
}

LONG TextLength(IDovraRanges* ranges, bool origin)
{
    Bstr text;
    EXPECT_EQ(origin ? ranges->get_OriginText(text.Receive()) : ranges->get_Text(text.Receive()), S_OK);
    return static_cast<LONG>(text.Length());
}

class RangeEditorTest : public RangesTest {
protected:
    void TearDown() override
    {
        editor.Reset();
        query.Reset();
        twin.Reset();
        RangesTest::TearDown();
    }

    // A random collection, and its twin made from its saved image. (An unset
    // text comes back from the image as an empty one: both texts are set.)
    void Populate(std::mt19937& random)
    {
        ranges = NewRanges();
        twin = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(Letters(random, random() % 200)).Get()), S_OK);
        ASSERT_EQ(ranges->put_OriginText(B(Letters(random, random() % 100)).Get()), S_OK);
        const LONG textLength = TextLength(ranges.Get(), false);
        const LONG originLength = TextLength(ranges.Get(), true);
        for (size_t i = random() % 30; i > 0; --i) Add(RandomSpan(random, textLength), RandomSpan(random, originLength));
        Variant image;
        ASSERT_EQ(ranges->get_Data(&image), S_OK);
        ASSERT_EQ(twin->put_Data(image.Get()), S_OK);
    }

    // One range standing twice, in both.
    void Repeat(LONG index)
    {
        for (IDovraRanges* target : {static_cast<IDovraRanges*>(ranges.Get()), static_cast<IDovraRanges*>(twin.Get())}) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(target->get_item(index, range.Receive()), S_OK);
            LONG count = 0;
            ASSERT_EQ(target->get_Count(&count), S_OK);
            ASSERT_EQ(target->put_item(count, range.Get()), S_OK);
        }
    }

    // What the range query finds in the collection and in the twin, by index:
    // the same, also through the collection's position index, which must
    // follow the batch as it follows the edits one by one.
    void QueriesAgree(bool origin)
    {
        const LONG length = TextLength(twin.Get(), origin);
        for (LONG pos : {LONG{0}, length / 3, length / 2, length}) {
            Variant mineIn, theirsIn, mineAt, theirsAt;
            ASSERT_EQ(query->RangesIn(ranges.Get(), pos, length / 4, origin, &mineIn), S_OK);
            ASSERT_EQ(query->RangesIn(twin.Get(), pos, length / 4, origin, &theirsIn), S_OK);
            ASSERT_EQ(IndicesOf(ranges.Get(), mineIn.Get()), IndicesOf(twin.Get(), theirsIn.Get())) << "in at " << pos;
            ASSERT_EQ(query->RangesAt(ranges.Get(), pos, origin, &mineAt), S_OK);
            ASSERT_EQ(query->RangesAt(twin.Get(), pos, origin, &theirsAt), S_OK);
            ASSERT_EQ(IndicesOf(ranges.Get(), mineAt.Get()), IndicesOf(twin.Get(), theirsAt.Get())) << "at " << pos;
        }
    }

    // The batch on the collection and the same edits one by one on the twin:
    // the same texts and positions, and the emptied ranges the twin shows;
    // for a host's range in each, the same accessor calls.
    void ApplyBoth(const std::vector<Edit>& edits, bool origin, HostRange* mine = nullptr,
                   HostRange* theirs = nullptr)
    {
        ASSERT_NO_FATAL_FAILURE(QueriesAgree(origin));
        const State before = Read(twin.Get());
        Variant emptied;
        const bool changes = std::any_of(edits.begin(), edits.end(),
                                         [](const Edit& e) { return e.removed > 0 || !e.text.empty(); });
        if (mine) mine->calls.clear();
        ASSERT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray(edits).Get(), origin ? VARIANT_TRUE : VARIANT_FALSE,
                                     &emptied),
                  changes ? S_OK : S_FALSE);
        if (theirs) theirs->calls.clear();
        OneByOne(twin.Get(), origin, edits);
        if (mine) {
            ASSERT_EQ(mine->calls, theirs->calls);
        }
        const State after = Read(twin.Get());
        ASSERT_EQ(Read(ranges.Get()), after) << "from " << before;
        EXPECT_EQ(IndicesOf(ranges.Get(), emptied.Get()),
                  FellToZero(twin.Get(), origin ? before.originSpans : before.spans,
                             origin ? after.originSpans : after.spans));
        ASSERT_NO_FATAL_FAILURE(QueriesAgree(origin));
    }

    ComPtr<IDovraRanges5> twin;
    ComPtr<IDovraRangeEditor> editor = NewEditor();
    ComPtr<IDovraRangeQuery> query = [] {
        ComPtr<IDovraRangeQuery> made;
        EXPECT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, made.ReceiveVoid()), S_OK);
        return made;
    }();
};

// --- The batch against the same edits one by one ---------------------------------

TEST_F(RangeEditorTest, EqualsTheEditsMadeOneByOne)
{
    std::mt19937 random(17);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Populate(random));
        if (Count() > 1 && random() % 3 == 0) {
            ASSERT_NO_FATAL_FAILURE(Repeat(static_cast<LONG>(random() % Count())));
        }
        for (int batch = 0; batch < 20; ++batch) {
            SCOPED_TRACE("batch " + std::to_string(batch));
            const bool origin = random() % 2 == 0;
            ASSERT_NO_FATAL_FAILURE(ApplyBoth(RandomEdits(random, TextLength(ranges.Get(), origin)), origin));
        }
    }
}

// As InsertString on an unset text: only position 0, and the text is set once
// something is inserted.
TEST_F(RangeEditorTest, AnUnsetTextTakesAnInsertionAtZero)
{
    Add({0, 0});
    Variant emptied;
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray({{1, 0, L"x"}}).Get(), VARIANT_FALSE, &emptied),
              E_INVALIDARG);
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray({{0, 0, L""}}).Get(), VARIANT_FALSE, &emptied), S_FALSE);
    EXPECT_EQ(Text(), L"<null>");
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray({{0, 0, L"abc"}}).Get(), VARIANT_FALSE, &emptied), S_OK);
    EXPECT_EQ(Text(), L"abc");
    EXPECT_EQ(OriginText(), L"<null>");
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{0, 0}}));
}

// A host's range sees the very accessor calls the edits one by one make it.
TEST_F(RangeEditorTest, HostRangeSeesTheCallsOfTheEditsOneByOne)
{
    std::mt19937 random(29);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Populate(random));
        const Span text = RandomSpan(random, TextLength(ranges.Get(), false));
        const Span origin = RandomSpan(random, TextLength(ranges.Get(), true));
        ComPtr<HostRange> mine = HostRange::New(text.start, text.length, origin.start, origin.length);
        ComPtr<HostRange> theirs = HostRange::New(text.start, text.length, origin.start, origin.length);
        const LONG at = static_cast<LONG>(random() % (Count() + 1));
        ASSERT_EQ(ranges->put_item(at, mine.Get()), S_OK);
        ASSERT_EQ(twin->put_item(at, theirs.Get()), S_OK);
        if (random() % 4 == 0) {
            ASSERT_NO_FATAL_FAILURE(Repeat(at));
        }
        for (int batch = 0; batch < 20; ++batch) {
            SCOPED_TRACE("batch " + std::to_string(batch));
            const bool onOrigin = random() % 2 == 0;
            ASSERT_NO_FATAL_FAILURE(ApplyBoth(RandomEdits(random, TextLength(ranges.Get(), onOrigin)), onOrigin,
                                              mine.Get(), theirs.Get()));
        }
    }
}

// A host's own collection is edited through its members, one call at a time.
TEST_F(RangeEditorTest, HostCollectionIsEditedThroughItsMembers)
{
    std::mt19937 random(41);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Populate(random));
        HostRanges host(ranges.Get());
        for (int batch = 0; batch < 10; ++batch) {
            const bool origin = random() % 2 == 0;
            const std::vector<Edit> edits = RandomEdits(random, TextLength(ranges.Get(), origin));
            const State before = Read(twin.Get());
            Variant emptied;
            ASSERT_TRUE(SUCCEEDED(editor->ApplyEdits(&host, EditsArray(edits).Get(),
                                                     origin ? VARIANT_TRUE : VARIANT_FALSE, &emptied)));
            OneByOne(twin.Get(), origin, edits);
            const State after = Read(twin.Get());
            ASSERT_EQ(Read(ranges.Get()), after) << "from " << before;
            EXPECT_EQ(IndicesOf(ranges.Get(), emptied.Get()),
                      FellToZero(twin.Get(), origin ? before.originSpans : before.spans,
                                 origin ? after.originSpans : after.spans));
        }
        EXPECT_EQ(host.References(), 0u);
    }
    twin.Reset();

    ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
    HostRanges failing(ranges.Get());
    failing.FailOn("InsertString", E_ACCESSDENIED);
    Variant emptied;
    EXPECT_EQ(editor->ApplyEdits(&failing, EditsArray({{8, 3, L"ran"}, {4, 3, L"dog"}}).Get(), VARIANT_FALSE,
                                 &emptied),
              E_ACCESSDENIED);
    EXPECT_EQ(emptied.Type(), VT_EMPTY);
    EXPECT_EQ(Text(), L"The cat .") << "the removal before the failing call stays made";
}

// The ranges an edit empties are one answer on every path, for the same
// edits of the same ranges: the batch at once over this server's ranges, the
// edits one by one inside the batch with a host's range among them, and a
// host's own collection edited through its members.
TEST_F(RangeEditorTest, EveryPathReportsTheSameEmptiedRanges)
{
    std::mt19937 random(61);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Populate(random));
        // (An empty twin takes the host's range below as its one entry.)
        if (Count() == 0) Add({0, 1}, {0, 1});
        Variant image;
        ASSERT_EQ(ranges->get_Data(&image), S_OK);
        ComPtr<IDovraRanges5> inner = NewRanges();
        ASSERT_EQ(inner->put_Data(image.Get()), S_OK);
        // In the twin, one entry becomes a host's range with the same positions.
        const LONG at = static_cast<LONG>(random() % Count());
        const Span text = TextSpan(Item(at).Get());
        const Span origin = OriginSpan(Item(at).Get());
        ComPtr<HostRange> host = HostRange::New(text.start, text.length, origin.start, origin.length);
        ASSERT_EQ(twin->put_item(at, host.Get()), S_OK);
        if (random() % 3 == 0) {
            // One range standing twice, in all three.
            const LONG count = Count();
            const LONG again = static_cast<LONG>(random() % count);
            for (IDovraRanges* target : {static_cast<IDovraRanges*>(ranges.Get()), static_cast<IDovraRanges*>(twin.Get()),
                                         static_cast<IDovraRanges*>(inner.Get())}) {
                ComPtr<IDovraRange> range;
                ASSERT_EQ(target->get_item(again, range.Receive()), S_OK);
                ASSERT_EQ(target->put_item(count, range.Get()), S_OK);
            }
        }
        HostRanges hosted(inner.Get());
        for (int batch = 0; batch < 10; ++batch) {
            SCOPED_TRACE("batch " + std::to_string(batch));
            const bool onOrigin = random() % 2 == 0;
            const VARIANT_BOOL flag = onOrigin ? VARIANT_TRUE : VARIANT_FALSE;
            const Variant edits = EditsArray(RandomEdits(random, TextLength(ranges.Get(), onOrigin)));
            const State before = Read(ranges.Get());
            Variant atOnce, oneByOne, throughMembers;
            ASSERT_TRUE(SUCCEEDED(editor->ApplyEdits(ranges.Get(), edits.Get(), flag, &atOnce)));
            ASSERT_TRUE(SUCCEEDED(editor->ApplyEdits(twin.Get(), edits.Get(), flag, &oneByOne)));
            ASSERT_TRUE(SUCCEEDED(editor->ApplyEdits(&hosted, edits.Get(), flag, &throughMembers)));
            const State after = Read(ranges.Get());
            ASSERT_EQ(Read(twin.Get()), after);
            ASSERT_EQ(Read(inner.Get()), after);
            const std::vector<LONG> emptied = IndicesOf(ranges.Get(), atOnce.Get());
            EXPECT_EQ(emptied, FellToZero(ranges.Get(), onOrigin ? before.originSpans : before.spans,
                                          onOrigin ? after.originSpans : after.spans));
            EXPECT_EQ(IndicesOf(twin.Get(), oneByOne.Get()), emptied) << "with a host's range among them";
            EXPECT_EQ(IndicesOf(inner.Get(), throughMembers.Get()), emptied) << "through a host's collection";
        }
        EXPECT_EQ(hosted.References(), 0u);
    }
}

// The fast path, which runs the rule only for the edits that meet a pair,
// against the rule for every edit, on pairs of every kind.
TEST(EditBatch, FastPathEqualsTheRuleForEveryEdit)
{
    std::mt19937 random(5);
    for (int round = 0; round < 20000; ++round) {
        // A text near INT_MAX units now and then, where the shifts reach the ends.
        const int32_t length = round % 50 == 0 ? INT_MAX - static_cast<int32_t>(random() % 8)
                                               : static_cast<int32_t>(random() % 60);
        std::set<int32_t> positions;
        for (size_t i = 1 + random() % 8; i > 0; --i)
            positions.insert(static_cast<int32_t>(random() % (static_cast<uint32_t>(length) + 1)));
        std::vector<BatchEdit> edits;
        for (auto p = positions.begin(); p != positions.end(); ++p) {
            const int32_t room = (std::next(p) == positions.end() ? length : *std::next(p)) - *p;
            edits.push_back({*p, random() % 3 == 0 ? 0 : static_cast<int32_t>(random() % (std::min(room, 6) + 1)),
                             static_cast<int32_t>(random() % 5)});
        }
        const EditBatch batch(edits);
        size_t hint = random() % (edits.size() + 2);
        for (int i = 0; i < 30; ++i) {
            const Span span = random() % 4 == 0 ? Span{static_cast<LONG>(random()), static_cast<LONG>(random())}
                                                : RandomSpan(random, std::min(length, 70));
            const PairValues pair{static_cast<int32_t>(span.start), static_cast<int32_t>(span.length)};
            const PairValues fast = batch.Fast(pair, hint);
            const PairValues general = batch.OneByOne(pair);
            ASSERT_EQ((Span{fast.start, fast.length}), (Span{general.start, general.length}))
                << "from " << span << " over a text of " << length;
        }
    }
}

// A text's splices all at once, into a new string and within its room,
// against the same splices one at a time from the highest position down.
TEST(TextStoreSplices, AllAtOnceEqualOneAtATime)
{
    std::mt19937 random(3);
    for (int round = 0; round < 2000; ++round) {
        const std::wstring original = Letters(random, random() % 300);
        std::vector<std::wstring> inserted;
        std::vector<TextEdit> edits;
        for (const Edit& edit : RandomEdits(random, static_cast<LONG>(original.size()))) {
            inserted.push_back(edit.text);
            edits.push_back({static_cast<UINT>(edit.pos), static_cast<UINT>(edit.removed), nullptr,
                             static_cast<UINT>(edit.text.size())});
        }
        for (size_t i = 0; i < edits.size(); ++i) edits[i].inserted = inserted[i].c_str();
        std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.pos < b.pos; });

        TextStore expected;
        expected.Assign(original.data(), static_cast<UINT>(original.size()));
        for (size_t i = edits.size(); i-- > 0;)
            expected.Splice(edits[i].pos, edits[i].removed, edits[i].inserted, edits[i].count);
        const Bstr expectedCopy = expected.Copy();
        const std::wstring wanted(expectedCopy.Get(), expectedCopy.Length());
        for (bool inPlace : {false, true}) {
            TextStore text;
            text.Assign(original.data(), static_cast<UINT>(original.size()));
            if (inPlace) text.Reserve(static_cast<UINT>(original.size()) + 400);
            text.SpliceAll(edits.data(), edits.size());
            text.EndReserve();
            const Bstr copy = text.Copy();
            ASSERT_EQ(std::wstring(copy.Get(), copy.Length()), wanted) << (inPlace ? "held flat" : "in chunks")
                                                                          << ", round " << round;
        }
    }
}

// --- The edits argument ----------------------------------------------------------

// "The cat sat." with A [4, 3) 'cat', B [8, 3) 'sat', C [0, 12), D [12, 0).
class EditorSentenceTest : public RangeEditorTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(ranges->put_Text(B(L"The cat sat.").Get()), S_OK);
        ASSERT_EQ(ranges->put_OriginText(B(L"cat sat").Get()), S_OK);
        Add({4, 3}, {0, 3});
        Add({8, 3}, {4, 3});
        Add({0, 12}, {0, 7});
        Add({12, 0}, {7, 0});
    }

    std::vector<BYTE> Image()
    {
        Variant image;
        EXPECT_EQ(ranges->get_Data(&image), S_OK);
        std::vector<BYTE> bytes;
        if (image.Type() != (VT_ARRAY | VT_UI1)) return bytes;
        SAFEARRAY* array = V_ARRAY(&image);
        const BYTE* data = static_cast<const BYTE*>(array->pvData);
        return std::vector<BYTE>(data, data + array->rgsabound[0].cElements);
    }
};

Variant Typed(VARTYPE type, const void* value, size_t size)
{
    Variant v;
    V_VT(&v) = type;
    memcpy(&V_I1(&v), value, size);
    return v;
}
template <class T>
Variant Typed(VARTYPE type, T value)
{
    return Typed(type, &value, sizeof value);
}

TEST_F(EditorSentenceTest, RefusesEditsOutOfShapeAndChangesNothing)
{
    SAFEARRAYBOUND square[2] = {{3, 0}, {1, 0}};
    Variant twoDimensions;
    V_VT(&twoDimensions) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&twoDimensions) = SafeArrayCreate(VT_VARIANT, 2, square);
    Variant longs;
    V_VT(&longs) = VT_ARRAY | VT_I4;
    V_ARRAY(&longs) = SafeArrayCreateVector(VT_I4, 0, 3);
    Variant nullArray;
    V_VT(&nullArray) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&nullArray) = nullptr;
    Variant nullReference;
    V_VT(&nullReference) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&nullReference) = nullptr;

    struct Row {
        const char* label;
        Variant edits;
    };
    Row rows[] = {
        {"a count not a multiple of 3", Array({VI4(4), VI4(3)})},
        {"a position that is a string", Array({VStr(L"4"), VI4(3), VStr(L"dog")})},
        {"a text that is a number", Array({VI4(4), VI4(3), VI4(7)})},
        {"a length that is a boolean", Array({VI4(4), VBool(true), VStr(L"dog")})},
        {"a text that is missing", Array({VI4(4), VI4(3), Variant()})},
        {"a position with a fraction", Array({VR8(4.5), VI4(3), VStr(L"dog")})},
        {"a position past 32 bits", Array({Typed<LONGLONG>(VT_I8, 1LL << 32), VI4(0), VStr(L"x")})},
        {"a negative position", Array({VI4(-1), VI4(0), VStr(L"x")})},
        {"a negative length", Array({VI4(4), VI4(-1), VStr(L"x")})},
        {"a position past the text", Array({VI4(13), VI4(0), VStr(L"x")})},
        {"a removal past the text", Array({VI4(10), VI4(3), VStr(L"")})},
        {"stretches that overlap", Array({VI4(4), VI4(3), VStr(L""), VI4(6), VI4(2), VStr(L"")})},
        {"two edits at one place", Array({VI4(4), VI4(0), VStr(L"a"), VI4(4), VI4(0), VStr(L"b")})},
        {"a good edit before a bad one", Array({VI4(0), VI4(0), VStr(L"x"), VI4(99), VI4(0), VStr(L"y")})},
        {"a number", VI4(5)},
        {"nothing", Variant()},
        {"two dimensions", std::move(twoDimensions)},
        {"an array of longs", std::move(longs)},
        {"a null array", std::move(nullArray)},
        {"a reference to nothing", std::move(nullReference)},
    };
    const std::vector<BYTE> image = Image();
    for (Row& row : rows) {
        for (VARIANT_BOOL origin : {VARIANT_FALSE, VARIANT_TRUE}) {
            Variant emptied = VI4(1);
            EXPECT_EQ(editor->ApplyEdits(ranges.Get(), row.edits.Get(), origin, &emptied), E_INVALIDARG) << row.label;
            EXPECT_EQ(emptied.Type(), VT_EMPTY) << row.label;
            EXPECT_EQ(Image(), image) << row.label;
        }
    }

    Variant emptied = VI4(1);
    const Variant edits = EditsArray({{4, 3, L"dog"}});
    EXPECT_EQ(editor->ApplyEdits(nullptr, edits.Get(), VARIANT_FALSE, &emptied), E_POINTER);
    EXPECT_EQ(emptied.Type(), VT_EMPTY);
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), edits.Get(), VARIANT_FALSE, nullptr), E_POINTER);
    EXPECT_EQ(Image(), image);
}

TEST_F(EditorSentenceTest, NothingToDoGivesFalseAndAnEmptyArray)
{
    const std::vector<BYTE> image = Image();
    for (const Variant& edits : {Array({}), EditsArray({{5, 0, L""}, {12, 0, L""}})}) {
        Variant emptied;
        EXPECT_EQ(editor->ApplyEdits(ranges.Get(), edits.Get(), VARIANT_FALSE, &emptied), S_FALSE);
        EXPECT_EQ(IndicesOf(ranges.Get(), emptied.Get()), std::vector<LONG>{});
        EXPECT_EQ(Image(), image);
    }
}

// Every form a host passes the same edit in: scripts' variables by
// reference, integers of other widths, whole numbers as floating values.
TEST_F(EditorSentenceTest, TakesTheEditsInEveryFormHostsPassThem)
{
    Variant plain = EditsArray({{4, 3, L"dog"}});
    Variant arrayRef;
    V_VT(&arrayRef) = VT_BYREF | VT_ARRAY | VT_VARIANT;
    V_ARRAYREF(&arrayRef) = &V_ARRAY(&plain);
    Variant inner = ByRef(plain.Get());
    BSTR dog = SysAllocString(L"dog");
    Variant textRef;
    V_VT(&textRef) = VT_BYREF | VT_BSTR;
    V_BSTRREF(&textRef) = &dog;
    LONG four = 4;
    Variant posRef;
    V_VT(&posRef) = VT_BYREF | VT_I4;
    V_I4REF(&posRef) = &four;

    struct Row {
        const char* label;
        Variant edits;
    };
    Row rows[] = {
        {"the array by reference", ByRef(plain.Get())},
        {"a reference to a reference", ByRef(inner.Get())},
        {"a reference to the array itself", std::move(arrayRef)},
        {"16-bit and 8-bit integers", Array({VI2(4), Typed<BYTE>(VT_UI1, 3), VStr(L"dog")})},
        {"64-bit and unsigned integers", Array({Typed<LONGLONG>(VT_I8, 4), Typed<ULONG>(VT_UI4, 3), VStr(L"dog")})},
        {"whole floating values", Array({VR8(4.0), Typed<float>(VT_R4, 3.0f), VStr(L"dog")})},
        {"elements by reference", Array({std::move(posRef), VI4(3), std::move(textRef)})},
    };
    for (Row& row : rows) {
        ASSERT_TRUE(SUCCEEDED(ranges->put_Text(B(L"The cat sat.").Get())));
        Variant emptied;
        EXPECT_EQ(editor->ApplyEdits(ranges.Get(), row.edits.Get(), VARIANT_FALSE, &emptied), S_OK) << row.label;
        EXPECT_EQ(Text(), L"The dog sat.") << row.label;
    }
    SysFreeString(dog);
}

// A script's array object whose length claims more elements than it holds
// is read only as far as its elements go: the first missing one refuses the
// edits, with nothing changed and no room taken for what the length claims.
TEST_F(EditorSentenceTest, AScriptArrayThatClaimsMoreElementsIsRefusedAtTheFirstMissingOne)
{
    struct Row {
        const char* label;
        ULONG length;
        ScriptArray::Missing missing;
    };
    const Row rows[] = {
        {"length 999,999,999, the rest unknown", 999999999, ScriptArray::Missing::Unknown},
        {"length 2,147,483,646, the rest unknown", 2147483646, ScriptArray::Missing::Unknown},
        {"length 999,999,999, the rest empty", 999999999, ScriptArray::Missing::Empty},
        {"length 6, the rest unknown", 6, ScriptArray::Missing::Unknown},
    };
    const std::vector<BYTE> image = Image();
    for (const Row& row : rows) {
        ScriptArray array(row.length, {VI4(4), VI4(3), VStr(L"dog")}, row.missing);
        const SIZE_T before = Commit();
        Variant emptied = VI4(1);
        EXPECT_EQ(editor->ApplyEdits(ranges.Get(), array.AsVariant().Get(), VARIANT_FALSE, &emptied), E_INVALIDARG)
            << row.label;
        EXPECT_EQ(emptied.Type(), VT_EMPTY) << row.label;
        EXPECT_EQ(Image(), image) << row.label;
        EXPECT_EQ(array.asked, 4u) << row.label << ": elements 0 to 2, and the first missing one";
        EXPECT_LT(array.commitAtFirstMissing, before + (SIZE_T{16} << 20)) << row.label;
        EXPECT_EQ(array.References(), 0u) << row.label;
    }

    // One that tells the truth is read whole, also past the room taken up front.
    ScriptArray dog(3, {VI4(4), VI4(3), VStr(L"dog")});
    Variant emptied, emptiedToo;
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), dog.AsVariant().Get(), VARIANT_FALSE, &emptied), S_OK);
    EXPECT_EQ(Text(), L"The dog sat.");
    ASSERT_EQ(ranges->put_Text(B(std::wstring(2000, L'a')).Get()), S_OK);
    std::vector<Variant> many;
    for (LONG pos = 0; pos <= 2000; ++pos) {
        many.push_back(VI4(pos));
        many.push_back(VI4(0));
        many.push_back(VStr(L"-"));
    }
    std::wstring expected;
    for (int i = 0; i < 2000; ++i) expected += L"-a";
    expected += L"-";
    const ULONG length = static_cast<ULONG>(many.size());
    ScriptArray dashes(length, std::move(many));
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), dashes.AsVariant().Get(), VARIANT_FALSE, &emptiedToo), S_OK);
    EXPECT_EQ(Text(), expected);
    EXPECT_EQ(dashes.asked, length);
}

TEST_F(EditorSentenceTest, ReportsTheRangesItEmptiedInArrayOrderOnce)
{
    // A stands twice: at 0 and again at the end.
    ASSERT_EQ(ranges->put_item(4, Item(0).Get()), S_OK);
    Variant emptied;
    // 'cat' and 'sat' go, and D, already empty, stays so: A and B are reported, A once.
    ASSERT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray({{8, 3, L""}, {4, 3, L""}}).Get(), VARIANT_FALSE,
                                 &emptied),
              S_OK);
    EXPECT_EQ(Text(), L"The  .");
    EXPECT_EQ(IndicesOf(ranges.Get(), emptied.Get()), (std::vector<LONG>{0, 1}));
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{4, 0}, {5, 0}, {0, 6}, {6, 0}, {4, 0}}));

    // On the origin pair: A [0, 3) 'cat' loses its text, the text pair is not touched.
    Variant originEmptied;
    ASSERT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray({{0, 3, L""}}).Get(), VARIANT_TRUE, &originEmptied), S_OK);
    EXPECT_EQ(OriginText(), L" sat");
    EXPECT_EQ(IndicesOf(ranges.Get(), originEmptied.Get()), (std::vector<LONG>{0}));
    EXPECT_EQ(OriginSpans(), (std::vector<Span>{{0, 0}, {1, 3}, {0, 4}, {4, 0}, {0, 0}}));
    EXPECT_EQ(Text(), L"The  .");
}

// A range whose lock another thread holds is moved once that thread lets
// go, after the ranges around it, and still reported in array order.
TEST_F(EditorSentenceTest, ARangeLockedByAnotherThreadIsMovedOnceLetGo)
{
    CDovraRange* cat = CDovraRange::FromInterface(Item(0).Get());
    ASSERT_NE(cat, nullptr);
    cat->Lock();
    std::future<HRESULT> batch = std::async(std::launch::async, [&] {
        Variant emptied;
        const HRESULT hr = editor->ApplyEdits(ranges.Get(), EditsArray({{8, 3, L"mat"}, {4, 3, L""}}).Get(),
                                              VARIANT_FALSE, &emptied);
        EXPECT_EQ(IndicesOf(ranges.Get(), emptied.Get()), (std::vector<LONG>{0, 1}));
        return hr;
    });
    EXPECT_EQ(batch.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout)
        << "the batch waits for the range";
    cat->Unlock();
    EXPECT_EQ(batch.get(), S_OK);
    EXPECT_EQ(Text(), L"The  mat.");
    // 'sat' goes and 'mat' comes at its start: B, emptied, moves past it.
    EXPECT_EQ(TextSpans(), (std::vector<Span>{{4, 0}, {5, 0}, {0, 9}, {9, 0}}));
}

// Another thread sees the text before the batch or after it, never between
// two of its edits, also on the path that makes them one by one.
TEST_F(RangeEditorTest, AnotherThreadSeesNoEditOfABatchAlone)
{
    ASSERT_EQ(ranges->put_Text(B(std::wstring(400, L'a')).Get()), S_OK);
    Add({0, 400});
    ComPtr<HostRange> host = HostRange::New(10, 20);
    Append(host.Get());
    std::vector<Edit> batch;
    for (LONG pos = 0; pos < 400; pos += 4) batch.push_back({pos, 0, L"x"});

    std::atomic<bool> done{false};
    std::atomic<int> seen{0}, torn{0};
    std::thread reader([&] {
        while (!done) {
            Bstr text;
            if (FAILED(ranges->get_Text(text.Receive()))) continue;
            const std::wstring units = W(text);
            if (std::count(units.begin(), units.end(), L'x') % batch.size() != 0) ++torn;
            ++seen;
        }
    });
    for (int i = 0; i < 30; ++i) {
        Variant emptied;
        ASSERT_EQ(editor->ApplyEdits(ranges.Get(), EditsArray(batch).Get(), VARIANT_FALSE, &emptied), S_OK);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << seen << " reads";
    EXPECT_EQ(TextLength(ranges.Get(), false), 400 + 30 * 100);
}

}  // namespace
