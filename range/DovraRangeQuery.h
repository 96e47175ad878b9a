#pragma once
// The range query: which ranges of a collection cover a position, meet a
// stretch, or have a property, handed back as an array of VARIANTs (lower
// bound 0, each a VT_DISPATCH range) that every host can iterate, a script's
// For Each and a JScript VBArray included. It holds no state: each call reads
// the collection it is given, in one pass, in the collection's array order.

#include "DvrRange.h"
#include "com/ComObject.h"
#include "range/DvrTypeLibrary.h"
#include "com/ObjectRoot.h"

class CDovraRangeQuery : public ObjectRoot, public DvrDispatch<IDovraRangeQuery> {
public:
    using Interfaces = InterfaceMap<IDovraRangeQuery, IDispatch>;

    STDMETHODIMP RangesAt(IDovraRanges* Ranges, LONG Pos, VARIANT_BOOL Origin, VARIANT* pResult) override;
    STDMETHODIMP RangesIn(IDovraRanges* Ranges, LONG Pos, LONG Length, VARIANT_BOOL Origin,
                          VARIANT* pResult) override;
    STDMETHODIMP RangesWith(IDovraRanges* Ranges, VARIANT Name, VARIANT Value, VARIANT* pResult) override;
};
