/*
 * Turns a loaded collection into a JSON document and fills a new collection from one, with the
 * same shape both ways: two texts, a property bag, and a list of ranges with a bag each. Reading
 * goes from the collection down to its bags and values and takes each property's type from the
 * saved layout, matched by index, since an empty array no longer shows its type once loaded.
 * Writing carries a JSON pointer down with it, so a bad document is refused at the exact spot.
 * Failed calls that go through Check raise LibraryError, faults in the document JsonShapeError.
 */
#include "dvrdump/CollectionJson.h"

#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "com/Bstr.h"
#include "com/ComPtr.h"
#include "com/Variant.h"

namespace dvrdump {
namespace {

// Eight digits with leading zeros, so E_FAIL gives 0x80004005 and 1 gives 0x00000001. JsonToValue
// accepts a VT_ERROR value in just this length, so the two must change together.
std::string HResultText(HRESULT hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// Raises LibraryError naming the call when it failed; S_FALSE passes.
void Check(HRESULT hr, const char* call)
{
    if (FAILED(hr)) throw LibraryError{std::string(call) + " failed with HRESULT " + HResultText(hr)};
}

// --- Text -------------------------------------------------------------------

bool WellFormedUtf16(const wchar_t* units, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        const wchar_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs a low one right after it, and the pair is stepped over as
            // one. A low surrogate met by the loop itself is therefore a stray: D83D DE00 passes,
            // DE00 D83D fails at its first unit.
            if (i + 1 == length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// A string when the units are well-formed UTF-16 (zero units included),
// otherwise the array of code units, so that nothing is lost.
Json UnitsToJson(const wchar_t* units, size_t length)
{
    // The units D800 0041 become [55296, 65], which JsonToBstr turns back into the same two units.
    if (!WellFormedUtf16(units, length)) {
        Json array = Json::array();
        for (size_t i = 0; i < length; ++i) array.push_back(static_cast<unsigned>(units[i]));
        return array;
    }
    // WideCharToMultiByte reports a length of zero as an error, so the empty text is answered
    // before it.
    if (length == 0) return "";
    // The first call only measures, the second converts. With the length given, zero units are
    // converted like others and no terminator is added to the count.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, units, static_cast<int>(length), &text[0], bytes, nullptr, nullptr);
    return text;
}

// A null BSTR is a valid empty string, so it comes out as "" like one of length zero.
Json BstrToJson(BSTR s) { return UnitsToJson(s ? s : L"", BstrLength(s)); }

// A key is escaped because it may hold a slash or a tilde: the key a/b under /properties/0 gives
// /properties/0/a~1b. An index needs no escaping.
std::string Child(const std::string& pointer, const std::string& key) { return pointer + "/" + PointerToken(key); }
std::string Child(const std::string& pointer, size_t index) { return pointer + "/" + std::to_string(index); }

// The pointer of the whole document is empty and is shown as a slash, so that the message still
// names a place.
[[noreturn]] void Refuse(const std::string& pointer, const std::string& problem)
{
    throw JsonShapeError{pointer.empty() ? "/" : pointer, problem};
}

// A number above INT64_MAX is held unsigned, and get<int64_t> would wrap it to a negative one.
int64_t WholeNumber(const Json& value, const std::string& pointer, int64_t low, int64_t high, const char* what)
{
    // The unsigned branch does not look at low, and it casts high to unsigned. Both hold as long
    // as low is zero or less and high is not negative, as in the calls here; a range such as 5 to
    // 10 would let 3 through.
    const bool inRange = value.is_number_unsigned()
                             ? value.get<uint64_t>() <= static_cast<uint64_t>(high)
                             : value.is_number_integer() && value.get<int64_t>() >= low && value.get<int64_t>() <= high;
    if (!inRange)
        Refuse(pointer, std::string(what) + " is a whole number from " + std::to_string(low) + " to " +
                            std::to_string(high));
    return value.get<int64_t>();
}

// The reverse of UnitsToJson: takes a string, or an array of code units for text that is not
// well-formed UTF-16. An array is accepted for well-formed text too.
Bstr JsonToBstr(const Json& value, const std::string& pointer)
{
    std::wstring units;
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        // MultiByteToWideChar fails on a length of zero, so an empty string leaves units empty.
        if (!text.empty()) {
            const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
            units.resize(static_cast<size_t>(length));
            MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &units[0], length);
        }
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            units += static_cast<wchar_t>(WholeNumber(value[i], Child(pointer, i), 0, 0xFFFF, "a code unit"));
        }
    } else {
        Refuse(pointer, "a text is a string or an array of UTF-16 code units");
    }
    // The count goes along because the units may include zeros, so a terminator could not mark the
    // end.
    return Bstr::FromUnits(units.data(), static_cast<UINT>(units.size()));
}

// --- Bytes as hexadecimal -----------------------------------------------------

std::string BytesToHex(const BYTE* bytes, size_t count)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// Takes digits of either case, though BytesToHex writes small ones: "0aFF" gives the bytes 10 and
// 255. An empty string gives no bytes.
std::vector<BYTE> HexToBytes(const Json& value, const std::string& pointer)
{
    if (!value.is_string()) Refuse(pointer, "bytes are a string of hexadecimal digit pairs");
    const std::string& text = value.get_ref<const std::string&>();
    // Tested before the loop, which reads two characters at a time and would otherwise run past
    // the last one.
    if (text.size() % 2 != 0) Refuse(pointer, "bytes are a string of hexadecimal digit pairs (odd length)");
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        Refuse(pointer, std::string("'") + c + "' is not a hexadecimal digit");
    };
    std::vector<BYTE> bytes;
    for (size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<BYTE>(digit(text[i]) * 16 + digit(text[i + 1])));
    return bytes;
}

// --- Values -------------------------------------------------------------------

std::vector<BYTE> StreamBytes(IUnknown* object)
{
    ComPtr<IStream> stream;
    Check(object->QueryInterface(IID_IStream, stream.ReceiveVoid()), "IStream of a stream value");
    // The position of the stream is not known here, so reading begins with a move to the start.
    LARGE_INTEGER zero{};
    Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "IStream::Seek");
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    for (;;) {
        ULONG got = 0;
        Check(stream->Read(chunk, sizeof chunk, &got), "IStream::Read");
        // A read may return fewer bytes than asked for before the end is reached, so only a read
        // of nothing ends the loop.
        if (got == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // Leaves the stream at its start again for the next reader of the value. The bytes are already
    // collected, so the result of this call does not matter to them.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return bytes;
}

// T must be the C type of the array's elements, because the data pointer is cast without a check;
// ValueToJson pairs each saved type with its T. The elements stay the array's own, so element must
// not free a BSTR it is given.
template <class T>
Json ArrayToJson(const VARIANT& value, Json (*element)(const T&))
{
    Json array = Json::array();
    if (V_VT(&value) == VT_EMPTY) return array;  // an array saved with no elements
    SAFEARRAY* sa = V_ARRAY(&value);
    T* data = nullptr;
    Check(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)), "SafeArrayAccessData");
    for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) array.push_back(element(data[i]));
    SafeArrayUnaccessData(sa);
    return array;
}

// Chooses by the saved type, not the loaded one, so that an empty array still comes out as [] or,
// for bytes, as "".
Json ValueToJson(uint16_t savedType, const VARIANT& value)
{
    const VARTYPE loaded = V_VT(&value);
    const bool array = (savedType & VT_ARRAY) != 0;
    // What the library hands back for what was saved (an empty array loads as VT_EMPTY).
    const bool expected = savedType == VT_EMPTY ? (loaded == VT_ERROR || loaded == VT_EMPTY)
                                                : loaded == savedType || (array && loaded == VT_EMPTY);
    // Must come before the switch: the V_ macros read a union member without looking at the type,
    // so a mismatch would be read as the wrong kind of data.
    if (!expected)
        throw LibraryError{std::string("a value saved as ") + TypeName(savedType) + " was loaded as type " +
                           std::to_string(loaded)};
    switch (savedType) {
    case VT_I2: return V_I2(&value);
    case VT_I4: return V_I4(&value);
    case VT_BSTR: return BstrToJson(V_BSTR(&value));
    case VT_ERROR: return HResultText(V_ERROR(&value));
    case VT_BOOL: return V_BOOL(&value) != VARIANT_FALSE;
    case VT_UNKNOWN: {
        const std::vector<BYTE> bytes = StreamBytes(V_UNKNOWN(&value));
        return BytesToHex(bytes.data(), bytes.size());
    }
    case VT_ARRAY | VT_I2: return ArrayToJson<SHORT>(value, [](const SHORT& e) { return Json(e); });
    case VT_ARRAY | VT_UI2: return ArrayToJson<USHORT>(value, [](const USHORT& e) { return Json(e); });
    case VT_ARRAY | VT_BSTR: return ArrayToJson<BSTR>(value, [](const BSTR& e) { return BstrToJson(e); });
    case VT_ARRAY | VT_UI1: {
        // There is no SAFEARRAY behind a VT_EMPTY value, so V_ARRAY must not be read.
        if (loaded == VT_EMPTY) return "";
        SAFEARRAY* sa = V_ARRAY(&value);
        BYTE* data = nullptr;
        Check(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)), "SafeArrayAccessData");
        Json hex = BytesToHex(data, sa->rgsabound[0].cElements);
        SafeArrayUnaccessData(sa);
        return hex;
    }
    }
    // Reached for a type without a case above, VT_EMPTY among them; BagToJson does not ask for the
    // value of a VT_EMPTY property.
    return nullptr;
}

// Builds a one-dimensional array that the caller owns. The element type and T must agree, since
// convert's results are stored straight into the data, and what convert returns (a BSTR, for one)
// then belongs to the array.
template <class T>
SAFEARRAY* VectorOf(VARTYPE element, const Json& value, const std::string& pointer, T (*convert)(const Json&, const std::string&))
{
    if (!value.is_array()) Refuse(pointer, "an array value is a JSON array");
    SAFEARRAY* sa = SafeArrayCreateVector(element, 0, static_cast<ULONG>(value.size()));
    if (!sa) throw LibraryError{"SafeArrayCreateVector failed"};
    T* data = nullptr;
    SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
    try {
        for (size_t i = 0; i < value.size(); ++i) data[i] = convert(value[i], Child(pointer, i));
    } catch (...) {
        // Unlocked first, because SafeArrayDestroy refuses a locked array. The elements start as
        // zero, so destroying a half-filled array of BSTRs frees those already stored and passes
        // over the null rest.
        SafeArrayUnaccessData(sa);
        SafeArrayDestroy(sa);
        throw;
    }
    SafeArrayUnaccessData(sa);
    return sa;
}

// Fills the payload first and sets the type last. If a check throws in between, result is still
// VT_EMPTY and its destructor does not try to free a payload that was never stored.
Variant JsonToValue(uint16_t type, const Json& property, const std::string& pointer)
{
    const std::string at = Child(pointer, "value");
    Variant result;
    VARIANT& v = result.Get();
    if (type == VT_EMPTY) {
        // A missing value and a null are both accepted; BagToJson writes the property without one.
        if (property.contains("value") && !property["value"].is_null()) Refuse(at, "a VT_EMPTY property has no value");
        return result;
    }
    if (!property.contains("value")) Refuse(pointer, std::string("a ") + TypeName(type) + " property needs a value");
    const Json& value = property["value"];
    switch (type) {
    case VT_I2:
        V_I2(&v) = static_cast<SHORT>(WholeNumber(value, at, -32768, 32767, "a VT_I2 value"));
        break;
    case VT_I4:
        V_I4(&v) = static_cast<LONG>(WholeNumber(value, at, INT32_MIN, INT32_MAX, "a VT_I4 value"));
        break;
    case VT_BSTR: V_BSTR(&v) = JsonToBstr(value, at).Detach(); break;
    case VT_ERROR: {
        // The length is tested along with the prefix, so the eight digits that remain give exactly
        // the four bytes used below.
        if (!value.is_string() || value.get_ref<const std::string&>().size() != 10 ||
            value.get_ref<const std::string&>().compare(0, 2, "0x") != 0)
            Refuse(at, "a VT_ERROR value is a string 0x followed by eight hexadecimal digits");
        const std::vector<BYTE> bytes = HexToBytes(value.get_ref<const std::string&>().substr(2), at);
        // The first pair is the highest byte: "0x80004005" gives 80, 00, 40, 05 and so the code
        // 0x80004005.
        V_ERROR(&v) = static_cast<SCODE>(uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 |
                                         uint32_t{bytes[2]} << 8 | bytes[3]);
        break;
    }
    case VT_BOOL:
        if (!value.is_boolean()) Refuse(at, "a VT_BOOL value is true or false");
        V_BOOL(&v) = value.get<bool>() ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_UNKNOWN: {
        const std::vector<BYTE> bytes = HexToBytes(value, at);
        ComPtr<IStream> stream;
        // TRUE makes the stream free its memory when the last reference goes.
        Check(CreateStreamOnHGlobal(nullptr, TRUE, stream.Receive()), "CreateStreamOnHGlobal");
        Check(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr), "IStream::Write");
        LARGE_INTEGER zero{};
        // Writing leaves the position after the last byte; without this step a reader starting
        // from the current position would find nothing.
        Check(stream->Seek(zero, STREAM_SEEK_SET, nullptr), "IStream::Seek");
        // The reference passes to the variant, which releases it when cleared.
        V_UNKNOWN(&v) = stream.Detach();
        break;
    }
    case VT_ARRAY | VT_I2:
        V_ARRAY(&v) = VectorOf<SHORT>(VT_I2, value, at, [](const Json& e, const std::string& p) {
            return static_cast<SHORT>(WholeNumber(e, p, -32768, 32767, "a VT_I2 element"));
        });
        break;
    case VT_ARRAY | VT_UI2:
        V_ARRAY(&v) = VectorOf<USHORT>(VT_UI2, value, at, [](const Json& e, const std::string& p) {
            return static_cast<USHORT>(WholeNumber(e, p, 0, 65535, "a VT_UI2 element"));
        });
        break;
    case VT_ARRAY | VT_BSTR:
        // Detach hands each string to the array, so the Bstr does not free it on leaving the
        // lambda.
        V_ARRAY(&v) = VectorOf<BSTR>(VT_BSTR, value, at,
                                     [](const Json& e, const std::string& p) { return JsonToBstr(e, p).Detach(); });
        break;
    case VT_ARRAY | VT_UI1: {
        // Converted before the array is made, so a bad digit is refused while there is no array to
        // destroy.
        const std::vector<BYTE> bytes = HexToBytes(value, at);
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        if (!sa) throw LibraryError{"SafeArrayCreateVector failed"};
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(sa->pvData, bytes.data(), bytes.size());
        V_ARRAY(&v) = sa;
        break;
    }
    }
    V_VT(&v) = type;
    return result;
}

// What the library loaded must be what the file saved, item for item.
void RequireSavedCount(LONG loaded, size_t saved, const char* items)
{
    // A negative count becomes a huge number in the cast and so fails the comparison as well.
    if (static_cast<size_t>(loaded) != saved)
        throw LibraryError{"the library loaded " + std::to_string(loaded) + " " + items + " where " +
                           std::to_string(saved) + " were saved"};
}

// --- Bags ---------------------------------------------------------------------

Json BagToJson(IDovraPropertyBag* bag, const SavedBag& saved)
{
    LONG count = 0;
    Check(bag->get_PropCount(&count), "PropCount");
    // The loop uses the library's index on saved.types, so the counts must agree before it starts.
    // It also relies on both listing the properties in the same order.
    RequireSavedCount(count, saved.types.size(), "properties");
    Json properties = Json::array();
    for (LONG i = 0; i < count; ++i) {
        Bstr name;
        Check(bag->get_PropName(i, name.Receive()), "PropName");
        // A new, empty Variant for each property: the call writes through the overloaded & into
        // the VARIANT inside, and the content is freed at the end of the pass.
        Variant value;
        Check(bag->get_Property(name.Get(), &value), "Property");
        Json property;
        property["name"] = BstrToJson(name.Get());
        property["type"] = TypeName(saved.types[static_cast<size_t>(i)]);
        if (saved.types[static_cast<size_t>(i)] != VT_EMPTY)
            property["value"] = ValueToJson(saved.types[static_cast<size_t>(i)], value.Get());
        properties.push_back(property);
    }
    return properties;
}

const Json& Member(const Json& object, const std::string& pointer, const char* key)
{
    // On a const object nlohmann-json's operator[] requires the key to exist, so the test has to
    // come first. The reference returned lives as long as object.
    if (!object.contains(key)) Refuse(pointer, std::string("\"") + key + "\" is missing");
    return object[key];
}

// Accepts exactly the given keys, no more and no fewer. Extra members are looked for first, so a
// misspelt "lenght" is reported itself rather than as a missing "length".
void RequireObject(const Json& value, const std::string& pointer, std::initializer_list<const char*> keys)
{
    if (!value.is_object()) Refuse(pointer, "an object is expected here");
    for (const auto& item : value.items()) {
        bool known = false;
        for (const char* key : keys) known = known || item.key() == key;
        if (!known) Refuse(Child(pointer, item.key()), "\"" + item.key() + "\" is not a member of this object");
    }
    for (const char* key : keys) Member(value, pointer, key);
}

// Checks and stores one property at a time, so when one is refused, those before it have already
// been put into the bag.
void BagFromJson(const Json& properties, const std::string& pointer, IDovraPropertyBag* bag)
{
    if (!properties.is_array()) Refuse(pointer, "the properties are an array");
    std::vector<std::wstring> names;
    for (size_t i = 0; i < properties.size(); ++i) {
        const std::string at = Child(pointer, i);
        const Json& property = properties[i];
        if (!property.is_object()) Refuse(at, "a property is an object with \"name\", \"type\" and \"value\"");
        // Only unknown members are refused here. "name" and "type" are demanded by Member below,
        // and JsonToValue decides by the type whether "value" is needed.
        for (const auto& item : property.items())
            if (item.key() != "name" && item.key() != "type" && item.key() != "value")
                Refuse(Child(at, item.key()), "\"" + item.key() + "\" is not a member of a property");
        Bstr name = JsonToBstr(Member(property, at, "name"), Child(at, "name"));
        // Built with the length, not up to a terminator, so that the search below can find a zero
        // unit inside the name.
        const std::wstring key(name.Get(), BstrLength(name.Get()));
        if (key.find(L'\0') != std::wstring::npos) Refuse(Child(at, "name"), "a name holds no zero code unit");
        // Compares code units exactly, so names that differ only in case count as two.
        for (const std::wstring& earlier : names)
            if (earlier == key) Refuse(Child(at, "name"), "the bag names this property twice");
        names.push_back(key);
        const Json& typeName = Member(property, at, "type");
        uint16_t type = 0;
        // The string test must come first: get<std::string> on another kind of value would throw
        // the JSON library's own exception instead of JsonShapeError.
        if (!typeName.is_string() || !TypeCodeOf(typeName.get<std::string>(), type))
            Refuse(Child(at, "type"), "not a saved value type (VT_EMPTY, VT_I2, VT_I4, VT_BSTR, VT_ERROR, VT_BOOL, "
                                      "VT_UNKNOWN, VT_ARRAY|VT_I2, VT_ARRAY|VT_BSTR, VT_ARRAY|VT_UI1, VT_ARRAY|VT_UI2)");
        Variant value = JsonToValue(type, property, at);
        Check(bag->put_Property(name.Get(), value.Get()), "Property put");
    }
}

// Limits the number to what a LONG holds. Negative positions pass here; whether one is acceptable
// is left to the library call that receives it.
LONG Position(const Json& range, const std::string& pointer, const char* key)
{
    return static_cast<LONG>(WholeNumber(Member(range, pointer, key), Child(pointer, key), INT32_MIN, INT32_MAX,
                                         "a position"));
}

}  // namespace

// Reads the texts, the collection's own bag and then each range, and raises LibraryError as soon
// as a call fails or a count differs from the layout, so no partial document is returned.
Json CollectionToJson(IDovraRanges* ranges, const SavedLayout& layout)
{
    Json document;
    Bstr text, originText;
    Check(ranges->get_Text(text.Receive()), "Text");
    Check(ranges->get_OriginText(originText.Receive()), "OriginText");
    document["text"] = BstrToJson(text.Get());
    document["originText"] = BstrToJson(originText.Get());
    document["properties"] = BagToJson(ranges, layout.bag);
    LONG count = 0;
    Check(ranges->get_Count(&count), "Count");
    // Needed before the loop, which takes layout.ranges at the library's index.
    RequireSavedCount(count, layout.ranges.size(), "ranges");
    Json list = Json::array();
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IDovraRange> range;
        Check(ranges->get_item(i, range.Receive()), "item");
        LONG start = 0, length = 0, originStart = 0, originLength = 0;
        Check(range->get_Start(&start), "Start");
        Check(range->get_Length(&length), "Length");
        Check(range->get_OriginStart(&originStart), "OriginStart");
        Check(range->get_OriginLength(&originLength), "OriginLength");
        Json entry;
        entry["start"] = start;
        entry["length"] = length;
        entry["originStart"] = originStart;
        entry["originLength"] = originLength;
        entry["properties"] = BagToJson(range.Get(), layout.ranges[static_cast<size_t>(i)]);
        list.push_back(entry);
    }
    document["ranges"] = list;
    return document;
}

// Checks the document while filling the collection, so a refusal part way leaves the texts,
// properties and ranges put so far in place. A caller that catches the exception should not use
// the collection as a complete one.
void CollectionFromJson(const Json& document, IDovraRanges* ranges)
{
    // Settles that the four members exist, which the plain document[...] lookups below depend on.
    RequireObject(document, "", {"text", "originText", "properties", "ranges"});
    // The texts first: putting Text may remove ranges.
    Check(ranges->put_Text(JsonToBstr(document["text"], "/text").Get()), "Text put");
    Check(ranges->put_OriginText(JsonToBstr(document["originText"], "/originText").Get()), "OriginText put");
    BagFromJson(document["properties"], "/properties", ranges);
    const Json& list = document["ranges"];
    if (!list.is_array()) Refuse("/ranges", "the ranges are an array");
    for (size_t i = 0; i < list.size(); ++i) {
        const std::string at = Child("/ranges", i);
        // Checked before AddRange, so an entry with a missing or unknown member adds no range. A
        // bad number or property inside it is found only after the range was added.
        RequireObject(list[i], at, {"start", "length", "originStart", "originLength", "properties"});
        ComPtr<IDovraRange> range;
        Check(ranges->AddRange(-1, range.Receive()), "AddRange");
        Check(range->put_Start(Position(list[i], at, "start")), "Start put");
        Check(range->put_Length(Position(list[i], at, "length")), "Length put");
        Check(range->put_OriginStart(Position(list[i], at, "originStart")), "OriginStart put");
        Check(range->put_OriginLength(Position(list[i], at, "originLength")), "OriginLength put");
        BagFromJson(list[i]["properties"], Child(at, "properties"), range.Get());
    }
}

}  // namespace dvrdump
