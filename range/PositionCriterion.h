#pragma once
// RangesAt (the covering rule) and RangesIn (the overlap rule) on one pair, as
// a range query's criterion: what the reading of every range tests, and the
// question a collection's position index answers in its place.

#include "range/DovraRange.h"
#include "range/PositionMatch.h"
#include "range/RangeCriterion.h"

class PositionCriterion final : public RangeCriterion {
public:
    static PositionCriterion At(LONG pos, VARIANT_BOOL origin) noexcept { return {{pos, 0, false}, origin}; }
    static PositionCriterion In(LONG pos, LONG count, VARIANT_BOOL origin) noexcept
    {
        return {{pos, count, true}, origin};
    }

    bool Matches(const CDovraRange& own) const override
    {
        const RangeSpan span = own.Span(m_pair);
        return m_question.Matches(span.start, span.length);
    }
    bool Matches(IDovraRange* range) const override
    {
        const RangePairAccessors& pair = RangePairAccessors::Of(m_pair);
        LONG start = 0;
        LONG length = 0;
        if (FAILED((range->*pair.getStart)(&start)) || FAILED((range->*pair.getLength)(&length))) return false;
        return m_question.Matches(start, length);
    }

    const PositionQuestion& Question() const noexcept { return m_question; }
    RangePair Pair() const noexcept { return m_pair; }

private:
    PositionCriterion(PositionQuestion question, VARIANT_BOOL origin) noexcept
        : m_question(question), m_pair(origin != VARIANT_FALSE ? RangePair::Origin : RangePair::Text)
    {
    }

    PositionQuestion m_question;
    RangePair m_pair;
};
