#pragma once
// Reads a JSON text into a document, keeping the JSON pointer of each value as
// it goes, so that a number no field can hold is refused where it stands. The
// document is what nlohmann-json's own parser builds (duplicate keys: the last
// one wins), except that a number written with a fraction or an exponent whose
// value is whole (4.0, 1E2) is read as that whole number.

#include <nlohmann/json.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dvrdump {

using Json = nlohmann::ordered_json;

// Where in a JSON document (a JSON pointer) and what is wrong with it.
struct JsonShapeError {
    std::string pointer;
    std::string problem;
};

// Where a text stops being JSON: the byte offset, "line L, column C", and
// what was found there.
struct JsonSyntaxError {
    size_t offset = 0;
    std::string where;
    std::string problem;
};

// A key as one reference token of a JSON pointer: "~" as "~0", "/" as "~1".
std::string PointerToken(const std::string& key);

// Raises JsonSyntaxError, or JsonShapeError for a number too large for any
// field (beyond the range of a double: 1e999), with the number cut short.
Json ReadJson(const std::vector<uint8_t>& text);

}  // namespace dvrdump
