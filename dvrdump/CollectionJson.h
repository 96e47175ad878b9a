#pragma once
// A collection as JSON and back, through the library's public interfaces
// only. The shape is described in the reference ("dvrdump").

#include <windows.h>
#include <string>

#include "DvrRange.h"
#include "dvrdump/JsonReader.h"
#include "dvrdump/SavedLayout.h"

namespace dvrdump {

// A call of the library that failed, or a value it handed back that the saved
// bytes do not account for.
struct LibraryError {
    std::string what;
};

// The loaded collection; layout gives the type each property was saved with.
Json CollectionToJson(IDovraRanges* ranges, const SavedLayout& layout);

// Fills a new collection from the document. Raises JsonShapeError or LibraryError.
void CollectionFromJson(const Json& document, IDovraRanges* ranges);

}  // namespace dvrdump
