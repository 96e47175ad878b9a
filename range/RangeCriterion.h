#pragma once
// What a range query asks of each range it reads. A plain range of this module
// is handed over as itself and read through its fast path (CDovraRange::Span);
// any other range through its interface. Both forms give the same answer for
// the same positions and properties.

#include "DvrRange.h"

class CDovraRange;

class RangeCriterion {
public:
    virtual bool Matches(const CDovraRange& own) const = 0;
    // A range whose accessors fail does not match.
    virtual bool Matches(IDovraRange* range) const = 0;

protected:
    ~RangeCriterion() = default;
};
