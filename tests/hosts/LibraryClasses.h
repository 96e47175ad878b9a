#pragma once
// The library's creatable classes as a host sees them. Built from DvrRange.h
// alone, so that hosts made only of what dist/ ships can use it too.

#include "DvrRange.h"

struct LibraryClass {
    const wchar_t* progId;
    const CLSID* classId;
    const IID* defaultInterface;  // the class's [default] interface
    const IID* newestInterface;   // the latest interface the class serves
    const wchar_t* displayName;   // the default value of its ProgID and class keys
};

// Every creatable class, in the order of the type library; the
// registration-free host checks the type library against it.
inline const LibraryClass kLibraryClasses[] = {
    {L"DvrRange.PropertyBag.R4", &CLSID_DovraPropertyBag, &IID_IDovraPropertyBag, &IID_IDovraPropertyBag,
     L"DovrPropertyBag Class"},
    {L"DovrRange.Range.R4", &CLSID_DovraRange, &IID_IDovraRange, &IID_IDovraRange, L"DovrRange Class"},
    {L"DvrRange.Ranges.R5", &CLSID_DovraRanges, &IID_IDovraRanges, &IID_IDovraRanges5, L"DovrRanges Class"},
    {L"DvrRange.RangeQuery.R1", &CLSID_DovraRangeQuery, &IID_IDovraRangeQuery, &IID_IDovraRangeQuery,
     L"DovrRangeQuery Class"},
    {L"DvrRange.RangeEditor.R1", &CLSID_DovraRangeEditor, &IID_IDovraRangeEditor, &IID_IDovraRangeEditor,
     L"DovrRangeEditor Class"},
};
