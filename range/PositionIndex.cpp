#include "range/PositionIndex.h"

#include <algorithm>
#include <climits>

#include "range/PositionChanges.h"
#include "range/RangeArray.h"

namespace {

// Edits kept for the next query; more, and it reads the ranges again.
constexpr size_t kMostPending = 8;

// An entry the index keeps sorted and moves in place: its length is 0 or more
// and its end, start + length, lies above INT_MIN and at most INT_MAX. Then
// the end and the last unit, end - 1, are exact in 32 bits and are the values
// the rule's wrapped sums give, so "end <= P" is the rule's "E < P", by which
// ShiftAndMove passes over a block the edit leaves alone, and every other
// move is the rule's own. The rest are odd, moved by the rule one by one:
// negative lengths, ends past INT_MAX, and the empty range at INT_MIN, whose
// last unit the rule wraps to INT_MAX, so that every insertion lands inside
// it.
bool Ordinary(int32_t start, int32_t length) noexcept
{
    const int64_t end = int64_t{start} + length;
    return length >= 0 && end > INT_MIN && end <= INT_MAX;
}

// Slots sorted by start, ties in slot order: a stable radix sort of the
// biased starts, three passes of 11 bits.
std::vector<LONG> SortedByStart(const std::vector<RangeSpan>& spans, const std::vector<LONG>& slots)
{
    auto key = [&](LONG slot) { return static_cast<uint32_t>(spans[static_cast<size_t>(slot)].start) ^ 0x80000000u; };
    std::vector<LONG> from = slots;
    std::vector<LONG> to(from.size());
    for (int shift = 0; shift < 32; shift += 11) {
        size_t counts[2049] = {};
        for (LONG slot : from) ++counts[((key(slot) >> shift) & 2047u) + 1];
        for (size_t b = 1; b < 2049; ++b) counts[b] += counts[b - 1];
        for (LONG slot : from) to[counts[(key(slot) >> shift) & 2047u]++] = slot;
        from.swap(to);
    }
    return from;
}

}  // namespace

PositionIndex::~PositionIndex()
{
    if (m_live) PositionChanges::IndexGone();
}

void PositionIndex::RangesMoved(RangeEdits edits, LONG skipIndex) noexcept
{
    if (!m_built || m_stale) return;
    if (m_pending.size() + edits.size() > kMostPending) {
        m_stale = true;
        m_pending.clear();
        return;
    }
    try {
        for (const RangeEdit& edit : edits) m_pending.push_back({edit, skipIndex});
    } catch (...) {
        m_stale = true;
        m_pending.clear();
    }
}

void PositionIndex::Refresh(const CRangeArray& ranges)
{
    if (!m_live) {
        PositionChanges::IndexMade();
        m_live = true;
    }
    // Read before any range is: a change stored after this read moves the
    // epoch past it, and the next query reads again.
    const uint64_t epoch = PositionChanges::Epoch();
    if (!m_built || m_stale || epoch != m_epoch || ranges.Membership() != m_membership ||
        ranges.Count() != m_entries) {
        ReadAll(ranges, epoch);
        return;
    }
    if (m_pending.empty()) return;
    try {
        Replay();
    } catch (...) {
        // Half moved: the next query reads every range again.
        m_stale = true;
        throw;
    }
}

void PositionIndex::ReadAll(const CRangeArray& ranges, uint64_t epoch)
{
    const LONG count = ranges.Count();
    std::vector<RangeSpan> spans(static_cast<size_t>(count));
    constexpr LONG kAhead = 8;
    for (LONG i = 0; i < count; ++i) {
        if (i + kAhead < count) __builtin_prefetch(ranges.Peek(i + kAhead));
        spans[static_cast<size_t>(i)] = CDovraRange::FromInterface(ranges.Peek(i))->Span(m_pair);
    }
    m_built = false;
    BuildFrom(spans);
    m_epoch = epoch;
    m_membership = ranges.Membership();
    m_entries = count;
    m_pending.clear();
    m_stale = false;
    m_built = true;
}

void PositionIndex::BuildFrom(const std::vector<RangeSpan>& spans)
{
    std::vector<LONG> ordinary;
    ordinary.reserve(spans.size());
    m_odd.clear();
    bool sorted = true;
    int32_t last = INT_MIN;
    for (size_t i = 0; i < spans.size(); ++i) {
        const RangeSpan s = spans[i];
        if (!Ordinary(s.start, s.length)) {
            m_odd.push_back({s.start, s.length, static_cast<LONG>(i)});
            continue;
        }
        if (s.start < last) sorted = false;
        last = s.start;
        ordinary.push_back(static_cast<LONG>(i));
    }
    if (!sorted) ordinary = SortedByStart(spans, ordinary);
    const size_t n = ordinary.size();
    m_starts.resize(n);
    m_ends.resize(n);
    m_bases.resize((n + kBlock - 1) / kBlock);
    for (size_t i = 0; i < n; ++i) {
        const RangeSpan s = spans[static_cast<size_t>(ordinary[i])];
        if (i % kBlock == 0) m_bases[i / kBlock] = s.start;
        const int64_t base = m_bases[i / kBlock];
        m_starts[i] = static_cast<uint32_t>(s.start - base);
        m_ends[i] = static_cast<uint32_t>(int64_t{s.start} + s.length - base);
    }
    // In the usual array, sorted by start and nothing odd, entry i is slot i.
    if (sorted && m_odd.empty()) {
        m_slots.clear();
        m_slots.shrink_to_fit();
    } else {
        m_slots = std::move(ordinary);
    }
    m_starts.shrink_to_fit();
    m_ends.shrink_to_fit();
    m_bases.shrink_to_fit();
    m_odd.shrink_to_fit();
    BuildTree();
}

RangeSpan PositionIndex::Replayed(RangeSpan span, LONG slot) const noexcept
{
    for (const Pending& p : m_pending) {
        if (slot == p.skip) continue;
        const RangeAdjustment moved = AdjustRange(p.edit, span.start, span.length);
        span = {moved.start, moved.length};
    }
    return span;
}

// Moves every entry of block by move, into a copy first: false, with the
// block as it was, when an entry would become odd or start before last (the
// start of the entry before it, moved, which last then follows). Otherwise
// the block is written again from its new first start, and its leaf with it.
template <class Move>
bool PositionIndex::MoveBlock(size_t block, int64_t& last, Move move) noexcept
{
    const size_t first = block * kBlock;
    const size_t count = std::min(first + kBlock, m_starts.size()) - first;
    int32_t starts[kBlock];
    int32_t ends[kBlock];
    int32_t highest = INT_MIN;
    int32_t base = 0;
    for (size_t j = 0; j < count; ++j) {
        const RangeSpan moved = move(first + j, RangeSpan{StartAt(first + j), LengthAt(first + j)});
        if (!Ordinary(moved.start, moved.length) || moved.start < last) return false;
        if (j == 0) base = moved.start;
        starts[j] = moved.start;
        ends[j] = moved.start + moved.length;
        highest = std::max(highest, ends[j]);
        last = moved.start;
    }
    m_bases[block] = base;
    for (size_t j = 0; j < count; ++j) {
        m_starts[first + j] = static_cast<uint32_t>(int64_t{starts[j]} - base);
        m_ends[first + j] = static_cast<uint32_t>(int64_t{ends[j]} - base);
    }
    m_levels[0][block] = highest;
    return true;
}

// One edit, the usual case, as the rule moves each entry, without reading
// the entries it only shifts. Three kinds of blocks:
//   - a block whose every entry ends at or before P, which the edit leaves
//     alone (an ordinary entry's end - 1 is its last unit E, and E < P);
//   - from block k on, blocks that start past P (an insertion; an empty
//     range at P stays) or past the last unit removed (a removal): the rule
//     moves each of their entries, start and end, by the edit's count, which
//     is one add to the block's base and to its largest end;
//   - the others, before k, which the edit meets: each entry moved by the
//     rule and the block written again (MoveBlock).
// Gives kAllMoved when it moved every entry. Otherwise the entries before
// the one it gives are moved and no other: 0, with nothing changed, when
// the edit lies where the rule's sums could wrap or would make an odd entry
// ordinary; the first entry of a block, when the edit would make an entry of
// that block odd or break the order of starts there.
size_t PositionIndex::ShiftAndMove(const RangeEdit& edit) noexcept
{
    const size_t n = m_starts.size();
    if (n == 0) return 0;
    const bool insertion = edit.kind == EditKind::Insertion;
    const int64_t P = edit.pos;
    const int64_t N = edit.count;
    if (P < 0 || N <= 0 || P + N > INT_MAX) return 0;
    if (insertion && m_levels.back()[0] + N > INT_MAX) return 0;
    for (const OddEntry& odd : m_odd) {
        const RangeAdjustment m = AdjustRange(edit, odd.start, odd.length);
        if (Ordinary(m.start, m.length)) return 0;
    }
    std::vector<int32_t>& leaves = m_levels[0];
    const int32_t shift = static_cast<int32_t>(insertion ? N : -N);
    const int64_t lastStaying = insertion ? P : P + N - 1;
    const size_t blocks = m_bases.size();
    const size_t k = static_cast<size_t>(
        std::upper_bound(m_bases.begin(), m_bases.end(), lastStaying,
                         [](int64_t value, int32_t base) { return value < base; }) -
        m_bases.begin());

    // Each entry of a met block stays ordinary and in order after the one
    // before it, moved or not, and so does the first entry of a block left
    // alone after a met one (an insertion at P takes a range that starts
    // there past the empty ones there, which it leaves). The entries before
    // the first met block end at or before P, and the rule takes no start
    // below both its own and P. Block k stays after them all: an insertion
    // moves no start by more than N, block k's shift, and a removal takes
    // none before block k past P, where block k starts at the earliest.
    auto byTheRule = [&edit](size_t, RangeSpan span) {
        const RangeAdjustment moved = AdjustRange(edit, span.start, span.length);
        return RangeSpan{moved.start, moved.length};
    };
    int64_t last = INT64_MIN;
    size_t firstChanged = k;
    for (size_t block = 0; block < k; ++block) {
        if (leaves[block] <= P) {
            if (firstChanged < block) {
                if (m_bases[block] < last) return block * kBlock;
                last = StartAt(std::min((block + 1) * kBlock, n) - 1);
            }
            continue;
        }
        if (!MoveBlock(block, last, byTheRule)) return block * kBlock;
        firstChanged = std::min(firstChanged, block);
    }
    for (size_t block = k; block < blocks; ++block) {
        m_bases[block] += shift;
        leaves[block] += shift;
    }
    UpdateUpperLevels(firstChanged, k, shift);
    for (OddEntry& odd : m_odd) {
        const RangeAdjustment m = AdjustRange(edit, odd.start, odd.length);
        odd.start = m.start;
        odd.length = m.length;
    }
    return kAllMoved;
}

// One edit goes by the blocks as far as it can. The rest (several edits,
// one that skipped an entry, the blocks from where that stopped): the walk
// kept the order of starts for every ordinary entry, unless it made one odd
// or swapped two that started at the insertion point; each block is moved
// in place, and the first that breaks the order sends the rest, and the odd
// ones, to a sort.
void PositionIndex::Replay()
{
    const size_t n = m_starts.size();
    size_t i = 0;  // entries before i are moved already
    if (m_pending.size() == 1 && m_pending[0].skip < 0) {
        i = ShiftAndMove(m_pending[0].edit);
        if (i == kAllMoved) {
            m_pending.clear();
            return;
        }
    }
    auto replayed = [this](size_t entry, RangeSpan span) { return Replayed(span, SlotAt(entry)); };
    int64_t last = i > 0 ? StartAt(i - 1) : INT64_MIN;
    size_t block = i / kBlock;
    while (block < m_bases.size() && MoveBlock(block, last, replayed)) ++block;
    i = std::min(block * kBlock, n);
    bool inOrder = i == n;
    std::vector<RangeSpan> oddMoved;
    oddMoved.reserve(m_odd.size());
    for (const OddEntry& odd : m_odd) {
        const RangeSpan moved = Replayed({odd.start, odd.length}, odd.slot);
        if (Ordinary(moved.start, moved.length)) inOrder = false;
        oddMoved.push_back(moved);
    }
    if (inOrder) {
        for (size_t k = 0; k < m_odd.size(); ++k) {
            m_odd[k].start = oddMoved[k].start;
            m_odd[k].length = oddMoved[k].length;
        }
        m_pending.clear();
        if (n > 0) BuildUpperLevels();
        return;
    }
    // Every entry's new pair by slot: those before i are moved already.
    std::vector<RangeSpan> spans(static_cast<size_t>(m_entries));
    for (size_t k = 0; k < n; ++k) {
        const RangeSpan now{StartAt(k), LengthAt(k)};
        spans[static_cast<size_t>(SlotAt(k))] = k < i ? now : Replayed(now, SlotAt(k));
    }
    for (size_t k = 0; k < m_odd.size(); ++k) spans[static_cast<size_t>(m_odd[k].slot)] = oddMoved[k];
    m_pending.clear();
    BuildFrom(spans);
}

void PositionIndex::BuildTree()
{
    m_levels.clear();
    const size_t n = m_ends.size();
    if (n == 0) return;
    std::vector<int32_t> leaves((n + kBlock - 1) / kBlock, INT_MIN);
    for (size_t i = 0; i < n; ++i) leaves[i / kBlock] = std::max(leaves[i / kBlock], EndAt(i));
    m_levels.push_back(std::move(leaves));
    BuildUpperLevels();
}

void PositionIndex::BuildUpperLevels()
{
    m_levels.resize(1);
    while (m_levels.back().size() > 1) {
        const std::vector<int32_t>& below = m_levels.back();
        std::vector<int32_t> above((below.size() + kFan - 1) / kFan, INT_MIN);
        for (size_t c = 0; c < below.size(); ++c) above[c / kFan] = std::max(above[c / kFan], below[c]);
        m_levels.push_back(std::move(above));
    }
}

// After an edit changed the leaves from firstChanged to firstShifted - 1 in
// any way, and shifted those from firstShifted on: each level's nodes over a
// changed leaf are worked out again from their children, those over shifted
// leaves only get the shift.
void PositionIndex::UpdateUpperLevels(size_t firstChanged, size_t firstShifted, int32_t shift) noexcept
{
    for (size_t level = 1; level < m_levels.size(); ++level) {
        const std::vector<int32_t>& below = m_levels[level - 1];
        std::vector<int32_t>& nodes = m_levels[level];
        firstChanged /= kFan;
        firstShifted = (firstShifted + kFan - 1) / kFan;
        for (size_t node = firstChanged; node < firstShifted && node < nodes.size(); ++node) {
            const size_t end = std::min((node + 1) * kFan, below.size());
            nodes[node] = *std::max_element(below.begin() + static_cast<ptrdiff_t>(node * kFan),
                                            below.begin() + static_cast<ptrdiff_t>(end));
        }
        for (size_t node = firstShifted; node < nodes.size(); ++node) nodes[node] += shift;
    }
}

// Visits the entries below node (at level) that lie before limit and end at
// or after firstEnd; a node whose largest end is smaller is passed over whole.
template <class Hit>
void PositionIndex::Collect(size_t level, size_t node, size_t limit, int64_t firstEnd, Hit& hit) const
{
    if (level == 0) {
        const size_t end = std::min(node * kBlock + kBlock, limit);
        const int64_t storedFirstEnd = firstEnd - m_bases[node];
        for (size_t i = node * kBlock; i < end; ++i)
            if (int64_t{m_ends[i]} >= storedFirstEnd) hit(i);
        return;
    }
    const std::vector<int32_t>& below = m_levels[level - 1];
    size_t span = kBlock;  // entries under one node of the level below
    for (size_t l = 1; l < level; ++l) span *= kFan;
    const size_t last = std::min((node + 1) * kFan, below.size());
    for (size_t child = node * kFan; child < last && child * span < limit; ++child)
        if (below[child] >= firstEnd) Collect(level - 1, child, limit, firstEnd, hit);
}

// How many entries start at or before lastStart: the blocks that start by
// then, less the entries of the last of them that start later.
size_t PositionIndex::EntriesStartingBy(int64_t lastStart) const noexcept
{
    const size_t n = m_starts.size();
    if (lastStart >= INT_MAX) return n;
    const size_t blocks = static_cast<size_t>(
        std::upper_bound(m_bases.begin(), m_bases.end(), lastStart,
                         [](int64_t value, int32_t base) { return value < base; }) -
        m_bases.begin());
    if (blocks == 0) return 0;
    const size_t first = (blocks - 1) * kBlock;
    const int64_t storedLastStart = lastStart - m_bases[blocks - 1];
    const auto begin = m_starts.begin() + static_cast<ptrdiff_t>(first);
    const auto end = m_starts.begin() + static_cast<ptrdiff_t>(std::min(first + kBlock, n));
    return first + static_cast<size_t>(
                       std::upper_bound(begin, end, storedLastStart,
                                        [](int64_t value, uint32_t stored) { return value < stored; }) -
                       begin);
}

void PositionIndex::Find(const CRangeArray& ranges, const PositionQuestion& question, std::vector<LONG>& slots)
{
    Refresh(ranges);
    slots.clear();
    const int64_t lastStart = question.LastStart();
    const int64_t firstEnd = question.FirstEnd();
    const size_t limit = EntriesStartingBy(lastStart);
    auto hit = [&](size_t i) {
        if (question.Matches(StartAt(i), LengthAt(i))) slots.push_back(SlotAt(i));
    };
    if (limit > 0 && !m_levels.empty()) {
        const size_t top = m_levels.size() - 1;
        const std::vector<int32_t>& roots = m_levels[top];
        size_t span = kBlock;
        for (size_t l = 0; l < top; ++l) span *= kFan;
        for (size_t node = 0; node < roots.size() && node * span < limit; ++node)
            if (roots[node] >= firstEnd) Collect(top, node, limit, firstEnd, hit);
    }
    bool inOrder = m_slots.empty();
    for (const OddEntry& odd : m_odd) {
        if (question.Matches(odd.start, odd.length)) {
            slots.push_back(odd.slot);
            inOrder = false;
        }
    }
    if (!inOrder) std::sort(slots.begin(), slots.end());
}

size_t PositionIndex::Bytes() const noexcept
{
    size_t bytes = m_starts.capacity() * sizeof(uint32_t) + m_ends.capacity() * sizeof(uint32_t) +
                   m_bases.capacity() * sizeof(int32_t) + m_slots.capacity() * sizeof(LONG) +
                   m_odd.capacity() * sizeof(OddEntry) + m_pending.capacity() * sizeof(Pending);
    for (const std::vector<int32_t>& level : m_levels) bytes += level.capacity() * sizeof(int32_t);
    return bytes;
}
