// The position index behind RangesAt and RangesIn, against a model: random
// sequences of every way positions or membership change, and after each step
// every query answer compared with a reading of all ranges through their
// accessors, range by range, in array order.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "range/DovraRangeQuery.h"
#include "tests/range_test_support.h"

namespace {

// One query to ask both the model and the index. origin picks the origin span over the text span,
// stretch picks RangesIn over RangesAt, and count has no effect unless stretch is set.
struct Question {
    bool origin;
    bool stretch;
    LONG pos;
    LONG count;
};

// Makes a failure readable as a call, such as "RangesIn(5, 3, origin)" or "RangesAt(5, text)".
std::ostream& operator<<(std::ostream& out, const Question& q)
{
    return out << (q.stretch ? "RangesIn(" : "RangesAt(") << q.pos << (q.stretch ? ", " + std::to_string(q.count) : "")
               << (q.origin ? ", origin)" : ", text)");
}

// What reading every entry through its accessors gives, in array order.
std::vector<IDispatch*> Expected(IDovraRanges* ranges, const Question& q)
{
    // These pointers hold no reference. They serve for comparison and must not be dereferenced
    // once the collection may have changed. A range held at two indexes is listed twice.
    std::vector<IDispatch*> found;
    LONG count = 0;
    EXPECT_EQ(ranges->get_Count(&count), S_OK);
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(i, range.Receive()), S_OK);
        const Span s = q.origin ? OriginSpan(range.Get()) : TextSpan(range.Get());
        if (q.stretch ? Meets(s.start, s.length, q.pos, q.count) : Covers(s.start, s.length, q.pos))
            found.push_back(range.Get());
    }
    return found;
}

std::vector<IDispatch*> Answered(IDovraRangeQuery* query, IDovraRanges* ranges, const Question& q)
{
    Variant result;
    const VARIANT_BOOL origin = q.origin ? VARIANT_TRUE : VARIANT_FALSE;
    const HRESULT hr = q.stretch ? query->RangesIn(ranges, q.pos, q.count, origin, &result)
                                 : query->RangesAt(ranges, q.pos, origin, &result);
    EXPECT_EQ(hr, S_OK);
    return DispatchesIn(result.Get());
}

LONG TextLength(IDovraRanges* ranges, bool origin)
{
    Bstr text;
    EXPECT_EQ(origin ? ranges->get_OriginText(text.Receive()) : ranges->get_Text(text.Receive()), S_OK);
    // SysStringLen gives 0 for a null BSTR, so a text handed back as null counts as empty.
    return static_cast<LONG>(SysStringLen(text.Get()));
}

// One random run: the collection under test, a second collection that shares
// some of its ranges, a host's range that comes and goes, and a second thread.
class Model {
public:
    Model(unsigned seed, LONG typicalCount) : m_random(seed), m_typical(typicalCount), m_large(typicalCount > 100)
    {
        EXPECT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, m_query.ReceiveVoid()), S_OK);
        EXPECT_EQ(m_ranges->put_Text(B(std::wstring(static_cast<size_t>(typicalCount), L'x')).Get()), S_OK);
        EXPECT_EQ(m_ranges->put_OriginText(B(std::wstring(static_cast<size_t>(typicalCount), L'o')).Get()), S_OK);
        EXPECT_EQ(m_ranges->put_RemoveOnPutText(0), S_OK);
        EXPECT_EQ(m_other->put_Text(B(L"second collection text").Get()), S_OK);
        // Mostly in start order, as a host adds ranges over a document. A
        // collection of several blocks holds every edge span from the start,
        // on both pairs, among its first block's entries and its last's.
        for (LONG i = 0; i < typicalCount; ++i) Add(-1, {i, Below(6)}, {i, Below(6)});
        if (m_large)
            for (size_t k = 0; k < std::size(kEdgeSpans); ++k)
                Add(Below(Count() + 1), kEdgeSpans[k], kEdgeSpans[std::size(kEdgeSpans) - 1 - k]);
    }

    // Steps, each followed by the queries; false as soon as one answer differs.
    bool Run(int steps)
    {
        for (int step = 0; step < steps; ++step) {
            // The label is stored before the queries run because QueriesAgree puts it in its
            // failure message. Asking after each step ties a wrong answer to the change just made.
            m_last = Step();
            if (!QueriesAgree()) return false;
        }
        return true;
    }

    std::string LastStep() const { return m_last; }

private:
    // Gives 0 to n - 1. n must be above zero, since the remainder by zero is undefined; callers
    // therefore test count first or pass count + 1.
    LONG Below(LONG n) { return static_cast<LONG>(m_random() % static_cast<unsigned>(n)); }
    bool OneIn(LONG n) { return Below(n) == 0; }
    LONG Count()
    {
        LONG count = 0;
        EXPECT_EQ(m_ranges->get_Count(&count), S_OK);
        return count;
    }
    ComPtr<IDovraRange> Item(IDovraRanges* ranges, LONG index)
    {
        ComPtr<IDovraRange> range;
        EXPECT_EQ(ranges->get_item(index, range.Receive()), S_OK);
        return range;
    }

    // A position or a length: mostly within the text, sometimes at the limits.
    LONG Value(bool origin)
    {
        const LONG length = TextLength(m_ranges.Get(), origin);
        switch (Below(12)) {
        case 0: return INT_MAX - Below(3);
        case 1: return INT_MIN + Below(3);
        case 2: return -1 - Below(5);
        case 3: return length + 1 + Below(5);
        default: return Below(length + 2);
        }
    }
    // Spans at the limits of 32 bits, where the rule's sums wrap: empty and
    // one-unit ranges at INT_MIN and INT_MAX, and ranges whose last unit,
    // start + length - 1, wraps: past INT_MAX, or below INT_MIN (the empty
    // range at INT_MIN's wraps to INT_MAX).
    static constexpr Span kEdgeSpans[] = {
        {INT_MIN, 0},     {INT_MIN, 1},     {INT_MIN + 1, 0}, {INT_MAX, 0},     {INT_MAX, 1},
        {INT_MAX - 1, 1}, {INT_MAX, 2},     {INT_MAX - 3, 8}, {3, INT_MAX},     {INT_MIN, -1},
        {INT_MIN + 1, -3}, {-2, INT_MIN},
    };
    Span EdgeSpan() { return kEdgeSpans[Below(static_cast<LONG>(std::size(kEdgeSpans)))]; }

    Span RandomSpan(bool origin)
    {
        if (OneIn(6)) return EdgeSpan();
        if (OneIn(4)) return {Value(origin), Value(origin)};
        const LONG length = TextLength(m_ranges.Get(), origin);
        const LONG start = Below(length + 1);
        return {start, Below(8)};
    }

    void Add(LONG index, Span text, Span origin)
    {
        ComPtr<IDovraRange> range;
        // ASSERT_EQ needs a function returning void, and on failure it leaves Add alone, not the
        // caller.
        ASSERT_EQ(m_ranges->AddRange(index, range.Receive()), S_OK);
        SetSpans(range.Get(), text, origin);
    }

    // A put through one accessor of a range the collection holds.
    static void PutOne(IDovraRange* range, int field, LONG value)
    {
        // Results are ignored on purpose: whether a value is taken or refused, Expected reads back
        // what the range then holds.
        switch (field) {
        case 0: range->put_Start(value); break;
        case 1: range->put_Length(value); break;
        case 2: range->put_OriginStart(value); break;
        default: range->put_OriginLength(value); break;
        }
    }

    Bstr Piece() { return B(std::wstring(static_cast<size_t>(1 + Below(5)), L'i')); }

    // Makes one random change and returns its label. Most results go unchecked, because the later
    // comparison holds for whatever state the call leaves.
    std::string Step()
    {
        const LONG count = Count();
        const bool origin = OneIn(2);
        const LONG textLength = TextLength(m_ranges.Get(), origin);
        const LONG pos = Below(textLength + 1);
        // Adding sits in cases 20 to 22. Above three times the typical count, 72 for a model of
        // 24, the draw stops at 19 and those cases are out of reach.
        switch (Below(count > 3 * m_typical ? 20 : 23)) {
        case 0: case 1: case 2:
            origin ? m_ranges->InsertOriginString(pos, Piece().Get()) : m_ranges->InsertString(pos, Piece().Get());
            return "insert";
        case 3: case 4: case 5:
            origin ? m_ranges->RemoveOriginString(pos, Below(6)) : m_ranges->RemoveString(pos, Below(6));
            return "remove";
        case 6: case 7:
            // The temporary from Item lives until the end of the statement, which keeps the raw
            // pointer valid during the put.
            if (count) PutOne(Item(m_ranges.Get(), Below(count)).Get(), Below(4), Value(origin));
            return "put";
        case 8:
            if (count) m_ranges->RemoveRange(Below(count));
            return "RemoveRange";
        case 9:
            if (count) {
                // The same range twice, or one shared with the second collection.
                ComPtr<IDovraRange> range = Item(m_ranges.Get(), Below(count));
                // Putting one range object into both collections is what lets an edit of m_other
                // move ranges that m_ranges holds.
                if (OneIn(2)) {
                    LONG others = 0;
                    m_other->get_Count(&others);
                    m_other->put_item(Below(others + 1), range.Get());
                }
                m_ranges->put_item(Below(count + 1), range.Get());
            }
            return "item put";
        case 10:
            // The second collection's own edit moves the ranges the two share.
            m_other->InsertString(0, Piece().Get());
            m_other->RemoveString(Below(3), Below(4));
            return "edit of the second collection";
        case 11: {
            // The same on a second thread, and a put there.
            ComPtr<IDovraRange> range = count ? Item(m_ranges.Get(), Below(count)) : nullptr;
            const LONG value = Value(origin);
            const int field = Below(4);
            // The thread is joined at once, so the captured locals outlive it and the calls do not
            // overlap. The random values are drawn beforehand, which keeps m_random on one thread.
            std::thread([&] {
                m_other->InsertString(0, B(L"tt").Get());
                if (range) PutOne(range.Get(), field, value);
            }).join();
            return "second thread";
        }
        case 12:
            if (OneIn(3)) {
                // The caller owns the returned tag. Starting from null keeps SysFreeString
                // harmless if nothing is written.
                BSTR tag = nullptr;
                m_ranges->InsertTag(pos, VMissing().Get(), &tag);
                SysFreeString(tag);
                return "InsertTag";
            }
            m_ranges->RemoveTag(pos);
            return "RemoveTag";
        case 13:
            if (count) origin ? m_ranges->ReplaceOriginText4Range(Below(count), Piece().Get())
                              : m_ranges->ReplaceText4Range(Below(count), Piece().Get());
            return "replace a range's text";
        case 14:
            if (!m_host) {
                // A host's range: the collection answers by reading every range.
                m_host = HostRange::New(Below(textLength + 1), Below(5), 0, 2);
                m_ranges->put_item(Below(count + 1), m_host.Get());
            } else {
                // Going backwards, a removal does not shift the indexes still to be visited. The
                // loop clears every slot holding the range, and finds none if an earlier step
                // already dropped it.
                for (LONG i = Count() - 1; i >= 0; --i)
                    if (Item(m_ranges.Get(), i).Get() == static_cast<IDovraRange*>(m_host.Get())) m_ranges->RemoveRange(i);
                m_host.Reset();
            }
            return "host range";
        case 15: {
            // A host's range cannot save itself: then there is nothing to load.
            Variant data;
            // A large model loads back its own data, as the second collection's would replace its
            // thousands with a few.
            const bool own = m_large || OneIn(2);
            if (FAILED((own ? m_ranges : m_other)->get_Data(&data))) return "Data get refused";
            // Moved while saved, so that the load changes positions.
            if (own) m_ranges->InsertString(0, B(L"d").Get());
            EXPECT_EQ(m_ranges->put_Data(data.Get()), S_OK);
            return "Data put";
        }
        case 16: {
            ComPtr<IStream> stream;
            EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), S_OK);
            if (FAILED(m_ranges->Save(stream.Get()))) return "Save refused";
            m_ranges->RemoveString(0, 1);
            // Saving leaves the stream position after the written data; without the rewind the
            // load would start there.
            stream->Seek({}, STREAM_SEEK_SET, nullptr);
            EXPECT_EQ(OneIn(2) ? m_ranges->Load(stream.Get()) : m_ranges->Load2(stream.Get(), 0), S_OK);
            return "Load";
        }
        case 17:
            // Past twice the typical count this step shrinks the collection instead of appending.
            // Otherwise half the draws append the collection to itself, where source and target
            // are one object.
            if (count > 2 * m_typical) {
                m_ranges->RemoveRange(0);
                return "RemoveRange";
            }
            m_ranges->Concatenate(OneIn(2) ? m_other.Get() : m_ranges.Get());
            return "Concatenate";
        case 18: {
            ComPtr<IDovraRange> dimensions = NewRange();
            SetSpans(dimensions.Get(), {0, Below(TextLength(m_other.Get(), false) + 1)}, {0, 0});
            m_other->ExtractRanges(dimensions.Get(), m_ranges.Get());
            return "ExtractRanges into it";
        }
        case 19: {
            // Text put, with either flag.
            const LONG flag = m_large ? 0 : Below(2);
            m_ranges->put_RemoveOnPutText(flag);
            m_ranges->put_Text(B(std::wstring(static_cast<size_t>(m_typical + Below(5)), L'y')).Get());
            m_ranges->put_RemoveOnPutText(0);
            return flag ? "Text put, removing" : "Text put, keeping";
        }
        default:
            if (!m_large && OneIn(8)) {
                OneIn(2) ? m_ranges->RemoveAllRanges() : m_ranges->Clear();
                // Fresh text gives later steps positions to draw from, whatever the removal left.
                m_ranges->put_Text(B(std::wstring(static_cast<size_t>(m_typical), L'z')).Get());
                return "all removed";
            }
            Add(OneIn(3) ? Below(count + 1) : -1, RandomSpan(false), RandomSpan(true));
            return "AddRange";
        }
    }

    bool QueriesAgree()
    {
        for (bool origin : {false, true}) {
            std::vector<LONG> positions = {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX - 1, INT_MAX,
                                            TextLength(m_ranges.Get(), origin)};
            for (int k = 0; k < 4; ++k) positions.push_back(Value(origin));
            // The edges of a few ranges, where the two rules turn.
            const LONG count = Count();
            for (int k = 0; k < 3 && count; ++k) {
                const Span s = (origin ? OriginSpan : TextSpan)(Item(m_ranges.Get(), Below(count)).Get());
                positions.push_back(s.start);
                positions.push_back(static_cast<LONG>(static_cast<uint32_t>(s.start) + static_cast<uint32_t>(s.length)));
            }
            for (LONG pos : positions) {
                for (const Question& q : {Question{origin, false, pos, 0}, Question{origin, true, pos, 0},
                                          Question{origin, true, pos, 1 + Below(8)},
                                          Question{origin, true, pos, OneIn(4) ? INT_MAX : Below(40)}}) {
                    const std::vector<IDispatch*> expected = Expected(m_ranges.Get(), q);
                    const std::vector<IDispatch*> answered = Answered(m_query.Get(), m_ranges.Get(), q);
                    if (answered != expected) {
                        ADD_FAILURE() << q << " after " << m_last << ": " << answered.size() << " ranges, expected "
                                      << expected.size();
                        return false;
                    }
                }
            }
        }
        return true;
    }

    std::mt19937 m_random;
    LONG m_typical;
    bool m_large;  // keeps its thousands: no step that replaces them all
    ComPtr<IDovraRangeQuery> m_query;
    ComPtr<IDovraRanges5> m_ranges = NewRanges();
    ComPtr<IDovraRanges5> m_other = NewRanges();
    // Null means the next host range step puts one in; otherwise that step takes it out.
    ComPtr<HostRange> m_host;
    std::string m_last = "start";
};

class PositionIndexTest : public ComTest {};

// A range at INT_MIN of length 0 has its last unit, S + L - 1, at INT_MAX in
// 32 bits, so every insertion falls inside it and it grows; the index, made
// before the insertion, must grow it too. Insertions at the start, inside and
// at the end of the text, on either pair.
TEST_F(PositionIndexTest, AnEmptyRangeAtIntMinGrowsWithAnInsertionAfterTheIndexIsMade)
{
    ComPtr<IDovraRangeQuery> query;
    ASSERT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, query.ReceiveVoid()), S_OK);
    for (bool origin : {false, true}) {
        for (LONG pos : {0, 5, 20}) {
            SCOPED_TRACE(std::string(origin ? "origin" : "text") + ", insertion at " + std::to_string(pos));
            ComPtr<IDovraRanges5> ranges = NewRanges();
            const Bstr text = B(std::wstring(20, L'x'));
            ASSERT_EQ(origin ? ranges->put_OriginText(text.Get()) : ranges->put_Text(text.Get()), S_OK);
            ComPtr<IDovraRange> range;
            ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
            SetSpans(range.Get(), {INT_MIN, 0}, {INT_MIN, 0});
            const std::vector<IDispatch*> it = {range.Get()};
            ASSERT_EQ(Answered(query.Get(), ranges.Get(), {origin, false, INT_MIN, 0}), it);

            const Bstr inserted = B(L"ZZZZZZZZ");
            ASSERT_EQ(origin ? ranges->InsertOriginString(pos, inserted.Get()) : ranges->InsertString(pos, inserted.Get()),
                      S_OK);
            ASSERT_EQ(origin ? OriginSpan(range.Get()) : TextSpan(range.Get()), (Span{INT_MIN, 8}));
            EXPECT_EQ(Answered(query.Get(), ranges.Get(), {origin, false, INT_MIN + 1, 0}), it);
            for (LONG count : {0, 1, 7, 100, INT_MAX})
                EXPECT_EQ(Answered(query.Get(), ranges.Get(), {origin, true, INT_MIN + 1, count}), it) << count;
            EXPECT_TRUE(Answered(query.Get(), ranges.Get(), {origin, false, INT_MIN + 8, 0}).empty());

            // Now of length 8, it follows the next edits as any range does.
            ASSERT_EQ(origin ? ranges->RemoveOriginString(0, 3) : ranges->RemoveString(0, 3), S_OK);
            ASSERT_EQ(origin ? ranges->InsertOriginString(0, inserted.Get()) : ranges->InsertString(0, inserted.Get()),
                      S_OK);
            EXPECT_EQ(Answered(query.Get(), ranges.Get(), {origin, false, INT_MIN + 7, 0}), it);
            EXPECT_TRUE(Answered(query.Get(), ranges.Get(), {origin, false, INT_MIN + 8, 0}).empty());
        }
    }
}

// Small collections, many steps: every change, many times over.
TEST_F(PositionIndexTest, AgreesWithReadingEveryRangeAfterEveryChange)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Model model(seed, 24);
        // A failed seed ends the test here, so later seeds do not run.
        ASSERT_TRUE(model.Run(500)) << "last step: " << model.LastStep();
    }
}

// A few blocks of the index's leaves, so that an edit passes over whole
// blocks it leaves alone, with the edge spans among the first block's. Many
// short runs: a run soon shares a range between entries or takes in a host's
// range, and from then on its index reads every range at every query; the
// edits before that are the ones that move the index's own copy.
TEST_F(PositionIndexTest, AgreesWhenEditsPassOverWholeBlocks)
{
    for (unsigned seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Model model(seed, 150);
        ASSERT_TRUE(model.Run(12)) << "last step: " << model.LastStep();
    }
}

// Single edits, each followed by queries, over a collection of several of
// the index's blocks (64 entries each) in start order: an edit there moves
// the entries of the blocks it meets and shifts the blocks past it. Edits at
// 0, at the end, on either side of a block's first start and in a block's
// middle, some removals running over a whole block; an empty range at a
// block's first start (which an insertion there leaves in place, while a
// range before it at the same start moves past it) and a long range in the
// first block (which every edit before its end meets). Each case edits a new
// collection three times, so that the later edits find blocks already
// shifted; every position of the text is asked, with and without a stretch.
// Below 256 ranges the collection's own structure is off and every edit
// walks the ranges; above, the chunks move them.
TEST_F(PositionIndexTest, AgreesAfterSingleEditsAcrossBlocks)
{
    ComPtr<IDovraRangeQuery> query;
    ASSERT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, query.ReceiveVoid()), S_OK);
    constexpr LONG kBlock = 64;
    constexpr LONG kSpacing = 2;  // between two starts
    struct Edit {
        const char* where;
        LONG pos;  // below 0: counted back from the text's end
        bool insertion;
        LONG count;
    };
    for (LONG rangeCount : {LONG{200}, 5 * kBlock + 17}) {
        const LONG textLength = kSpacing * rangeCount + 8;
        const LONG secondBlock = kSpacing * kBlock;
        const std::vector<Edit> edits = {
            {"at 0", 0, true, 3},
            {"at 0", 0, false, 1},
            {"at the end", -1, true, 2},
            {"at the end", -4, false, 3},
            {"on a block's first start", 2 * secondBlock, true, 3},
            {"on a block's first start", 2 * secondBlock, false, 1},
            {"before a block's first start", 2 * secondBlock - 1, true, 1},
            {"before a block's first start", 2 * secondBlock - 1, false, 2},
            {"after a block's first start", secondBlock + 1, true, 4},
            {"after a block's first start", secondBlock + 1, false, 3},
            {"in a block's middle", secondBlock + kBlock + 1, true, 5},
            {"in a block's middle", secondBlock + kBlock + 1, false, 2},
            {"over a whole block", secondBlock - 5, false, secondBlock + 10},
            {"on the last block's first start", kSpacing * ((rangeCount - 1) / kBlock * kBlock), true, 1},
        };
        for (bool origin : {false, true}) {
            for (const Edit& edit : edits) {
                SCOPED_TRACE(std::to_string(rangeCount) + " ranges, " + (origin ? "origin, " : "text, ") +
                             (edit.insertion ? "insertion " : "removal ") + edit.where);
                ComPtr<IDovraRanges5> ranges = NewRanges();
                const Bstr text = B(std::wstring(static_cast<size_t>(textLength), L'x'));
                ASSERT_EQ(ranges->put_Text(text.Get()), S_OK);
                ASSERT_EQ(ranges->put_OriginText(text.Get()), S_OK);
                for (LONG i = 0; i < rangeCount; ++i) {
                    ComPtr<IDovraRange> range;
                    ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
                    LONG start = kSpacing * i;
                    LONG length = 1 + i % 5;
                    if (i % kBlock == 0 && i / kBlock % 2 == 0) length = 0;
                    if (i == 10) length = 3 * secondBlock;
                    // Before the empty range that starts the third block, at
                    // its start: an insertion there takes this one past it.
                    if (i == 2 * kBlock - 1) start += kSpacing;
                    SetSpans(range.Get(), {start, length}, {start, length});
                }
                ASSERT_EQ(Answered(query.Get(), ranges.Get(), {origin, false, 0, 0}),
                          Expected(ranges.Get(), {origin, false, 0, 0}));
                const Bstr inserted = B(std::wstring(static_cast<size_t>(edit.count), L'i'));
                for (int round = 0; round < 3; ++round) {
                    const LONG pos = edit.pos < 0 ? TextLength(ranges.Get(), origin) + 1 + edit.pos : edit.pos;
                    if (edit.insertion)
                        ASSERT_EQ(origin ? ranges->InsertOriginString(pos, inserted.Get())
                                         : ranges->InsertString(pos, inserted.Get()),
                                  S_OK);
                    else
                        ASSERT_EQ(origin ? ranges->RemoveOriginString(pos, edit.count)
                                         : ranges->RemoveString(pos, edit.count),
                                  S_OK);
                    const LONG length = TextLength(ranges.Get(), origin);
                    for (LONG at = -1; at <= length + 1; ++at) {
                        for (const Question& q : {Question{origin, false, at, 0}, Question{origin, true, at, 3}}) {
                            if (q.stretch && at % 4 != 0) continue;
                            ASSERT_EQ(Answered(query.Get(), ranges.Get(), q), Expected(ranges.Get(), q))
                                << q << " after edit " << round + 1;
                        }
                    }
                }
            }
        }
    }
}

// An insertion at P moves the ranges that start there, and leaves the empty
// ones there in place: a block of ranges at P that came before a block of
// empty ones at P in the index now starts after it. Ordinary blocks before
// and one after, so that the order of blocks counts in the search for the
// last one a query can take.
TEST_F(PositionIndexTest, AgreesWhenAnInsertionTakesABlockPastEmptyRangesAtItsPosition)
{
    ComPtr<IDovraRangeQuery> query;
    ASSERT_EQ(ComObject<CDovraRangeQuery>::CreateInstance(IID_IDovraRangeQuery, query.ReceiveVoid()), S_OK);
    constexpr LONG kBlock = 64;
    constexpr LONG P = 1000;
    for (LONG before = 0; before < 4; ++before) {
        SCOPED_TRACE(std::to_string(before) + " blocks before");
        ComPtr<IDovraRanges5> ranges = NewRanges();
        ASSERT_EQ(ranges->put_Text(B(std::wstring(2 * P, L'x')).Get()), S_OK);
        std::vector<Span> spans;
        for (LONG i = 0; i < before * kBlock; ++i) spans.push_back({i, 2});
        for (LONG i = 0; i < kBlock; ++i) spans.push_back({P, 2});
        for (LONG i = 0; i < kBlock; ++i) spans.push_back({P, 0});
        for (LONG i = 0; i < kBlock; ++i) spans.push_back({P + 10 + i, 1});
        for (const Span& span : spans) {
            ComPtr<IDovraRange> range;
            ASSERT_EQ(ranges->AddRange(-1, range.Receive()), S_OK);
            SetSpans(range.Get(), span, {0, 0});
        }
        ASSERT_EQ(Answered(query.Get(), ranges.Get(), {false, false, P, 0}).size(), size_t{2 * kBlock});
        ASSERT_EQ(ranges->InsertString(P, B(L"iii").Get()), S_OK);
        for (LONG at = P - 2; at <= P + 6; ++at)
            for (const Question& q : {Question{false, false, at, 0}, Question{false, true, at, 0},
                                      Question{false, true, at, 2}})
                ASSERT_EQ(Answered(query.Get(), ranges.Get(), q), Expected(ranges.Get(), q)) << q;
    }
}

// Enough ranges for several levels of the index's tree.
TEST_F(PositionIndexTest, AgreesOnACollectionOfThousands)
{
    // 3000 is over the limit of 100 that sets m_large, which turns off the steps that would empty
    // or replace the collection.
    Model model(9, 3000);
    ASSERT_TRUE(model.Run(30)) << "last step: " << model.LastStep();
}

}  // namespace
