#pragma once
// The choice of ranges by property name and value that EnumRanges makes, and
// the range query's RangesWith with it: the same name rule, the same equality
// (range/VariantEquality.h) and the same refusals.

#include <string>

#include "DvrRange.h"
#include "com/Bstr.h"
#include "com/Variant.h"

class CDovraRange;

class PropertyFilter {
public:
    // No filter: every range qualifies.
    PropertyFilter() = default;

    // From the two arguments as passed. A missing name (VT_EMPTY, VT_ERROR), an
    // empty or a null string means no filter; any other type than VT_BSTR, a
    // string passed by reference included, raises E_INVALIDARG. The value is
    // kept as it was passed (a reference stays a reference); a missing value
    // means any value, and one the platform cannot copy raises E_INVALIDARG.
    PropertyFilter(const VARIANT& name, const VARIANT& value);

    // A range qualifies when it has the named property and, if a value is
    // given, that property's value equals it. Any answer of the range's
    // Property get but S_OK skips it. Two values of the same type the equality
    // cannot compare raise E_INVALIDARG.
    bool Qualifies(IDovraRange* range) const;
    // The same answer for a plain range of this module, read in place: no
    // call through its interface and no copy of the property's value.
    // Through Property get a query by name cost several edit walks
    // (bench/query_bench); read in place, it costs little more than one.
    bool Qualifies(const CDovraRange& own) const;

private:
    Bstr m_name;
    std::wstring m_bagName;  // m_name as the property bag looks it up
    Variant m_value;
};
