// Own ranges' positions at a collection's scale, against the rule applied to a
// plain array: random sequences of every change that moves positions or
// membership, on a collection large enough to keep its own ranges in chunks,
// with a second collection sharing ranges, a host's ranges, ranges put back
// and taken out, and puts from another thread while edits run. After every
// step every entry's four accessors and a few queries are compared with the
// model. Last, a host's ranges among many own ranges: the calls each one gets,
// in order across them, against the calls a walk over every entry makes.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "com/SafeArrayData.h"
#include "range/DovraRangeEditor.h"
#include "range/DovraRangeQuery.h"
#include "tests/range_test_support.h"

namespace {

struct Pairs {
    Span text;
    Span origin;
};

Span ByRule(EditKind kind, Span s, LONG pos, LONG count)
{
    const RangeAdjustment a = AdjustRange(kind, s.start, s.length, pos, count);
    return {a.start, a.length};
}

// A collection and its model: the entries in array order and the texts' lengths.
struct Side {
    ComPtr<IDovraRanges5> ranges = NewRanges();
    std::vector<IDovraRange*> entries;  // identities; the collection holds the references
    LONG textLength = 0;
    LONG originLength = 0;
};

// One edit of the range editor's list: its position, the units it removes,
// and how many units of "b" it inserts.
struct ListedEdit {
    LONG pos;
    LONG removed;
    LONG inserted;
};

// The list as a script gives it: a flat array of position, count, text.
Variant EditListOf(const std::vector<ListedEdit>& edits)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(edits.size() * 3));
    {
        SafeArrayData data(array, E_FAIL);
        VARIANT* slots = data.Data<VARIANT>();
        for (size_t i = 0; i < edits.size(); ++i) {
            V_VT(&slots[3 * i]) = VT_I4;
            V_I4(&slots[3 * i]) = edits[i].pos;
            V_VT(&slots[3 * i + 1]) = VT_I4;
            V_I4(&slots[3 * i + 1]) = edits[i].removed;
            V_VT(&slots[3 * i + 2]) = VT_BSTR;
            V_BSTR(&slots[3 * i + 2]) = B(std::wstring(static_cast<size_t>(edits[i].inserted), L'b')).Detach();
        }
    }
    Variant argument;
    V_VT(&argument) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(&argument) = array;
    return argument;
}

class ModelRun {
public:
    ModelRun(unsigned seed, LONG count) : m_random(seed)
    {
        EXPECT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, m_query.ReceiveVoid()), S_OK);
        for (Side* side : {&m_big, &m_small}) {
            const LONG length = side == &m_big ? 4 * count : 200;
            EXPECT_EQ(side->ranges->put_Text(B(std::wstring(static_cast<size_t>(length), L'x')).Get()), S_OK);
            EXPECT_EQ(side->ranges->put_OriginText(B(std::wstring(static_cast<size_t>(length), L'o')).Get()), S_OK);
            EXPECT_EQ(side->ranges->put_RemoveOnPutText(0), S_OK);
            side->textLength = side->originLength = length;
        }
        // Added in random order over the text, as the benches add them.
        for (LONG i = 0; i < count; ++i) AddRange(m_big, -1);
        for (LONG i = 0; i < 10; ++i) AddRange(m_small, -1);
    }

    // Steps, each checked; false at the first difference.
    ::testing::AssertionResult Steps(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            const std::string what = Step();
            if (::testing::AssertionResult r = Check(); !r) return r << " after step " << step << " (" << what << ")";
        }
        return ::testing::AssertionSuccess();
    }

    // The big collection released while the host keeps its ranges: each one
    // keeps the pairs it had.
    ::testing::AssertionResult ReleaseBigAndCheck()
    {
        std::vector<ComPtr<IDovraRange>> kept(m_big.entries.begin(), m_big.entries.end());
        m_big.ranges.Reset();
        m_big.entries.clear();
        for (size_t i = 0; i < kept.size(); ++i) {
            const Pairs& p = m_positions[kept[i].Get()];
            if (!(TextSpan(kept[i].Get()) == p.text) || !(OriginSpan(kept[i].Get()) == p.origin))
                return ::testing::AssertionFailure() << "range " << i << " after its collection was released";
        }
        return ::testing::AssertionSuccess();
    }

    Side& Big() { return m_big; }
    // One batch of the range editor on a side, on the collection and on the model.
    std::string EditBatch(Side& side, bool origin) { return Batch(side, origin); }
    std::map<IDovraRange*, Pairs>& Positions() { return m_positions; }
    LONG Below(LONG n) { return static_cast<LONG>(m_random() % static_cast<unsigned>(std::max<LONG>(n, 1))); }
    bool OneIn(LONG n) { return Below(n) == 0; }

    // One edit of one text of a side, on the collection and on the model.
    std::string Edit(Side& side, bool origin, bool insertion)
    {
        LONG& length = origin ? side.originLength : side.textLength;
        const LONG pos = Below(length + 1);
        if (insertion) {
            const LONG count = OneIn(8) ? 1 + Below(300) : 1 + Below(5);
            const Bstr piece = B(std::wstring(static_cast<size_t>(count), L'i'));
            const HRESULT hr = origin ? side.ranges->InsertOriginString(pos, piece.Get())
                                      : side.ranges->InsertString(pos, piece.Get());
            EXPECT_EQ(hr, S_OK);
            length += count;
            Moved(side, origin, EditKind::Insertion, pos, count, -1);
            return origin ? "InsertOriginString" : "InsertString";
        }
        const LONG asked = OneIn(8) ? Below(400) : Below(6);
        const HRESULT hr = origin ? side.ranges->RemoveOriginString(pos, asked) : side.ranges->RemoveString(pos, asked);
        const LONG removed = std::min(asked, length - pos);
        EXPECT_EQ(hr, removed > 0 ? S_OK : S_FALSE);
        if (removed > 0) {
            length -= removed;
            Moved(side, origin, EditKind::Removal, pos, removed, -1);
        }
        return origin ? "RemoveOriginString" : "RemoveString";
    }

private:
    // The rule on every entry but skip, in array order: a range held by
    // several entries moves once for each.
    void Moved(Side& side, bool origin, EditKind kind, LONG pos, LONG count, LONG skip)
    {
        for (size_t i = 0; i < side.entries.size(); ++i) {
            if (static_cast<LONG>(i) == skip) continue;
            Pairs& p = m_positions[side.entries[i]];
            Span& s = origin ? p.origin : p.text;
            s = ByRule(kind, s, pos, count);
        }
    }

    Span RandomSpan(LONG length)
    {
        switch (Below(14)) {
        case 0: return {-Below(50) - 1, Below(10)};                   // before the text
        case 1: return {Below(length), -1 - Below(3)};                 // negative length
        case 2: return {INT_MAX - Below(5), Below(10)};                // past INT_MAX
        case 3: return {INT_MIN, 0};                                   // last unit wraps
        case 4: return {Below(length), 0};                             // empty
        case 5: return {(length / 2) & ~15, Below(3)};                 // ties
        default: return {Below(length + 1), Below(length / 20 + 2)};
        }
    }

    void SetPairs(IDovraRange* range, const Pairs& p)
    {
        SetSpans(range, p.text, p.origin);
        m_positions[range] = p;
    }

    void AddRange(Side& side, LONG index)
    {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(side.ranges->AddRange(index, range.Receive()), S_OK);
        const LONG at = index < 0 ? static_cast<LONG>(side.entries.size()) : index;
        side.entries.insert(side.entries.begin() + at, range.Get());
        m_positions[range.Get()] = {{0, 0}, {0, 0}};
        if (!OneIn(10)) SetPairs(range.Get(), {RandomSpan(side.textLength), RandomSpan(side.originLength)});
    }

    ComPtr<IDovraRange> Item(Side& side, LONG index) { return Item(*side.ranges.Get(), index); }
    static ComPtr<IDovraRange> Item(IDovraRanges5& ranges, LONG index)
    {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges.get_item(index, range.Receive()), S_OK);
        return range;
    }

    std::string Step()
    {
        Side& side = OneIn(5) ? m_small : m_big;
        const LONG count = static_cast<LONG>(side.entries.size());
        switch (Below(21)) {
        case 0: case 1: case 2: case 3: return Edit(side, OneIn(3), true);
        case 4: case 5: case 6: case 7: return Edit(side, OneIn(3), false);
        case 8:
            AddRange(side, OneIn(2) ? -1 : Below(count + 1));
            return "AddRange";
        case 9:
            if (count > 1) {
                const LONG i = Below(count);
                EXPECT_EQ(side.ranges->RemoveRange(i), S_OK);
                side.entries.erase(side.entries.begin() + i);
            }
            return "RemoveRange";
        case 10: case 11: {
            if (count == 0) return "nothing";
            // One accessor's put, as a host moves a range.
            IDovraRange* range = side.entries[static_cast<size_t>(Below(count))];
            Pairs& p = m_positions[range];
            const Span s = RandomSpan(side.textLength);
            switch (Below(4)) {
            case 0: EXPECT_EQ(range->put_Start(s.start), S_OK); p.text.start = s.start; break;
            case 1: EXPECT_EQ(range->put_Length(s.length), S_OK); p.text.length = s.length; break;
            case 2: EXPECT_EQ(range->put_OriginStart(s.start), S_OK); p.origin.start = s.start; break;
            default: EXPECT_EQ(range->put_OriginLength(s.length), S_OK); p.origin.length = s.length; break;
            }
            return "put";
        }
        case 12: {
            // item put: a range of this side again, one of the other side
            // (shared), a new one, or a host's.
            Side& other = &side == &m_big ? m_small : m_big;
            ComPtr<IDovraRange> range;
            switch (Below(5)) {
            case 0: if (count) range = Item(side, Below(count)); break;
            case 1: case 2: if (!other.entries.empty()) range = Item(other, Below(static_cast<LONG>(other.entries.size()))); break;
            case 3: {
                EXPECT_EQ(side.ranges->CreateRange(range.Receive()), S_OK);
                SetPairs(range.Get(), {RandomSpan(side.textLength), RandomSpan(side.originLength)});
                m_kept.push_back(range);
                break;
            }
            default:
                if (&side == &m_small || OneIn(6)) {
                    ComPtr<HostRange> host = HostRange::New();
                    range = ComPtr<IDovraRange>(static_cast<IDovraRange*>(host.Get()));
                    SetPairs(range.Get(), {RandomSpan(side.textLength), RandomSpan(side.originLength)});
                    m_kept.push_back(range);
                }
                break;
            }
            if (!range) return "nothing";
            const LONG at = Below(count + 1);
            EXPECT_EQ(side.ranges->put_item(at, range.Get()), S_OK);
            if (at == count)
                side.entries.push_back(range.Get());
            else
                side.entries[static_cast<size_t>(at)] = range.Get();
            return "item put";
        }
        case 13: {
            if (count == 0) return "nothing";
            // A range's text replaced: its length is put first, then the
            // others move by the removal and the insertion, all but its entry.
            const LONG i = Below(count);
            const bool origin = OneIn(3);
            IDovraRange* range = side.entries[static_cast<size_t>(i)];
            Pairs& p = m_positions[range];
            const Span s = origin ? p.origin : p.text;
            const LONG length = origin ? side.originLength : side.textLength;
            const LONG inserted = Below(4);
            const Bstr piece = B(std::wstring(static_cast<size_t>(inserted), L'r'));
            const HRESULT hr = origin ? side.ranges->ReplaceOriginText4Range(i, piece.Get())
                                      : side.ranges->ReplaceText4Range(i, piece.Get());
            const bool fits = s.start >= 0 && s.length >= 0 && static_cast<int64_t>(s.start) + s.length <= length;
            if (!fits) {
                EXPECT_EQ(hr, E_INVALIDARG);
                return "ReplaceText4Range refused";
            }
            EXPECT_EQ(hr, S_OK);
            (origin ? p.origin : p.text).length = inserted;
            Moved(side, origin, EditKind::Removal, s.start, s.length, i);
            Moved(side, origin, EditKind::Insertion, s.start, inserted, i);
            (origin ? side.originLength : side.textLength) += inserted - s.length;
            return "ReplaceText4Range";
        }
        case 14:
            if (OneIn(8)) {
                // Everything out at once, then some back.
                EXPECT_EQ(side.ranges->RemoveAllRanges(), S_OK);
                side.entries.clear();
                const LONG again = &side == &m_big ? 300 + Below(300) : 5;
                for (LONG k = 0; k < again; ++k) AddRange(side, -1);
                return "RemoveAllRanges";
            }
            return "nothing";
        case 15: {
            if (count == 0) return "nothing";
            // A range's own Load: both pairs from a record another range saved.
            IDovraRange* target = side.entries[static_cast<size_t>(Below(count))];
            if (!CDovraRange::FromInterface(target)) return "nothing";
            ComPtr<IDovraRange> source;
            EXPECT_EQ(side.ranges->CreateRange(source.Receive()), S_OK);
            const Pairs p{RandomSpan(side.textLength), RandomSpan(side.originLength)};
            SetSpans(source.Get(), p.text, p.origin);
            ComPtr<IStream> stream;
            EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
            EXPECT_EQ(source->Save(stream.Get()), S_OK);
            const LARGE_INTEGER zero{};
            stream->Seek(zero, STREAM_SEEK_SET, nullptr);
            EXPECT_EQ(target->Load(stream.Get()), S_OK);
            m_positions[target] = p;
            return "range Load";
        }
        case 16: return Batch(side, OneIn(3));
        case 17: return DataRoundTrip(side);
        default: return Edit(m_big, OneIn(3), OneIn(2));
        }
    }

    // The range editor's batch: the effect of the edits one by one from the
    // highest position down, a removal and then an insertion each.
    std::string Batch(Side& side, bool origin)
    {
        LONG& length = origin ? side.originLength : side.textLength;
        std::vector<ListedEdit> edits;
        LONG at = Below(20);
        while (at < length && edits.size() < 40) {
            const LONG removed = std::min<LONG>(Below(6), length - at);
            edits.push_back({at, removed, Below(4)});
            at += removed + 1 + Below(length / 20 + 1);
        }
        if (edits.empty()) return "nothing";
        const Variant argument = EditListOf(edits);
        ComPtr<IDovraRangeEditor> editor;
        EXPECT_EQ(ComObject<CDovraRangeEditor>::CreateInstance(IID_IDovraRangeEditor, editor.ReceiveVoid()), S_OK);
        Variant emptied;
        const HRESULT hr = editor->ApplyEdits(side.ranges.Get(), argument.Get(), origin ? VARIANT_TRUE : VARIANT_FALSE, &emptied);
        bool changes = false;
        for (const ListedEdit& e : edits) changes = changes || e.removed > 0 || e.inserted > 0;
        EXPECT_EQ(hr, changes ? S_OK : S_FALSE);
        for (size_t i = edits.size(); i-- > 0;) {
            const ListedEdit& e = edits[i];
            if (e.removed > 0) Moved(side, origin, EditKind::Removal, e.pos, e.removed, -1);
            if (e.inserted > 0) Moved(side, origin, EditKind::Insertion, e.pos, e.inserted, -1);
            length += e.inserted - e.removed;
        }
        return "ApplyEdits";
    }

    // Data read from the side and put into a new collection: the new one's
    // ranges hold the side's positions, in array order.
    std::string DataRoundTrip(Side& side)
    {
        Variant data;
        // A host's range of the test kit saves no record: such a side has no Data.
        const HRESULT got = side.ranges->get_Data(&data);
        if (got == E_NOTIMPL) return "Data of a host's range refused";
        EXPECT_EQ(got, S_OK);
        ComPtr<IDovraRanges5> copy = NewRanges();
        EXPECT_EQ(copy->put_Data(data.Get()), S_OK);
        LONG count = 0;
        copy->get_Count(&count);
        EXPECT_EQ(count, static_cast<LONG>(side.entries.size()));
        for (LONG i = 0; i < count && i < static_cast<LONG>(side.entries.size()); ++i) {
            ComPtr<IDovraRange> range = Item(*copy.Get(), i);
            const Pairs& p = m_positions[side.entries[static_cast<size_t>(i)]];
            EXPECT_EQ(TextSpan(range.Get()), p.text) << "Data copy entry " << i;
            EXPECT_EQ(OriginSpan(range.Get()), p.origin) << "Data copy entry " << i;
        }
        return "Data";
    }

    ::testing::AssertionResult Check()
    {
        for (Side* side : {&m_big, &m_small}) {
            LONG count = 0;
            side->ranges->get_Count(&count);
            if (count != static_cast<LONG>(side->entries.size()))
                return ::testing::AssertionFailure() << "Count " << count << " against " << side->entries.size();
            for (size_t i = 0; i < side->entries.size(); ++i) {
                IDovraRange* range = side->entries[i];
                const Pairs& p = m_positions[range];
                const Span text = TextSpan(range);
                const Span origin = OriginSpan(range);
                if (!(text == p.text) || !(origin == p.origin))
                    return ::testing::AssertionFailure()
                           << (side == &m_big ? "big" : "small") << " entry " << i << ": " << text << " " << origin
                           << " by the rule " << p.text << " " << p.origin;
            }
        }
        for (int q = 0; q < 3; ++q) {
            const bool origin = OneIn(2);
            const bool stretch = OneIn(2);
            const LONG pos = Below((origin ? m_big.originLength : m_big.textLength) + 2);
            const LONG span = Below(20);
            std::vector<IDispatch*> expected;
            for (IDovraRange* range : m_big.entries) {
                const Span s = origin ? m_positions[range].origin : m_positions[range].text;
                if (stretch ? Meets(s.start, s.length, pos, span) : Covers(s.start, s.length, pos))
                    expected.push_back(range);
            }
            Variant result;
            const VARIANT_BOOL which = origin ? VARIANT_TRUE : VARIANT_FALSE;
            const HRESULT hr = stretch ? m_query->RangesIn(m_big.ranges.Get(), pos, span, which, &result)
                                       : m_query->RangesAt(m_big.ranges.Get(), pos, which, &result);
            if (hr != S_OK) return ::testing::AssertionFailure() << "query failed " << hr;
            const std::vector<IDispatch*> answered = DispatchesIn(result.Get());
            if (answered != expected)
                return ::testing::AssertionFailure() << (stretch ? "RangesIn " : "RangesAt ") << pos << " found "
                                                     << answered.size() << " against " << expected.size();
        }
        return ::testing::AssertionSuccess();
    }

    std::mt19937 m_random;
    ComPtr<IDovraRangeQuery> m_query;
    Side m_big;
    Side m_small;
    std::map<IDovraRange*, Pairs> m_positions;
    std::vector<ComPtr<IDovraRange>> m_kept;  // ranges made here, kept alive for the model's identities
};

class OwnRangesModel : public ComTest {};

TEST_F(OwnRangesModel, RandomSequencesFollowTheRule)
{
    for (unsigned seed = 1; seed <= 6; ++seed) {
        ModelRun run(seed, 700);
        EXPECT_TRUE(run.Steps(600)) << "seed " << seed;
        EXPECT_TRUE(run.ReleaseBigAndCheck()) << "seed " << seed;
    }
}

// The range editor's batch at the scale of the structure, over ranges added
// in random order: ties where edits stand, removals that empty ranges,
// insertions that take ranges near INT_MAX past it, a range held by two
// entries, one shared with a second collection, ranges a put took out and
// odd ones on the walked list. Every entry's pairs and the emptied list (at
// each range's first entry, in array order) against the edits one by one.
TEST_F(OwnRangesModel, BatchAtTheStructuresScaleEqualsTheEditsOneByOne)
{
    std::mt19937 random(91);
    auto below = [&](LONG n) { return static_cast<LONG>(random() % static_cast<unsigned>(std::max<LONG>(n, 1))); };
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        constexpr LONG kText = 6000;
        constexpr LONG kTie = 100;
        ComPtr<IDovraRanges5> ranges = NewRanges();
        ComPtr<IDovraRanges5> other = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(std::wstring(kText, L'x')).Get()), S_OK);
        ASSERT_EQ(ranges->put_OriginText(B(std::wstring(kText, L'o')).Get()), S_OK);
        ASSERT_EQ(ranges->put_RemoveOnPutText(0), S_OK);
        std::vector<IDovraRange*> entries;
        std::map<IDovraRange*, Pairs> model;
        auto randomSpan = [&]() -> Span {
            switch (below(12)) {
            case 0: case 1: return {below(kText / kTie + 1) * kTie, below(3) == 0 ? 0 : 1 + below(5)};  // ties
            case 2: return {INT_MAX - 2 - below(8), below(3)};                                          // near INT_MAX
            case 3: return {below(kText), -1 - below(3)};                                               // odd
            default: return {below(kText + 1), below(30)};
            }
        };
        for (LONG i = 0; i < 700; ++i) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
            const Pairs p{randomSpan(), randomSpan()};
            SetSpans(range.Get(), p.text, p.origin);
            model[range.Get()] = p;
            entries.push_back(range.Get());
        }
        // Ranges in random array order: a shuffle by replacing entries.
        std::vector<ComPtr<IDovraRange>> held(entries.begin(), entries.end());
        std::shuffle(entries.begin(), entries.end(), random);
        ASSERT_EQ(ranges->RemoveAllRanges(), S_OK);
        for (size_t i = 0; i < entries.size(); ++i) ASSERT_EQ(ranges->put_item(static_cast<LONG>(i), entries[i]), S_OK);
        // One range twice in the array, one shared with another collection.
        ASSERT_EQ(ranges->put_item(static_cast<LONG>(entries.size()), entries[5]), S_OK);
        entries.push_back(entries[5]);
        ASSERT_EQ(other->put_item(0, entries[9]), S_OK);

        for (int batch = 0; batch < 12; ++batch) {
            SCOPED_TRACE("batch " + std::to_string(batch));
            const bool origin = below(3) == 0;
            // Some ranges taken out by a put just before (walked from then on).
            for (int k = below(4); k > 0; --k) {
                IDovraRange* range = entries[static_cast<size_t>(below(static_cast<LONG>(entries.size())))];
                Pairs& p = model[range];
                const Span s = randomSpan();
                ASSERT_EQ(origin ? range->put_OriginStart(s.start) : range->put_Start(s.start), S_OK);
                (origin ? p.origin : p.text).start = s.start;
            }
            LONG length = 0;
            {
                Bstr text;
                ASSERT_EQ(origin ? ranges->get_OriginText(text.Receive()) : ranges->get_Text(text.Receive()), S_OK);
                length = static_cast<LONG>(SysStringLen(text.Get()));
            }
            std::vector<ListedEdit> edits;
            for (LONG at = below(10); at <= length && edits.size() < 60;) {
                if (below(2) == 0) at = (at / kTie + (at % kTie ? 1 : 0)) * kTie;  // where ties stand
                if (at > length) break;
                const LONG removed = std::min<LONG>(below(3) == 0 ? below(40) : below(6), length - at);
                const LONG inserted = below(4) == 0 ? 5 + below(20) : below(4);
                edits.push_back({at, removed, inserted});
                at += removed + 1 + below(200);
            }
            std::shuffle(edits.begin(), edits.end(), random);  // the editor takes them in any order
            const Variant argument = EditListOf(edits);

            // The rule one by one, from the highest position down, on every entry.
            std::map<IDovraRange*, LONG> before;
            for (IDovraRange* range : entries) before[range] = (origin ? model[range].origin : model[range].text).length;
            std::sort(edits.begin(), edits.end(), [](const ListedEdit& a, const ListedEdit& b) { return a.pos > b.pos; });
            for (const ListedEdit& e : edits)
                for (EditKind kind : {EditKind::Removal, EditKind::Insertion}) {
                    const LONG count = kind == EditKind::Removal ? e.removed : e.inserted;
                    if (count == 0) continue;
                    for (IDovraRange* range : entries) {
                        Span& s = origin ? model[range].origin : model[range].text;
                        s = ByRule(kind, s, e.pos, count);
                    }
                }
            std::vector<IDispatch*> expected;
            std::set<IDovraRange*> reported;
            for (IDovraRange* range : entries) {
                const LONG after = (origin ? model[range].origin : model[range].text).length;
                if (before[range] > 0 && after == 0 && reported.insert(range).second) expected.push_back(range);
            }

            ComPtr<IDovraRangeEditor> editor;
            ASSERT_EQ(ComObject<CDovraRangeEditor>::CreateInstance(IID_IDovraRangeEditor, editor.ReceiveVoid()), S_OK);
            Variant emptied;
            ASSERT_EQ(editor->ApplyEdits(ranges.Get(), argument.Get(), origin ? VARIANT_TRUE : VARIANT_FALSE, &emptied),
                      S_OK);
            const std::vector<IDispatch*> answered = DispatchesIn(emptied.Get());
            EXPECT_EQ(answered, expected) << answered.size() << " emptied against " << expected.size();
            for (size_t i = 0; i < entries.size(); ++i) {
                const Pairs& p = model[entries[i]];
                ASSERT_EQ(TextSpan(entries[i]), p.text) << "entry " << i;
                ASSERT_EQ(OriginSpan(entries[i]), p.origin) << "entry " << i;
            }
        }
    }
}

// Puts on another thread while this one runs `changes` on the large side.
// The other thread's ranges lie before the text, where no edit moves them,
// so their last put is what they hold; every other range must follow the
// rule as if nothing else ran.
void CheckPutsOnAnotherThreadDuring(ModelRun& run, const std::function<void(Side&)>& changes)
{
    Side& big = run.Big();
    std::vector<IDovraRange*> quiet(big.entries.begin(), big.entries.begin() + 40);
    for (IDovraRange* range : quiet) {
        ASSERT_EQ(range->put_Start(-100), S_OK);
        ASSERT_EQ(range->put_Length(3), S_OK);
        run.Positions()[range].text = {-100, 3};
    }
    std::atomic<bool> done{false};
    std::atomic<long> wrong{0};
    std::thread putter([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        for (LONG round = 0; !done.load(); ++round) {
            for (IDovraRange* range : quiet) {
                range->put_Start(-100 - (round % 7));
                LONG start = 0;
                range->get_Start(&start);
                if (start > -100 || start < -106) wrong.fetch_add(1);
            }
        }
        for (IDovraRange* range : quiet) range->put_Start(-100);
        CoUninitialize();
    });
    changes(big);
    done.store(true);
    putter.join();
    EXPECT_EQ(wrong.load(), 0);
    for (size_t i = 0; i < big.entries.size(); ++i) {
        IDovraRange* range = big.entries[i];
        const Pairs& p = run.Positions()[range];
        ASSERT_EQ(TextSpan(range), p.text) << "entry " << i;
        ASSERT_EQ(OriginSpan(range), p.origin) << "entry " << i;
    }
}

TEST_F(OwnRangesModel, PutsOnAnotherThreadWhileEditsRun)
{
    ModelRun run(77, 1500);
    CheckPutsOnAnotherThreadDuring(run, [&](Side& big) {
        for (int step = 0; step < 1500; ++step) run.Edit(big, run.OneIn(4), run.OneIn(2));
    });
}

// The same with the range editor's batches: a put on another thread takes
// its range out of the structure between the batch's writer sections or
// before them, and the batch moves the range's own pair instead.
TEST_F(OwnRangesModel, PutsOnAnotherThreadWhileBatchesRun)
{
    ModelRun run(78, 1500);
    CheckPutsOnAnotherThreadDuring(run, [&](Side& big) {
        for (int step = 0; step < 300; ++step) run.EditBatch(big, run.OneIn(4));
    });
}

// A range put on another thread while this one takes it out of the array
// and puts it back: the put may clear the range's home between the
// collection's reads of it, and the removal must go by what it read once.
TEST_F(OwnRangesModel, PutsOnAnotherThreadWhileRangesLeave)
{
    ComPtr<IDovraRanges5> ranges = NewRanges();
    ASSERT_EQ(ranges->put_Text(B(std::wstring(4000, L'x')).Get()), S_OK);
    constexpr LONG kCount = 400;
    for (LONG i = 0; i < kCount; ++i) {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
        ASSERT_EQ(range->put_Start(i * 10), S_OK);
        ASSERT_EQ(range->put_Length(5), S_OK);
    }
    ComPtr<IDovraRange> pair[2];
    for (ComPtr<IDovraRange>& range : pair) {
        ASSERT_EQ(ranges->CreateRange(range.Receive()), S_OK);
        ASSERT_EQ(range->put_Start(2000), S_OK);
        ASSERT_EQ(range->put_Length(5), S_OK);
    }
    constexpr LONG kSlot = kCount / 2;
    ASSERT_EQ(ranges->put_item(kSlot, pair[0].Get()), S_OK);
    std::atomic<bool> done{false};
    std::thread putter([&] {
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        while (!done.load())
            for (ComPtr<IDovraRange>& range : pair) range->put_Length(5);
        CoUninitialize();
    });
    for (int round = 0; round < 4000; ++round) {
        // The edits take the put ranges back into the structure.
        ASSERT_EQ(ranges->InsertString(0, B(L"ab").Get()), S_OK);
        ASSERT_EQ(ranges->RemoveString(0, 2), S_OK);
        ASSERT_EQ(ranges->put_item(kSlot, pair[(round + 1) % 2].Get()), S_OK);
    }
    done.store(true);
    putter.join();
    for (ComPtr<IDovraRange>& range : pair) {
        LONG start = 0, length = 0;
        ASSERT_EQ(range->get_Start(&start), S_OK);
        ASSERT_EQ(range->get_Length(&length), S_OK);
        EXPECT_EQ(start, 2000);
        EXPECT_EQ(length, 5);
    }
}

// ---- A host's ranges among many own ranges ---------------------------------

// A host's range that writes every accessor call into one log shared by all of
// them ("h2:Start?", "h2:Length=5"), so that the order across ranges shows.
class LoggedHost final : public HostRangeBase {
public:
    static ComPtr<LoggedHost> New(std::string name, std::vector<std::string>& log)
    {
        auto* host = new LoggedHost;
        host->name = std::move(name);
        host->log = &log;
        return ComPtr<LoggedHost>::Attach(host);
    }

    std::string name;
    std::vector<std::string>* log = nullptr;
    Pairs pairs{{0, 0}, {0, 0}};
    // Called once, on the next read of Start (a host calling back into a collection).
    std::function<void()> onGetStart;

    STDMETHODIMP get_Start(LONG* v) override
    {
        if (onGetStart) std::exchange(onGetStart, nullptr)();
        return Get("Start", pairs.text.start, v);
    }
    STDMETHODIMP put_Start(LONG v) override { return Put("Start", pairs.text.start, v); }
    STDMETHODIMP get_Length(LONG* v) override { return Get("Length", pairs.text.length, v); }
    STDMETHODIMP put_Length(LONG v) override { return Put("Length", pairs.text.length, v); }
    STDMETHODIMP get_OriginStart(LONG* v) override { return Get("OriginStart", pairs.origin.start, v); }
    STDMETHODIMP put_OriginStart(LONG v) override { return Put("OriginStart", pairs.origin.start, v); }
    STDMETHODIMP get_OriginLength(LONG* v) override { return Get("OriginLength", pairs.origin.length, v); }
    STDMETHODIMP put_OriginLength(LONG v) override { return Put("OriginLength", pairs.origin.length, v); }

private:
    LoggedHost() = default;
    HRESULT Get(const char* field, LONG value, LONG* out)
    {
        log->push_back(name + ":" + field + "?");
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    HRESULT Put(const char* field, LONG& value, LONG v)
    {
        log->push_back(name + ":" + field + "=" + std::to_string(v));
        value = v;
        return S_OK;
    }
};

// A collection well above the size at which its own ranges go into chunks,
// with a host's ranges (one of them entered twice) and an aggregated range
// among them, and its model: the rule on a plain array walked entry by entry,
// which also says what each host's range is called, in which order.
class HostsAmongOwnRun {
public:
    HostsAmongOwnRun(unsigned seed, LONG count) : m_random(seed)
    {
        EXPECT_EQ(m_ranges->put_Text(B(std::wstring(static_cast<size_t>(m_length[0]), L'x')).Get()), S_OK);
        EXPECT_EQ(m_ranges->put_OriginText(B(std::wstring(static_cast<size_t>(m_length[1]), L'o')).Get()), S_OK);
        EXPECT_EQ(m_ranges->put_RemoveOnPutText(0), S_OK);
        EXPECT_EQ(CreateComInstance<CDovraRange>(m_outer.Get(), IID_IUnknown, m_inner.ReceiveVoid()), S_OK);
        EXPECT_EQ(m_inner->QueryInterface(IID_IDovraRange, m_aggregated.ReceiveVoid()), S_OK);
        SetOwnPairs(m_aggregated.Get(), RandomPairs());
        Fill(count);
    }

    ::testing::AssertionResult Steps(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            const std::string what = Step();
            if (::testing::AssertionResult r = Check(what); !r) return r << " after step " << step << " (" << what << ")";
        }
        return ::testing::AssertionSuccess();
    }

    // A host's range whose own entry a ReplaceText4Range names: it is read,
    // given its new length, and left out of the walk.
    ::testing::AssertionResult ReplaceThroughAHost()
    {
        ComPtr<LoggedHost> host = NewHost();
        SetHostPairs(host.Get(), {{100, 7}, {50, 3}});
        const LONG at = 1 + Below(static_cast<LONG>(m_entries.size()) - 1);
        Put(at, host.Get());
        m_log.clear();
        m_expected.clear();
        ReplaceRange(at, false, 2);
        ReplaceRange(at, true, 5);
        return Check("ReplaceText4Range of a host's range");
    }

private:
    static constexpr LONG kPlaces = 4000;

    LONG Below(LONG n) { return static_cast<LONG>(m_random() % static_cast<unsigned>(std::max<LONG>(n, 1))); }
    bool OneIn(LONG n) { return Below(n) == 0; }

    Span RandomSpan(LONG length)
    {
        switch (Below(12)) {
        case 0: return {Below(length), -1 - Below(3)};  // negative length: walked
        case 1: return {INT_MAX - Below(5), Below(10)};  // past INT_MAX: walked
        case 2: return {Below(length), 0};
        default: return {Below(length + 1), Below(length / 20 + 2)};
        }
    }
    Pairs RandomPairs() { return {RandomSpan(m_length[0]), RandomSpan(m_length[1])}; }

    void SetOwnPairs(IDovraRange* range, const Pairs& p)
    {
        SetSpans(range, p.text, p.origin);
        m_positions[range] = p;
    }

    ComPtr<LoggedHost> NewHost()
    {
        ComPtr<LoggedHost> host = LoggedHost::New("h" + std::to_string(m_hosts.size()), m_log);
        SetHostPairs(host.Get(), RandomPairs());
        m_hosts.push_back(host);
        m_hostOf[host.Get()] = host.Get();
        return host;
    }
    void SetHostPairs(LoggedHost* host, const Pairs& p)
    {
        host->pairs = p;
        m_positions[host] = p;
    }
    LoggedHost* HostOf(IDovraRange* entry)
    {
        const auto found = m_hostOf.find(entry);
        return found == m_hostOf.end() ? nullptr : found->second;
    }

    // count own ranges, then a few host's ranges put over some of them, one
    // of them twice, and the aggregated range.
    void Fill(LONG count)
    {
        for (LONG i = 0; i < count; ++i) AddOwn(-1);
        for (int h = 0; h < 6; ++h) Put(Below(static_cast<LONG>(m_entries.size())), NewHost().Get());
        Put(Below(static_cast<LONG>(m_entries.size())), m_hosts.back().Get());
        Put(Below(static_cast<LONG>(m_entries.size())), m_aggregated.Get());
    }

    void AddOwn(LONG index)
    {
        ComPtr<IDovraRange> range;
        ASSERT_EQ(m_ranges->AddRange(index, range.Receive()), S_OK);
        m_entries.insert(index < 0 ? m_entries.end() : m_entries.begin() + index, range.Get());
        SetOwnPairs(range.Get(), RandomPairs());
    }

    void Put(LONG at, IDovraRange* range)
    {
        ASSERT_EQ(m_ranges->put_item(at, range), S_OK);
        if (at == static_cast<LONG>(m_entries.size()))
            m_entries.push_back(range);
        else
            m_entries[static_cast<size_t>(at)] = range;
    }

    static const char* StartName(bool origin) { return origin ? "OriginStart" : "Start"; }
    static const char* LengthName(bool origin) { return origin ? "OriginLength" : "Length"; }

    // The walk over every entry but skip, in array order, each entry all the
    // edits in turn: the rule on the model, and the calls a host's range gets.
    void Walk(bool origin, const std::vector<RangeEdit>& edits, LONG skip)
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (static_cast<LONG>(i) == skip) continue;
            LoggedHost* host = HostOf(m_entries[i]);
            Span& s = origin ? m_positions[m_entries[i]].origin : m_positions[m_entries[i]].text;
            Span moved = s;
            for (const RangeEdit& edit : edits) {
                const RangeAdjustment a = AdjustRange(edit, moved.start, moved.length);
                if (host) {
                    Expect(host, StartName(origin), "?");
                    Expect(host, LengthName(origin), "?");
                    if (a.writes == RangeWrites::Length || a.writes == RangeWrites::LengthThenStart)
                        Expect(host, LengthName(origin), "=" + std::to_string(a.length));
                    if (a.writes == RangeWrites::Start || a.writes == RangeWrites::LengthThenStart)
                        Expect(host, StartName(origin), "=" + std::to_string(a.start));
                }
                if (a.writes != RangeWrites::None) moved = {a.start, a.length};
            }
            s = moved;
        }
    }
    void Expect(LoggedHost* host, const char* field, const std::string& what)
    {
        m_expected.push_back(host->name + ":" + field + what);
    }

    std::string Edit(bool origin, bool insertion)
    {
        LONG& length = m_length[origin ? 1 : 0];
        const LONG pos = Below(length + 1);
        if (insertion) {
            const LONG count = 1 + Below(6);
            const Bstr piece = B(std::wstring(static_cast<size_t>(count), L'i'));
            EXPECT_EQ(origin ? m_ranges->InsertOriginString(pos, piece.Get()) : m_ranges->InsertString(pos, piece.Get()),
                      S_OK);
            length += count;
            Walk(origin, {{EditKind::Insertion, pos, count}}, -1);
            return origin ? "origin edit" : "text edit";
        }
        const LONG removed = std::min(1 + Below(6), length - pos);
        if (removed <= 0) return "nothing";
        EXPECT_EQ(origin ? m_ranges->RemoveOriginString(pos, removed) : m_ranges->RemoveString(pos, removed), S_OK);
        length -= removed;
        Walk(origin, {{EditKind::Removal, pos, removed}}, -1);
        return origin ? "origin edit" : "text edit";
    }

    // ReplaceText4Range: the named range read and given its new length first
    // (through its accessors when it is a host's), then the removal and the
    // insertion on every other entry.
    void ReplaceRange(LONG at, bool origin, LONG inserted)
    {
        IDovraRange* entry = m_entries[static_cast<size_t>(at)];
        LoggedHost* host = HostOf(entry);
        Span& s = origin ? m_positions[entry].origin : m_positions[entry].text;
        const Span before = s;
        if (host) {
            Expect(host, StartName(origin), "?");
            Expect(host, LengthName(origin), "?");
        }
        LONG& length = m_length[origin ? 1 : 0];
        const Bstr piece = B(std::wstring(static_cast<size_t>(inserted), L'r'));
        const HRESULT hr = origin ? m_ranges->ReplaceOriginText4Range(at, piece.Get())
                                  : m_ranges->ReplaceText4Range(at, piece.Get());
        if (before.start < 0 || before.length < 0 || static_cast<int64_t>(before.start) + before.length > length) {
            EXPECT_EQ(hr, E_INVALIDARG);
            return;
        }
        EXPECT_EQ(hr, S_OK);
        if (host) Expect(host, LengthName(origin), "=" + std::to_string(inserted));
        s.length = inserted;
        length += inserted - before.length;
        Walk(origin, {{EditKind::Removal, before.start, before.length}, {EditKind::Insertion, before.start, inserted}},
             at);
    }

    std::string Step()
    {
        const LONG count = static_cast<LONG>(m_entries.size());
        switch (Below(16)) {
        case 0: case 1: case 2: return Edit(OneIn(3), true);
        case 3: case 4: case 5: return Edit(OneIn(3), false);
        case 6: case 7: ReplaceRange(Below(count), OneIn(3), Below(4)); return "ReplaceText4Range";
        case 8: case 9: {
            // Slots after it move down by one.
            const LONG at = Below(count);
            EXPECT_EQ(m_ranges->RemoveRange(at), S_OK);
            m_entries.erase(m_entries.begin() + at);
            return "RemoveRange";
        }
        case 10: AddOwn(Below(count + 1)); return "AddRange";
        case 11: case 12: {
            // A host's range new or again, the aggregated one, or an own
            // range, over any entry or after the last.
            const LONG at = Below(count + 1);
            switch (Below(4)) {
            case 0: Put(at, NewHost().Get()); return "item put of a new host's range";
            case 1: Put(at, m_hosts[static_cast<size_t>(Below(static_cast<LONG>(m_hosts.size())))].Get()); return "item put of a host's range again";
            case 2: Put(at, m_aggregated.Get()); return "item put of the aggregated range";
            default: {
                ComPtr<IDovraRange> range;
                EXPECT_EQ(m_ranges->CreateRange(range.Receive()), S_OK);
                SetOwnPairs(range.Get(), RandomPairs());
                m_kept.push_back(range);
                Put(at, range.Get());
                return "item put of an own range";
            }
            }
        }
        case 13:
            if (OneIn(6)) {
                EXPECT_EQ(m_ranges->RemoveAllRanges(), S_OK);
                m_entries.clear();
                Fill(OwnRanges::kLeastRanges + Below(300));
                return "RemoveAllRanges";
            }
            return "nothing";
        default: return Edit(OneIn(2), OneIn(2));
        }
    }

    ::testing::AssertionResult Check(const std::string& what)
    {
        const std::vector<std::string> log = std::exchange(m_log, {});
        const std::vector<std::string> expected = std::exchange(m_expected, {});
        if (log != expected) {
            size_t first = 0;
            while (first < log.size() && first < expected.size() && log[first] == expected[first]) ++first;
            return ::testing::AssertionFailure()
                   << "host calls differ at call " << first << " of " << log.size() << " against " << expected.size()
                   << ": " << (first < log.size() ? log[first] : "<none>") << " against "
                   << (first < expected.size() ? expected[first] : "<none>");
        }
        LONG count = 0;
        m_ranges->get_Count(&count);
        if (count != static_cast<LONG>(m_entries.size()))
            return ::testing::AssertionFailure() << "Count " << count << " against " << m_entries.size();
        size_t inStructure = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            IDovraRange* entry = m_entries[i];
            const Pairs& p = m_positions[entry];
            if (LoggedHost* host = HostOf(entry)) {
                // Read from its fields: its accessors would log.
                if (!(host->pairs.text == p.text) || !(host->pairs.origin == p.origin))
                    return ::testing::AssertionFailure() << "host's entry " << i << ": " << host->pairs.text << " "
                                                         << host->pairs.origin << " by the rule " << p.text << " "
                                                         << p.origin;
                continue;
            }
            ComPtr<IDovraRange> item;
            m_ranges->get_item(static_cast<LONG>(i), item.Receive());
            if (item.Get() != entry) return ::testing::AssertionFailure() << "entry " << i << " is another range";
            const Span text = TextSpan(entry);
            const Span origin = OriginSpan(entry);
            if (!(text == p.text) || !(origin == p.origin))
                return ::testing::AssertionFailure() << "entry " << i << ": " << text << " " << origin << " by the rule "
                                                     << p.text << " " << p.origin;
            if (CDovraRange* own = CDovraRange::FromInterface(entry))
                inStructure += own->InStructure(what == "origin edit" ? RangePair::Origin : RangePair::Text);
        }
        // The host's ranges do not turn the structure off.
        if ((what == "text edit" || what == "origin edit") && inStructure == 0)
            return ::testing::AssertionFailure() << "no own range in the structure";
        return ::testing::AssertionSuccess();
    }

    std::mt19937 m_random;
    LONG m_length[2] = {kPlaces, kPlaces};
    std::vector<std::string> m_log;
    std::vector<std::string> m_expected;
    std::map<IDovraRange*, Pairs> m_positions;  // what the rule gives every range
    std::map<IDovraRange*, LoggedHost*> m_hostOf;
    ComPtr<HostRange> m_outer = HostRange::New();
    ComPtr<IUnknown> m_inner;
    ComPtr<IDovraRange> m_aggregated;
    std::vector<ComPtr<LoggedHost>> m_hosts;
    std::vector<ComPtr<IDovraRange>> m_kept;
    std::vector<IDovraRange*> m_entries;
    ComPtr<IDovraRanges5> m_ranges = NewRanges();  // released first
};

// A host's accessor that adds or removes an entry before its own in the
// middle of the walk: the walk goes on after the slot it was at, in the array
// as it is then, so the host's range is called again, or the next one not at
// all. The same calls with the structure (many own ranges) as without it.
TEST_F(OwnRangesModel, AHostChangingTheArrayMidWalkIsFollowedByIndex)
{
    struct Case {
        const char* change;
        int firstCalled;   // times the first host's range is walked
        int secondCalled;  // times the next one is
    };
    const Case cases[] = {{"AddRange at 0", 2, 1}, {"RemoveRange at 0", 1, 0}};
    for (const Case& c : cases) {
        std::vector<std::string> logs[2];
        for (int big = 0; big < 2; ++big) {
            SCOPED_TRACE(testing::Message() << c.change << (big ? ", many own ranges" : ", few own ranges"));
            ComPtr<IDovraRanges5> ranges = NewRanges();
            ASSERT_EQ(ranges->put_Text(B(std::wstring(4000, L'x')).Get()), S_OK);
            const LONG count = big ? 2 * static_cast<LONG>(OwnRanges::kLeastRanges) : 20;
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IDovraRange> range;
                ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
                SetSpans(range.Get(), {1000 + i, 2}, {0, 0});
            }
            ASSERT_EQ(ranges->InsertString(0, B(L"a").Get()), S_OK);  // makes the structure
            std::vector<std::string>& log = logs[big];
            ComPtr<LoggedHost> first = LoggedHost::New("h0", log);
            ComPtr<LoggedHost> second = LoggedHost::New("h1", log);
            first->pairs = {{500, 5}, {0, 0}};
            second->pairs = {{600, 5}, {0, 0}};
            ASSERT_EQ(ranges->put_item(10, first.Get()), S_OK);
            ASSERT_EQ(ranges->put_item(11, second.Get()), S_OK);
            IDovraRanges5* collection = ranges.Get();
            const bool add = c.change[0] == 'A';
            first->onGetStart = [collection, add] {
                ComPtr<IDovraRange> added;
                if (add)
                    collection->AddRange(0, added.Receive());
                else
                    collection->RemoveRange(0);
            };
            ASSERT_EQ(ranges->InsertString(0, B(L"bc").Get()), S_OK);
            EXPECT_EQ(std::count(log.begin(), log.end(), "h0:Start?"), c.firstCalled);
            EXPECT_EQ(std::count(log.begin(), log.end(), "h1:Start?"), c.secondCalled);
            EXPECT_EQ(first->pairs.text.start, 500 + 2 * c.firstCalled);
            if (big) {
                ComPtr<IDovraRange> own;
                ASSERT_EQ(ranges->get_item(20, own.Receive()), S_OK);
                EXPECT_TRUE(CDovraRange::FromInterface(own.Get())->InStructure(RangePair::Text));
            }
        }
        EXPECT_EQ(logs[1], logs[0]) << c.change;
    }
}

TEST_F(OwnRangesModel, HostRangesAmongManyOwnSeeTheWalksCalls)
{
    for (unsigned seed = 1; seed <= 4; ++seed) {
        HostsAmongOwnRun run(seed, 600);
        EXPECT_TRUE(run.ReplaceThroughAHost()) << "seed " << seed;
        EXPECT_TRUE(run.Steps(500)) << "seed " << seed;
    }
}

}  // namespace
