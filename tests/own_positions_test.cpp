// The structure that holds own ranges' positions (range/OwnPositions.h)
// against a model: a plain array of pairs moved by the rule. Random
// sequences of additions, removals, insertions and removals of text, with
// ties, empty pairs, negative starts and ends near INT_MAX; after every step
// each entry read by the collection's reading and by the lock-free one is
// compared with the model. A second thread reads while edits run.

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "range/EditBatch.h"
#include "range/OwnPositions.h"
#include "range/RangeAdjust.h"

namespace {

// The model: each item's pair by the rule, and what the structure told it.
// An item is in the structure (its handle), taken out and not yet walked
// (dead: MoveDetached moves its own pair), or walked (the test moves its own
// pair by the rule, as the collection's walk does).
class Model final : public OwnPositions::Listener {
public:
    enum class State { Inside, Dead, Walked, Gone };
    struct Item {
        PairSpan span;  // by the rule
        State state = State::Gone;
        std::atomic<OwnPositions::Home> home{0};
        PairSpan own{};  // the item's own pair, while not inside
    };

    explicit Model(size_t most) : items(most) {}

    void Rehomed(const OwnPositions::Rehoming* owners, size_t count) noexcept override
    {
        for (size_t i = 0; i < count; ++i) items[Index(owners[i].owner)].home.store(owners[i].home, std::memory_order_release);
    }
    void Released(uintptr_t owner, PairSpan span) noexcept override
    {
        Item& item = items[Index(owner)];
        item.own = span;
        item.home.store(0);
        // Removed on purpose, or handed out by an insertion near INT_MAX.
        item.state = item.state == State::Gone ? State::Gone : State::Dead;
        ++released;
    }
    void MoveDetached(uintptr_t owner, RangeEdit edit) noexcept override
    {
        Item& item = items[Index(owner)];
        const RangeAdjustment a = AdjustRange(edit, item.own.start, item.own.length);
        item.own = {a.start, a.length};
    }
    bool Drained(uintptr_t owner) noexcept override
    {
        items[Index(owner)].state = State::Walked;
        return true;
    }

    // Owners are even: the structure keeps a bit of its own in bit 0.
    static uintptr_t Owner(size_t i) { return (i + 1) * 8; }
    static size_t Index(uintptr_t owner) { return owner / 8 - 1; }

    std::vector<Item> items;
    size_t released = 0;
};

PairSpan ByRule(RangeEdit edit, PairSpan span)
{
    const RangeAdjustment moved = AdjustRange(edit, span.start, span.length);
    return {moved.start, moved.length};
}

PairSpan ByBatch(const EditBatch& batch, PairSpan span)
{
    const PairValues moved = batch.OneByOne({span.start, span.length});
    return {moved.start, moved.length};
}

// Runs `steps` random changes on a structure and its model; false at the
// first disagreement, with a message. With batches, some of the edits are
// the range editor's batches instead.
::testing::AssertionResult RunModel(uint32_t seed, int steps, int32_t text, bool nearTop, bool batches = false)
{
    std::mt19937 rng(seed);
    constexpr size_t kMost = 3000;
    Model model(kMost);
    OwnPositions positions(model);
    size_t made = 0;
    size_t ejections = 0;
    auto pick = [&](int64_t low, int64_t high) {
        return static_cast<int64_t>(std::uniform_int_distribution<int64_t>(low, high)(rng));
    };
    auto randomSpan = [&]() -> PairSpan {
        for (;;) {
            PairSpan span{};
            switch (pick(0, 5)) {
            case 0: span = {static_cast<int32_t>(pick(0, text)), 0}; break;  // empty
            case 1: span = {static_cast<int32_t>(pick(-50, 10)), static_cast<int32_t>(pick(0, 30))}; break;
            case 2: span = {static_cast<int32_t>(pick(0, 40) * (text / 40)), static_cast<int32_t>(pick(0, 3))}; break;  // ties
            case 3:
                if (nearTop) {
                    span = {static_cast<int32_t>(INT_MAX - pick(0, 2000)), static_cast<int32_t>(pick(0, 100))};
                    break;
                }
                [[fallthrough]];
            default: span = {static_cast<int32_t>(pick(0, text)), static_cast<int32_t>(pick(0, text / 10))}; break;
            }
            if (OwnPositions::Ordinary(span)) return span;
        }
    };
    auto check = [&](int step) -> ::testing::AssertionResult {
        if (!positions.Consistent()) return ::testing::AssertionFailure() << "inconsistent after step " << step;
        size_t inside = 0;
        for (size_t i = 0; i < made; ++i) {
            Model::Item& item = model.items[i];
            if (item.state == Model::State::Dead || item.state == Model::State::Walked) {
                if (item.own.start != item.span.start || item.own.length != item.span.length)
                    return ::testing::AssertionFailure()
                           << "item " << i << " out of the structure at step " << step << ": its pair ["
                           << item.own.start << ", " << item.own.length << ") rule [" << item.span.start << ", "
                           << item.span.length << ")";
                continue;
            }
            if (item.state != Model::State::Inside) continue;
            ++inside;
            const OwnPositions::Home home = item.home.load();
            const PairSpan at = positions.At(OwnPositions::HandleOf(home));
            PairSpan read{};
            if (!OwnPositions::TryRead(home, item.home, Model::Owner(i), read))
                return ::testing::AssertionFailure() << "no lock-free read of item " << i << " at step " << step;
            if (at.start != item.span.start || at.length != item.span.length || read.start != at.start ||
                read.length != at.length)
                return ::testing::AssertionFailure()
                       << "item " << i << " at step " << step << ": structure [" << at.start << ", " << at.length
                       << ") read [" << read.start << ", " << read.length << ") rule [" << item.span.start << ", "
                       << item.span.length << ")";
        }
        if (inside != positions.Count())
            return ::testing::AssertionFailure() << "count " << positions.Count() << " against " << inside;
        return ::testing::AssertionSuccess();
    };

    for (int step = 0; step < steps; ++step) {
        const int64_t what = pick(0, 9);
        if ((what <= 3 && made < kMost) || made == 0) {
            const PairSpan span = randomSpan();
            Model::Item& item = model.items[made];
            item.span = span;
            item.state = Model::State::Inside;
            const OwnPositions::Home home = positions.Add(Model::Owner(made), span);
            if (item.home.load() != home) return ::testing::AssertionFailure() << "Add told another home";
            ++made;
        } else if (what == 4 || what == 5) {
            const size_t i = static_cast<size_t>(pick(0, static_cast<int64_t>(made) - 1));
            Model::Item& item = model.items[i];
            if (item.state == Model::State::Inside) {
                if (what == 4) {
                    item.state = Model::State::Gone;
                    positions.Remove(OwnPositions::HandleOf(item.home.load()));
                    if (item.own.start != item.span.start || item.own.length != item.span.length)
                        return ::testing::AssertionFailure() << "Remove gave another pair at step " << step;
                } else {
                    // Taken out as a put on another thread takes it.
                    OwnPositions::Detach(item.home, [](void* context, PairSpan span) {
                        static_cast<Model::Item*>(context)->own = span;
                    }, &item);
                    item.state = Model::State::Dead;
                }
            }
            if (pick(0, 3) == 0) positions.Drain();
        } else if (batches && what >= 8) {
            // Edits apart, in order, often at the tie positions where many
            // starts stand, removals that empty pairs, insertions that take
            // pairs near INT_MAX past it.
            std::vector<BatchEdit> edits;
            for (int64_t at = pick(0, 20); at <= text && edits.size() < 40;) {
                if (pick(0, 2) == 0) at = std::max<int64_t>(at, (at / (text / 40) + 1) * (text / 40));
                if (at > text) break;
                const int64_t removed = std::min<int64_t>(pick(0, pick(0, 4) == 0 ? text / 20 : 6), text - at);
                int64_t inserted = pick(0, 4);
                if (nearTop && pick(0, 3) == 0) inserted = pick(1, 3000);
                edits.push_back({static_cast<int32_t>(at), static_cast<int32_t>(removed), static_cast<int32_t>(inserted)});
                at += removed + 1 + pick(0, text / 30);
            }
            const EditBatch batch(edits);
            struct Seen final : OwnPositions::BatchListener {
                Seen(Model& m, const EditBatch& b) : model(m), batch(b) {}
                void Emptied(uintptr_t owner) noexcept override { emptied.insert(Model::Index(owner)); }
                void MoveDetached(uintptr_t owner) noexcept override
                {
                    Model::Item& item = model.items[Model::Index(owner)];
                    item.own = ByBatch(batch, item.own);
                    ++detached;
                }
                Model& model;
                const EditBatch& batch;
                std::set<size_t> emptied;
                size_t detached = 0;
            } seen(model, batch);
            std::set<size_t> expected;
            size_t dead = 0;
            for (size_t i = 0; i < made; ++i) {
                const Model::Item& item = model.items[i];
                if (item.state == Model::State::Dead) ++dead;
                if (item.state == Model::State::Inside && item.span.length > 0 && ByBatch(batch, item.span).length == 0)
                    expected.insert(i);
            }
            const size_t releasedBefore = model.released;
            positions.ReserveBatch();
            positions.ApplyBatch(batch, seen);
            if (model.released != releasedBefore) ++ejections;
            if (seen.emptied != expected)
                return ::testing::AssertionFailure() << "batch at step " << step << " told " << seen.emptied.size()
                                                     << " emptied against " << expected.size();
            if (seen.detached != dead)
                return ::testing::AssertionFailure() << "batch at step " << step << " moved " << seen.detached
                                                     << " dead entries' owners against " << dead;
            for (size_t i = 0; i < made; ++i) {
                Model::Item& item = model.items[i];
                if (item.state == Model::State::Gone) continue;
                item.span = ByBatch(batch, item.span);
                if (item.state == Model::State::Walked) item.own = ByBatch(batch, item.own);
            }
        } else {
            RangeEdit edit{};
            edit.kind = pick(0, 1) ? EditKind::Insertion : EditKind::Removal;
            edit.pos = static_cast<int32_t>(pick(0, text));
            edit.count = static_cast<int32_t>(pick(1, pick(0, 3) == 0 ? text / 4 : 20));
            if (nearTop && edit.kind == EditKind::Insertion && pick(0, 1)) edit.count = static_cast<int32_t>(pick(1, 3000));
            const size_t releasedBefore = model.released;
            positions.Apply(edit);
            if (model.released != releasedBefore) ++ejections;
            for (size_t i = 0; i < made; ++i) {
                Model::Item& item = model.items[i];
                if (item.state == Model::State::Gone) continue;
                item.span = ByRule(edit, item.span);
                // The walk's part.
                if (item.state == Model::State::Walked) item.own = ByRule(edit, item.own);
            }
        }
        if (::testing::AssertionResult r = check(step); !r) return r;
    }
    // The sequences must have split chunks and, near INT_MAX, handed entries out.
    if (positions.Chunks() < 4) return ::testing::AssertionFailure() << "only " << positions.Chunks() << " chunks";
    if (nearTop && ejections == 0) return ::testing::AssertionFailure() << "no entry handed out";
    for (size_t i = 0; i < made; ++i)
        if (model.items[i].state == Model::State::Inside) model.items[i].state = Model::State::Walked;
    positions.RemoveAll();
    if (::testing::AssertionResult r = check(steps); !r) return r;
    if (positions.Count() != 0 || positions.Chunks() != 0) return ::testing::AssertionFailure() << "not empty";
    return ::testing::AssertionSuccess();
}

TEST(OwnPositionsModel, RandomSequencesFollowTheRule)
{
    for (uint32_t seed = 1; seed <= 12; ++seed) EXPECT_TRUE(RunModel(seed, 4000, 1000000, false)) << "seed " << seed;
    for (uint32_t seed = 100; seed <= 104; ++seed) EXPECT_TRUE(RunModel(seed, 4000, 200, false)) << "short text, seed " << seed;
}

TEST(OwnPositionsModel, InsertionsNearIntMaxHandTheirEntriesOut)
{
    for (uint32_t seed = 7; seed <= 10; ++seed) EXPECT_TRUE(RunModel(seed, 3000, INT_MAX - 3000, true)) << "seed " << seed;
}

// The range editor's batches among the other changes: every pair moved as
// the edits one by one move it, the emptied entries told, the dead entries'
// owners moved, entries made odd handed out, the order of starts kept.
TEST(OwnPositionsModel, BatchesFollowTheEditsOneByOne)
{
    for (uint32_t seed = 21; seed <= 26; ++seed) EXPECT_TRUE(RunModel(seed, 3000, 1000000, false, true)) << "seed " << seed;
    for (uint32_t seed = 30; seed <= 32; ++seed) EXPECT_TRUE(RunModel(seed, 3000, 200, false, true)) << "short text, seed " << seed;
    for (uint32_t seed = 40; seed <= 42; ++seed)
        EXPECT_TRUE(RunModel(seed, 3000, INT_MAX - 3000, true, true)) << "near INT_MAX, seed " << seed;
}

// Ties over many chunks, empty and non-empty pairs mixed, that an insertion
// at their position parts (the empty ones stay, the others move): the batch
// puts them back in order across the chunks, every owner finding its pair.
TEST(OwnPositionsModel, ABatchThatPartsTiesAcrossChunksPutsThemInOrder)
{
    constexpr size_t kEntries = 1200;
    Model model(kEntries);
    OwnPositions positions(model);
    std::vector<std::pair<uintptr_t, PairSpan>> sorted;
    // At 500: the non-empty pairs first, then the empty ones, parted where
    // one chunk ends (chunks of a Build hold 120 entries): each chunk stays
    // in order inside, and only two neighbours are out of order.
    for (size_t i = 0; i < kEntries; ++i) {
        const int32_t n = static_cast<int32_t>(i);
        const PairSpan span = i < 100 ? PairSpan{n, 1}
                            : i < 240 ? PairSpan{500, 1 + n % 3}
                            : i < 600 ? PairSpan{500, 0}
                                      : PairSpan{1000 + n, n % 3};
        sorted.push_back({Model::Owner(i), span});
    }
    positions.Build(sorted);
    positions.ForEachHome([&](uintptr_t owner, OwnPositions::Home home, PairSpan) {
        model.items[Model::Index(owner)].home.store(home);
    });
    const EditBatch batch({{50, 2, 7}, {500, 0, 5}, {1150, 3, 0}});
    struct Quiet final : OwnPositions::BatchListener {
        void Emptied(uintptr_t) noexcept override {}
        void MoveDetached(uintptr_t) noexcept override {}
    } quiet;
    positions.ReserveBatch();
    positions.ApplyBatch(batch, quiet);
    EXPECT_TRUE(positions.Consistent());
    for (const auto& [owner, span] : sorted) {
        const size_t i = Model::Index(owner);
        const PairSpan expected = ByBatch(batch, span);
        PairSpan read{};
        ASSERT_TRUE(OwnPositions::TryRead(model.items[i].home.load(), model.items[i].home, Model::Owner(i), read))
            << "entry " << i;
        EXPECT_EQ(read.start, expected.start) << "entry " << i;
        EXPECT_EQ(read.length, expected.length) << "entry " << i;
    }
}

// Owners that keep the homes the structure tells them, as ranges do.
struct Homes final : OwnPositions::Listener {
    static constexpr size_t kTracked = 4;
    std::atomic<OwnPositions::Home> homes[kTracked] = {};
    void Rehomed(const OwnPositions::Rehoming* owners, size_t count) noexcept override
    {
        for (size_t i = 0; i < count; ++i)
            if (owners[i].owner / 8 < kTracked) homes[owners[i].owner / 8].store(owners[i].home, std::memory_order_release);
    }
    void Released(uintptr_t owner, PairSpan) noexcept override
    {
        if (owner / 8 < kTracked) homes[owner / 8].store(0, std::memory_order_release);
    }
    void MoveDetached(uintptr_t, RangeEdit) noexcept override {}
    bool Drained(uintptr_t) noexcept override { return true; }
};

// A reader that read its home before another entry took its place: the
// window is quiet, but the place is another owner's now, and the read must
// fail, whether the home holds a copy of the entry (the short pair) or not
// (the long one, whose length does not fit the copy).
TEST(OwnPositionsModel, ReadOfAHomeAnotherEntryTookFails)
{
    for (const int32_t length : {5, 70000}) {
        Homes owners;
        OwnPositions positions(owners);
        constexpr uintptr_t kLater = 8, kEarlier = 16;
        const OwnPositions::Home stale = positions.Add(kLater, {100, length});
        EXPECT_EQ(stale >> 32 == OwnPositions::kNoCopy, length > 0xFFFF);
        positions.Add(kEarlier, {50, 7});
        ASSERT_EQ(OwnPositions::HandleOf(owners.homes[2].load()), OwnPositions::HandleOf(stale))
            << "the earlier start takes the first place of the chunk";
        PairSpan read{};
        EXPECT_FALSE(OwnPositions::TryRead(stale, owners.homes[1], kLater, read)) << length;
        ASSERT_TRUE(OwnPositions::TryRead(owners.homes[1].load(), owners.homes[1], kLater, read));
        EXPECT_EQ(read.start, 100);
        EXPECT_EQ(read.length, length);
        ASSERT_TRUE(OwnPositions::TryRead(owners.homes[2].load(), owners.homes[2], kEarlier, read));
        EXPECT_EQ(read.start, 50);
        EXPECT_EQ(read.length, 7);
    }
}

// An edit that meets every chunk (all starts at its position) leaves no copy
// of their entries behind: the structure holds its chunks and little more.
TEST(OwnPositionsModel, AnEditMeetingEveryChunkKeepsNoCopyOfThem)
{
    constexpr size_t kEntries = 50000;
    Model model(kEntries);
    OwnPositions positions(model);
    std::vector<std::pair<uintptr_t, PairSpan>> sorted;
    for (size_t i = 0; i < kEntries; ++i) sorted.push_back({Model::Owner(i), {0, 0}});
    positions.Build(sorted);
    const size_t built = positions.Bytes();
    positions.Apply({EditKind::Insertion, 0, 1});
    EXPECT_TRUE(positions.Consistent());
    const PairSpan expected = ByRule({EditKind::Insertion, 0, 1}, {0, 0});
    size_t seen = 0;
    positions.ForEach([&](uintptr_t, PairSpan span) {
        seen += span.start == expected.start && span.length == expected.length ? 1 : 0;
    });
    EXPECT_EQ(seen, kEntries);
    EXPECT_LT(positions.Bytes(), built + built / 8);
}

// Entries whose pairs the edits never change, and entries that every pair
// of edits moves or lengthens and puts back, with a copy in their home and
// without (lengths past the copy's 16 bits), read on another thread while a
// million entries' worth of changes split, merge and shift chunks under
// them.
TEST(OwnPositionsModel, LockFreeReadsSeeOnlyWholeStates)
{
    Homes owners;
    OwnPositions shared(owners);
    struct Tracked {
        PairSpan first;
        PairSpan second;  // after each insertion
    };
    const Tracked tracked[Homes::kTracked] = {
        {{0, 1}, {0, 1}},
        {{900000, 7}, {900010, 7}},
        {{100, 70000}, {100, 70000}},
        {{800000, 100000}, {800000, 100010}},
    };
    for (size_t i = 0; i < Homes::kTracked; ++i) shared.Add(i * 8, tracked[i].first);
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (size_t which = 0; which < Homes::kTracked; ++which) {
                PairSpan span{};
                const OwnPositions::Home h = owners.homes[which].load(std::memory_order_acquire);
                if (!OwnPositions::TryRead(h, owners.homes[which], which * 8, span)) continue;
                reads.fetch_add(1);
                const Tracked& t = tracked[which];
                const bool whole = (span.start == t.first.start && span.length == t.first.length) ||
                                   (span.start == t.second.start && span.length == t.second.length);
                if (!whole) torn.fetch_add(1);
            }
        }
    });
    std::mt19937 rng(5);
    for (int round = 0; round < 20000; ++round) {
        // Entries come and go between them, splitting and merging chunks.
        const int32_t start = std::uniform_int_distribution<int32_t>(2, 800000)(rng);
        shared.Add(static_cast<uintptr_t>(100 + round) * 8, {start, 3});
        shared.Apply({EditKind::Insertion, 850000, 10});
        shared.Apply({EditKind::Removal, 850000, 10});
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

// The same for the range editor's batches, which move the structure in
// several writer sections: a reader sees each pair before or after a batch.
TEST(OwnPositionsModel, LockFreeReadsSeeOnlyWholeStatesDuringBatches)
{
    struct Quiet final : OwnPositions::Listener, OwnPositions::BatchListener {
        std::atomic<OwnPositions::Home>* homes;
        void Rehomed(const OwnPositions::Rehoming* owners, size_t count) noexcept override
        {
            for (size_t i = 0; i < count; ++i)
                if (owners[i].owner < 16) homes[owners[i].owner / 8].store(owners[i].home, std::memory_order_release);
        }
        void Released(uintptr_t, PairSpan) noexcept override {}
        void MoveDetached(uintptr_t, RangeEdit) noexcept override {}
        bool Drained(uintptr_t) noexcept override { return true; }
        void Emptied(uintptr_t) noexcept override {}
        void MoveDetached(uintptr_t) noexcept override {}
    };
    std::atomic<OwnPositions::Home> homes[2];
    Quiet quiet;
    quiet.homes = homes;
    OwnPositions shared(quiet);
    // Ranges every 10 units before and after the two watched ones, so that
    // each batch meets every chunk and takes several sections.
    std::vector<std::pair<uintptr_t, PairSpan>> sorted;
    for (int32_t i = 0; i < 20000; ++i) {
        const int32_t start = 10 + i * 50;
        sorted.push_back({static_cast<uintptr_t>(100 + i) * 8, {start, 3}});
        if (i == 10000) sorted.push_back({8, {start + 1, 7}});
    }
    sorted.insert(sorted.begin(), {0, {0, 1}});
    shared.Build(sorted);
    shared.ForEachHome([&](uintptr_t owner, OwnPositions::Home h, PairSpan) {
        if (owner < 16) homes[owner / 8].store(h);
    });
    const int32_t watched = 10 + 10000 * 50 + 1;
    std::atomic<bool> done{false};
    std::atomic<long> torn{0};
    std::atomic<long> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (int which = 0; which < 2; ++which) {
                PairSpan span{};
                const OwnPositions::Home h = homes[which].load(std::memory_order_acquire);
                if (!OwnPositions::TryRead(h, homes[which], which == 0 ? 0 : 8, span)) continue;
                reads.fetch_add(1);
                const bool whole = which == 0 ? span.start == 0 && span.length == 1
                                              : (span.start == watched || span.start == watched + 101) && span.length == 7;
                if (!whole) torn.fetch_add(1);
            }
        }
    });
    // An edit every 5,000 units (101 of them below the watched pair) inserts
    // 1, and the next batch takes each out again.
    std::vector<BatchEdit> in, out;
    for (int32_t i = 0; i < 200; ++i) {
        in.push_back({5 + i * 5000, 0, 1});
        out.push_back({5 + i * 5000 + i, 1, 0});
    }
    const EditBatch forth(in), back(out);
    for (int round = 0; round < 300; ++round) {
        shared.ReserveBatch();
        shared.ApplyBatch(forth, quiet);
        shared.ReserveBatch();
        shared.ApplyBatch(back, quiet);
    }
    done.store(true);
    reader.join();
    EXPECT_TRUE(shared.Consistent());
    EXPECT_EQ(torn.load(), 0);
    EXPECT_GT(reads.load(), 0);
}

}  // namespace
