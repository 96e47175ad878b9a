#pragma once
// The range editor: a batch of edits of one of a collection's texts, made in
// one call with the effect of making them one by one from the highest
// position down, and the ranges that the batch emptied, handed back as an
// array of VARIANTs (range/RangeResult.h). It holds no state: each call works
// on the collection it is given.

#include "DvrRange.h"
#include "com/ComObject.h"
#include "com/ObjectRoot.h"
#include "range/DvrTypeLibrary.h"

class CDovraRangeEditor : public ObjectRoot, public DvrDispatch<IDovraRangeEditor> {
public:
    using Interfaces = InterfaceMap<IDovraRangeEditor, IDispatch>;

    STDMETHODIMP ApplyEdits(IDovraRanges* Ranges, VARIANT Edits, VARIANT_BOOL Origin, VARIANT* pEmptied) override;
};
