// A collection's two texts against a plain string each, through every member
// that changes or reads them: random steps over texts of many chunks, with
// zero and surrogate units, refusals at the unit limit (lowered for the test)
// and failing allocations of the text store, which must change nothing. Then
// the saved form of a text cut into chunks against the same units in one
// string, byte for byte.

#include <algorithm>
#include <random>
#include <sstream>

#include "persist/CountedString.h"
#include "persist/RangesStream.h"
#include "range/DovraRangeEditor.h"
#include "range/TextStore.h"
#include "tests/range_test_support.h"

namespace {

// Letters, zero units, surrogates (paired or not), units with a high byte of
// their own (the compact form writes them whole), anything.
std::wstring RandomUnits(std::mt19937& random, size_t count)
{
    std::wstring units(count, L'a');
    for (wchar_t& unit : units) {
        const unsigned kind = random() % 10;
        if (kind < 6)
            unit = static_cast<wchar_t>(L'a' + random() % 26);
        else if (kind == 6)
            unit = 0;
        else if (kind == 7)
            unit = static_cast<wchar_t>(0xD800 + random() % 0x800);
        else if (kind == 8)
            unit = static_cast<wchar_t>(0x0400 + random() % 0x100);
        else
            unit = static_cast<wchar_t>(random() & 0xFFFF);
    }
    return units;
}

// Mostly a keystroke, sometimes a paragraph, now and then several chunks.
size_t RandomLength(std::mt19937& random)
{
    const unsigned kind = random() % 10;
    if (kind < 7) return random() % 9;
    if (kind < 9) return random() % 200;
    return random() % (3 * TextStore::kMaxUnits + 100);
}

std::wstring Units(BSTR text) { return std::wstring(text, SysStringLen(text)); }

// A text as the model holds it: unset, or its units.
struct ModelText {
    bool set = false;
    std::wstring units;
};

class TextModelTest : public RangesTest {
protected:
    void TearDown() override
    {
        TextStore::FailAllocationForTests(-1);
        TextStore::SetUnitLimitForTests(0);
        other.Reset();
        editor.Reset();
        RangesTest::TearDown();
    }

    ModelText& Model(bool origin) { return origin ? modelOrigin : modelText; }

    ModelText Held(IDovraRanges* collection, bool origin)
    {
        Bstr text;
        EXPECT_EQ(origin ? collection->get_OriginText(text.Receive()) : collection->get_Text(text.Receive()), S_OK);
        return {!text.IsNull(), text.IsNull() ? std::wstring() : Units(text.Get())};
    }

    void ExpectModel(const std::string& step)
    {
        for (bool origin : {false, true}) {
            const ModelText held = Held(ranges.Get(), origin);
            const ModelText& model = Model(origin);
            ASSERT_EQ(held.set, model.set) << step << (origin ? " (origin)" : "");
            ASSERT_EQ(held.units.size(), model.units.size()) << step << (origin ? " (origin)" : "");
            ASSERT_TRUE(held.units == model.units) << step << (origin ? " (origin)" : "");
        }
    }

    std::vector<Span> AllSpans(bool origin) { return origin ? OriginSpans() : TextSpans(); }

    LONG RandomPos(bool origin) { return static_cast<LONG>(random() % (Model(origin).units.size() + 1)); }

    // Ranges to read and replace through, kept at a few.
    void TopUpRanges()
    {
        while (Count() < 6) {
            const LONG length = static_cast<LONG>(modelText.units.size());
            const LONG originLength = static_cast<LONG>(modelOrigin.units.size());
            const LONG start = static_cast<LONG>(random() % (length + 1));
            const LONG originStart = static_cast<LONG>(random() % (originLength + 1));
            Add({start, static_cast<LONG>(random() % (length - start + 1))},
                {originStart, static_cast<LONG>(random() % (originLength - originStart + 1))});
        }
    }

    // One step that may change a text; true when it ran. failing: a store
    // allocation may fail, and then the step must change nothing.
    void Step(unsigned kind, bool failing);
    // Just before the member under test: the store's allocation after
    // failAfter more fails (none when -1).
    void Arm() { TextStore::FailAllocationForTests(failAfter); }
    int failAfter = -1;
    int failuresSeen = 0;  // steps that met a failing allocation

    // Sorted edits apart from one another, as the range editor takes them.
    std::vector<TextEdit> RandomBatch(bool origin, std::vector<std::wstring>& texts);

    std::mt19937 random{1};
    ModelText modelText, modelOrigin;
    ComPtr<IDovraRanges5> other;
    ComPtr<IDovraRangeEditor> editor = [] {
        ComPtr<IDovraRangeEditor> e;
        EXPECT_EQ(ComObject<CDovraRangeEditor>::CreateInstance(IID_IDovraRangeEditor, e.ReceiveVoid()), S_OK);
        return e;
    }();
};

Variant BatchArray(const std::vector<TextEdit>& edits)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(3 * edits.size()));
    VARIANT* slots = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, reinterpret_cast<void**>(&slots)), S_OK);
    for (size_t i = 0; i < edits.size(); ++i) {
        V_VT(&slots[3 * i]) = VT_I4;
        V_I4(&slots[3 * i]) = static_cast<LONG>(edits[i].pos);
        V_VT(&slots[3 * i + 1]) = VT_I4;
        V_I4(&slots[3 * i + 1]) = static_cast<LONG>(edits[i].removed);
        V_VT(&slots[3 * i + 2]) = VT_BSTR;
        V_BSTR(&slots[3 * i + 2]) = Bstr::FromUnits(edits[i].inserted, edits[i].count).Detach();
    }
    SafeArrayUnaccessData(array);
    Variant v;
    V_VT(&v) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&v) = array;
    return v;
}

std::vector<TextEdit> TextModelTest::RandomBatch(bool origin, std::vector<std::wstring>& texts)
{
    const UINT length = static_cast<UINT>(Model(origin).units.size());
    // Dense (many edits for the chunks) or sparse.
    const size_t wanted = random() % 3 == 0 ? 1 + random() % 300 : 1 + random() % 6;
    std::vector<TextEdit> edits;
    UINT pos = std::min<UINT>(length, static_cast<UINT>(random() % (length / (wanted + 1) + 2)));
    texts.reserve(wanted);
    while (edits.size() < wanted && pos <= length) {
        const UINT removed = std::min<UINT>(length - pos, random() % 4 == 0 ? random() % 3000 : random() % 12);
        texts.push_back(RandomUnits(random, random() % 4 == 0 ? RandomLength(random) : random() % 6));
        edits.push_back({pos, removed, texts.back().c_str(), static_cast<UINT>(texts.back().size())});
        pos += removed + 1 + static_cast<UINT>(random() % (2 * length / (wanted + 1) + 2));
    }
    return edits;
}

void TextModelTest::Step(unsigned kind, bool failing)
{
    const bool origin = random() % 3 == 0;
    ModelText& model = Model(origin);
    const ModelText before = model;
    const ModelText beforeOther = Model(!origin);
    const std::vector<Span> spans = TextSpans(), originSpans = OriginSpans();
    std::ostringstream step;
    step << "step kind " << kind << (origin ? " origin" : "") << (failing ? " failing" : "");

    HRESULT expected = S_OK;
    HRESULT hr = S_OK;
    switch (kind) {
    case 0: {  // InsertString, InsertOriginString
        const LONG pos = RandomPos(origin);
        const Bstr units = B(RandomUnits(random, RandomLength(random)));
        Arm();
        hr = origin ? ranges->InsertOriginString(pos, units.Get()) : ranges->InsertString(pos, units.Get());
        if (units.Length() == 0) {
            expected = S_FALSE;
        } else {
            model.units.insert(static_cast<size_t>(pos), Units(units.Get()));
        }
        break;
    }
    case 1: {  // RemoveString, RemoveOriginString, past the end too
        const LONG pos = RandomPos(origin);
        const LONG length = static_cast<LONG>(RandomLength(random));
        Arm();
        hr = origin ? ranges->RemoveOriginString(pos, length) : ranges->RemoveString(pos, length);
        if (length == 0 || static_cast<size_t>(pos) == model.units.size())
            expected = S_FALSE;
        else
            model.units.erase(static_cast<size_t>(pos), static_cast<size_t>(length));
        break;
    }
    case 2: {  // ReplaceText4Range, ReplaceOriginText4Range
        const LONG index = static_cast<LONG>(random() % static_cast<unsigned>(Count()));
        const Span span = (origin ? originSpans : spans)[static_cast<size_t>(index)];
        const Bstr units = B(RandomUnits(random, RandomLength(random)));
        Arm();
        hr = origin ? ranges->ReplaceOriginText4Range(index, units.Get()) : ranges->ReplaceText4Range(index, units.Get());
        if (model.units.empty()) {
            expected = origin ? E_NOTIMPL : S_OK;
        } else if (span.start < 0 || span.length < 0 ||
                   static_cast<size_t>(span.start) + static_cast<size_t>(span.length) > model.units.size()) {
            expected = E_INVALIDARG;
        } else {
            model.units.replace(static_cast<size_t>(span.start), static_cast<size_t>(span.length), Units(units.Get()));
        }
        break;
    }
    case 3: {  // InsertTag, then now and then RemoveTag at a tag's place
        if (origin) return;
        const LONG pos = RandomPos(false);
        Variant parameter = VI4(static_cast<LONG>(random() % 1000));
        Bstr tag;
        Arm();
        hr = ranges->InsertTag(pos, parameter.Get(), tag.Receive());
        if (SUCCEEDED(hr)) model.units.insert(static_cast<size_t>(pos), Units(tag.Get()));
        if (hr != S_OK || random() % 2 == 0) break;
        ExpectModel(step.str() + " InsertTag");
        const std::vector<Span> tagged = TextSpans();
        const auto first = std::find_if(tagged.begin(), tagged.end(), [&](const Span& s) { return s.start == pos; });
        const size_t removed = std::min<size_t>(static_cast<size_t>(first->length), model.units.size() - static_cast<size_t>(pos));
        hr = ranges->RemoveTag(pos);
        if (hr == S_OK) model.units.erase(static_cast<size_t>(pos), removed);
        if (failing && hr == E_OUTOFMEMORY) {  // the tag stays, with its range
            ExpectModel(step.str() + " RemoveTag failed");
            return;
        }
        break;
    }
    case 4: {  // Text put, OriginText put
        const Bstr units = B(RandomUnits(random, random() % 2 ? RandomLength(random) : 20000 + random() % 20000));
        Arm();
        hr = origin ? ranges->put_OriginText(units.Get()) : ranges->put_Text(units.Get());
        if (model.set && Units(units.Get()) == model.units) expected = S_FALSE;
        model = {true, Units(units.Get())};
        break;
    }
    case 5: {  // Concatenate another collection, or this one while short
        const bool self = modelText.units.size() + modelOrigin.units.size() < 20000 && random() % 4 == 0;
        ModelText tail = modelText, originTail = modelOrigin;
        if (!self) {
            other = NewRanges();
            tail = {true, RandomUnits(random, RandomLength(random))};
            originTail = {true, RandomUnits(random, RandomLength(random))};
            ASSERT_EQ(other->put_Text(B(tail.units).Get()), S_OK);
            ASSERT_EQ(other->put_OriginText(B(originTail.units).Get()), S_OK);
        }
        Arm();
        hr = ranges->Concatenate(self ? ranges.Get() : other.Get());
        if (failing && hr == E_OUTOFMEMORY) {
            // What was done before the failure stays done: the text may be appended.
            if (Held(ranges.Get(), false).units.size() != modelText.units.size())
                modelText = {true, modelText.units + tail.units};
            ExpectModel(step.str() + " failed");
            return;
        }
        modelText = {true, modelText.units + tail.units};
        modelOrigin = {true, modelOrigin.units + originTail.units};
        break;
    }
    case 6: {  // the range editor's batch, at once or (with a host's range) one by one
        std::vector<std::wstring> texts;
        const std::vector<TextEdit> edits = RandomBatch(origin, texts);
        ComPtr<HostRange> host;
        if (random() % 4 == 0) {
            host = HostRange::New(RandomPos(false), 3, RandomPos(true), 3);
            Append(host.Get());
        }
        const LONG countBefore = Count();
        VARIANT emptied;
        VariantInit(&emptied);
        Arm();
        hr = editor->ApplyEdits(ranges.Get(), BatchArray(edits).Get(), origin ? VARIANT_TRUE : VARIANT_FALSE, &emptied);
        VariantClear(&emptied);
        bool changes = false;
        for (size_t i = edits.size(); i-- > 0;) {
            model.units.replace(edits[i].pos, edits[i].removed, edits[i].inserted, edits[i].count);
            changes = changes || edits[i].removed > 0 || edits[i].count > 0;
        }
        if (!changes) expected = S_FALSE;
        if (host) {  // the spans are compared without it
            ASSERT_EQ(Count(), countBefore);
            ASSERT_EQ(ranges->RemoveRange(countBefore - 1), S_OK);
        }
        break;
    }
    }
    if (failing && hr == E_OUTOFMEMORY) {
        ++failuresSeen;
        model = before;
        Model(!origin) = beforeOther;
        ExpectModel(step.str() + " failed");
        ASSERT_TRUE(TextSpans() == spans) << step.str();
        ASSERT_TRUE(OriginSpans() == originSpans) << step.str();
        return;
    }
    ASSERT_EQ(hr, expected) << step.str();
    if (hr == S_OK && (kind != 2 || !model.units.empty() || before.set)) model.set = true;
    if (FAILED(expected)) model = before;
    ExpectModel(step.str());
}

TEST_F(TextModelTest, EveryMemberAgainstPlainStrings)
{
    constexpr int kSteps = 1500;
    for (unsigned seed : {1u, 2u, 3u}) {
        random.seed(seed);
        ranges = NewRanges();
        modelText = modelOrigin = {};
        ExpectModel("new");
        for (int i = 0; i < kSteps; ++i) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(i));
            if (Count() > 40) {
                ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
            }
            TopUpRanges();
            // A long text is cut back now and then, so that the steps stay quick.
            if (modelText.units.size() > 60000) {
                ASSERT_EQ(ranges->RemoveString(0, 30000), S_OK);
                modelText.units.erase(0, 30000);
            }
            if (modelOrigin.units.size() > 60000) {
                ASSERT_EQ(ranges->RemoveOriginString(0, 30000), S_OK);
                modelOrigin.units.erase(0, 30000);
            }
            const unsigned kind = random() % 20;
            const bool failing = random() % 6 == 0;
            failAfter = failing ? static_cast<int>(random() % 3) : -1;
            // Inserts and removals are the most of the steps.
            Step(kind < 6 ? 0 : kind < 11 ? 1 : 2 + (kind - 11) % 5, failing);
            TextStore::FailAllocationForTests(-1);
            if (HasFatalFailure()) return;

            TopUpRanges();
            // The readers: a range's text, a stretch extracted, saved and loaded forms.
            switch (random() % 6) {
            case 0: {
                const bool origin = random() % 2 == 0;
                const LONG index = static_cast<LONG>(random() % static_cast<unsigned>(Count()));
                const Span span = (origin ? OriginSpans() : TextSpans())[static_cast<size_t>(index)];
                Bstr text;
                ASSERT_EQ(origin ? ranges->get_RangeOriginText(index, text.Receive())
                                 : ranges->get_RangeText(index, text.Receive()),
                          S_OK);
                const std::wstring& units = Model(origin).units;
                if (units.empty()) {
                    ASSERT_TRUE(text.IsNull());
                } else {
                    const long long begin = std::max<long long>(span.start, 0);
                    const long long end = std::min<long long>(static_cast<long long>(span.start) + span.length,
                                                              static_cast<long long>(units.size()));
                    ASSERT_TRUE(Units(text.Get()) ==
                                (end > begin ? units.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin))
                                             : std::wstring()));
                }
                break;
            }
            case 1: {
                const size_t length = modelText.units.size(), originLength = modelOrigin.units.size();
                const LONG start = static_cast<LONG>(random() % (length + 1));
                const LONG originStart = static_cast<LONG>(random() % (originLength + 1));
                ComPtr<IDovraRange> dimensions = NewRange();
                SetSpans(dimensions.Get(), {start, static_cast<LONG>(random() % (length - start + 2))},
                         {originStart, static_cast<LONG>(random() % (originLength - originStart + 2))});
                const Span text = TextSpan(dimensions.Get()), originSpan = OriginSpan(dimensions.Get());
                ComPtr<IDovraRanges5> destination = NewRanges();
                const HRESULT hr = ranges->ExtractRanges(dimensions.Get(), destination.Get());
                if (text.length == 0 && originSpan.length == 0) {
                    ASSERT_EQ(hr, S_FALSE);
                    break;
                }
                ASSERT_EQ(hr, S_OK);
                ASSERT_TRUE(Held(destination.Get(), false).units ==
                            modelText.units.substr(std::min<size_t>(text.start, length), text.length));
                ASSERT_TRUE(Held(destination.Get(), true).units ==
                            modelOrigin.units.substr(std::min<size_t>(originSpan.start, originLength),
                                                     originSpan.length));
                break;
            }
            case 2: {
                Variant data;
                ASSERT_EQ(ranges->get_Data(&data), S_OK);
                ComPtr<IDovraRanges5> loaded = NewRanges();
                ASSERT_EQ(loaded->put_Data(data.Get()), S_OK);
                for (bool origin : {false, true}) {
                    const ModelText held = Held(loaded.Get(), origin);
                    ASSERT_TRUE(held.units == Model(origin).units) << "Data, origin " << origin;
                }
                break;
            }
            case 3: {
                ComPtr<IStream> stream;
                ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
                ASSERT_EQ(ranges->Save(stream.Get()), S_OK);
                ComPtr<IDovraRanges5> loaded = NewRanges();
                ASSERT_EQ(loaded->Load(stream.Get()), S_OK);
                for (bool origin : {false, true})
                    ASSERT_TRUE(Held(loaded.Get(), origin).units == Model(origin).units) << "Save, origin " << origin;
                break;
            }
            default:
                break;
            }
        }
        ranges->Clear();
        ranges.Reset();
    }
    ranges = NewRanges();
    EXPECT_GT(failuresSeen, 100) << "the failing allocations were met";
}

// A limit lowered for the test stands for INT_MAX: every member that would
// take a text past it is refused with E_OUTOFMEMORY, and nothing changes.
TEST_F(TextModelTest, EditsPastTheLimitAreRefused)
{
    const std::wstring text = RandomUnits(random, 5000), origin = RandomUnits(random, 3000);
    ASSERT_EQ(ranges->put_Text(B(text).Get()), S_OK);
    ASSERT_EQ(ranges->put_OriginText(B(origin).Get()), S_OK);
    modelText = {true, text};
    modelOrigin = {true, origin};
    Add({10, 5}, {20, 5});
    TextStore::SetUnitLimitForTests(5010);
    const std::vector<Span> spans = TextSpans(), originSpans = OriginSpans();
    const Bstr eleven = B(RandomUnits(random, 11));
    EXPECT_EQ(ranges->InsertString(7, eleven.Get()), E_OUTOFMEMORY);
    EXPECT_EQ(ranges->ReplaceText4Range(0, B(RandomUnits(random, 16)).Get()), E_OUTOFMEMORY);
    EXPECT_EQ(ranges->put_Text(B(RandomUnits(random, 5011)).Get()), E_OUTOFMEMORY);
    EXPECT_EQ(ranges->InsertOriginString(0, B(RandomUnits(random, 2011)).Get()), E_OUTOFMEMORY);
    EXPECT_EQ(ranges->Concatenate(ranges.Get()), E_OUTOFMEMORY);
    other = NewRanges();
    ASSERT_EQ(other->put_Text(B(L"fits").Get()), S_OK);
    ASSERT_EQ(other->put_OriginText(B(RandomUnits(random, 2011)).Get()), S_OK);
    EXPECT_EQ(ranges->Concatenate(other.Get()), E_OUTOFMEMORY) << "the origin refused";
    modelText.units += L"fits";  // what was done before the failure stays done
    VARIANT emptied;
    VariantInit(&emptied);
    std::vector<TextEdit> past = {{0, 0, L"abcdefghijk", 11}};
    EXPECT_EQ(editor->ApplyEdits(ranges.Get(), BatchArray(past).Get(), VARIANT_FALSE, &emptied), E_OUTOFMEMORY);
    ExpectModel("refused");
    EXPECT_TRUE(TextSpans() == spans);
    EXPECT_TRUE(OriginSpans() == originSpans);

    // Up to the limit passes.
    EXPECT_EQ(ranges->InsertString(7, B(RandomUnits(random, 6)).Get()), S_OK);
    EXPECT_EQ(ranges->InsertOriginString(0, B(RandomUnits(random, 2010)).Get()), S_OK);
    EXPECT_EQ(ranges->InsertString(0, eleven.Get()), E_OUTOFMEMORY);
    EXPECT_EQ(Held(ranges.Get(), false).units.size(), 5010u);
    EXPECT_EQ(Held(ranges.Get(), true).units.size(), 5010u);
}

// The chunks' bounds: 1 to kMaxUnits units each, kMinUnits at least when
// there are several, each within its block's room.
bool WithinBounds(const TextStore& text)
{
    bool within = true;
    const UINT chunks = text.Chunks();
    text.ForEachBlock([&](const void*, size_t bytes, UINT units) {
        within = within && units >= 1 && units <= TextStore::kMaxUnits && units * sizeof(OLECHAR) < bytes &&
                 (chunks == 1 || units >= TextStore::kMinUnits);
    });
    return within;
}

// A batch straight on the store against a plain string, on a text of many
// chunks: edits within one chunk (each way, in its room), at and across the
// cuts, growth past a chunk's room and past the most a chunk holds, a chunk
// left below the least; few edits (the chunks found down the tree) and one
// in every chunk (along their list). Each batch runs with every allocation
// it makes failing in turn, which must leave the text as it was; a batch
// that fits its chunks' rooms makes none.
TEST(TextStoreBatch, BatchesAgainstAStringWithEveryAllocationFailing)
{
    std::mt19937 random(9);
    // Chunks of the length a rebuild makes.
    const std::wstring original = RandomUnits(random, 23 * TextStore::kBuiltUnits);
    const std::wstring insertion = RandomUnits(random, 3 * TextStore::kMaxUnits);
    struct Edit {
        int chunk;      // the chunk whose start the place is counted from
        int offset;
        UINT removed;
        UINT inserted;  // units of insertion
    };
    struct Case {
        const char* name;
        std::vector<Edit> edits;
        bool inPlace;
    };
    const int kEvery = -1;  // one edit in each chunk, as the edit given
    const int kEnd = -2;    // at the text's end
    const Case cases[] = {
        {"growing within one chunk", {{1, 0, 0, 3}, {1, 10, 2, 9}, {1, 400, 0, 40}}, true},
        {"shrinking within one chunk", {{1, 5, 30, 0}, {1, 100, 9, 2}, {1, 900, 1, 0}}, true},
        {"both ways within one chunk", {{1, 5, 0, 30}, {1, 100, 80, 2}, {1, 900, 0, 60}, {1, 1000, 3, 3}}, true},
        {"at a chunk's end and the next one's start", {{1, -1, 1, 4}, {1, 0, 0, 4}}, true},
        {"at the text's end", {{kEnd, 0, 0, 5}}, true},
        {"across a cut", {{2, -5, 10, 3}}, false},
        {"past a chunk's room", {{1, 7, 0, 300}}, false},
        {"past the most a chunk holds", {{1, 7, 0, 2000}, {1, 20, 0, 9}}, false},
        {"a chunk below the least", {{1, 3, TextStore::kBuiltUnits - 10, 1}}, false},
        {"in every chunk, in place", {{kEvery, 11, 3, 4}}, true},
        {"in every chunk, one past its room", {{kEvery, 11, 3, 4}, {3, 20, 0, 500}}, false},
        {"in every chunk, each below the least", {{kEvery, 1, TextStore::kBuiltUnits - 100, 0}}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The cuts of the text as set, which are the same each time.
        std::vector<UINT> starts;
        {
            TextStore text;
            text.Assign(original.data(), static_cast<UINT>(original.size()));
            UINT at = 0;
            text.ForEachBlock([&](const void*, size_t, UINT units) {
                starts.push_back(at);
                at += units;
            });
            ASSERT_GT(starts.size(), 10u);
        }
        std::vector<TextEdit> edits;
        auto add = [&](UINT pos, const Edit& e) {
            edits.push_back({pos, std::min<UINT>(e.removed, static_cast<UINT>(original.size()) - pos),
                             insertion.data() + edits.size() % 7, e.inserted});
        };
        for (const Edit& e : test.edits) {
            if (e.chunk == kEvery) {
                for (UINT start : starts) add(start + static_cast<UINT>(e.offset), e);
            } else if (e.chunk == kEnd) {
                add(static_cast<UINT>(original.size()), e);
            } else {
                add(static_cast<UINT>(static_cast<int>(starts[static_cast<size_t>(e.chunk)]) + e.offset), e);
            }
        }
        std::sort(edits.begin(), edits.end(), [](const TextEdit& a, const TextEdit& b) { return a.pos < b.pos; });
        std::wstring expected = original;
        for (size_t i = edits.size(); i-- > 0;)
            expected.replace(edits[i].pos, edits[i].removed, edits[i].inserted, edits[i].count);

        for (int failAt = 0;; ++failAt) {
            TextStore text;
            text.Assign(original.data(), static_cast<UINT>(original.size()));
            const size_t bytes = text.Bytes();
            TextStore::FailAllocationForTests(failAt);
            HRESULT hr = S_OK;
            try {
                text.SpliceAll(edits.data(), edits.size());
            } catch (const HResultError& e) {
                hr = e.Result();
            }
            TextStore::FailAllocationForTests(-1);
            ASSERT_TRUE(WithinBounds(text)) << "allocation " << failAt;
            if (hr == S_OK) {
                ASSERT_TRUE(text.Holds(expected.data(), static_cast<UINT>(expected.size()))) << "allocation " << failAt;
                EXPECT_EQ(failAt == 0, test.inPlace) << "a batch in its chunks' rooms has no block";
                if (test.inPlace) {
                    EXPECT_EQ(text.Bytes(), bytes);
                }
                // A second batch on what the first left, the rebuilt chunks' room taken.
                std::vector<TextEdit> again;
                for (UINT pos = 3; pos < expected.size(); pos += 997)
                    again.push_back({pos, 1, insertion.data(), static_cast<UINT>(pos % 5)});
                text.SpliceAll(again.data(), again.size());
                for (size_t i = again.size(); i-- > 0;)
                    expected.replace(again[i].pos, again[i].removed, again[i].inserted, again[i].count);
                ASSERT_TRUE(text.Holds(expected.data(), static_cast<UINT>(expected.size())));
                ASSERT_TRUE(WithinBounds(text));
                break;
            }
            ASSERT_EQ(hr, E_OUTOFMEMORY);
            ASSERT_TRUE(text.Holds(original.data(), static_cast<UINT>(original.size()))) << "allocation " << failAt;
            ASSERT_EQ(text.Bytes(), bytes);
        }
    }
}

// The saved form of a text in many chunks, plain and compact, against the
// same units written from one string: the same bytes, whatever the cuts.
TEST(TextStoreSaved, ChunksWriteTheBytesOfOneString)
{
    std::mt19937 random(5);
    int inChunks = 0;
    for (int round = 0; round < 40; ++round) {
        TextStore text;
        std::wstring model;
        text.Assign(L"", 0);
        // Runs of one high byte across the cuts, and full units near them.
        for (int k = 0; k < 60; ++k) {
            std::wstring units = round % 2 ? RandomUnits(random, RandomLength(random))
                                           : std::wstring(RandomLength(random), static_cast<wchar_t>(0x0441));
            const UINT pos = static_cast<UINT>(random() % (model.size() + 1));
            const UINT removed = static_cast<UINT>(std::min<size_t>(model.size() - pos, random() % 300));
            text.Splice(pos, removed, units.data(), static_cast<UINT>(units.size()));
            model.replace(pos, removed, units);
        }
        if (text.Chunks() > 1) ++inChunks;
        for (bool compact : {false, true}) {
            ComPtr<CRangesStream::Object> chunked = CRangesStream::Create(), flat = CRangesStream::Create();
            StreamAdapter toChunked(chunked.Get()), toFlat(flat.Get());
            WriteCountedText(toChunked, text, compact);
            WriteCountedUnits(toFlat, model.data(), static_cast<UINT>(model.size()), compact);
            ASSERT_EQ(chunked->Position(), flat->Position()) << "round " << round << " compact " << compact;
            std::vector<BYTE> a(static_cast<size_t>(chunked->Position())), b(a.size());
            chunked->CopyPrefix(a.data(), static_cast<LONG>(a.size()));
            flat->CopyPrefix(b.data(), static_cast<LONG>(b.size()));
            ASSERT_TRUE(a == b) << "round " << round << " compact " << compact;
        }
    }
    EXPECT_GT(inChunks, 20);
}

}  // namespace
