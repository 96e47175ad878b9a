#include "dvrdump/JsonReader.h"

#include <utility>

namespace dvrdump {
namespace {

// The first characters of a number too long to show whole.
const size_t kNumberShown = 20;

std::string Shortened(const std::string& number)
{
    if (number.size() <= kNumberShown) return number;
    return number.substr(0, kNumberShown) + "... (" + std::to_string(number.size()) + " characters)";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a JSON number written with a fraction or an exponent, when it
// is a whole number that fits in 64 bits. Worked out on the decimal digits as
// written: a double would round 2147483647.0000000001 to a whole number.
bool WholeValueOf(const std::string& number, int64_t& value)
{
    size_t i = 0;
    const bool negative = i < number.size() && number[i] == '-';
    if (negative) ++i;
    std::string digits;
    long long scale = 0;  // the value is digits times ten to this power
    for (; i < number.size() && IsDigit(number[i]); ++i) digits += number[i];
    if (i < number.size() && number[i] == '.')
        for (++i; i < number.size() && IsDigit(number[i]); ++i, --scale) digits += number[i];
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negativeExponent = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        long long exponent = 0;
        // Held below a bound that no text's digit count reaches, so that it cannot overflow.
        for (; i < number.size() && IsDigit(number[i]); ++i)
            exponent = exponent > 1000000000000LL ? exponent : exponent * 10 + (number[i] - '0');
        scale += negativeExponent ? -exponent : exponent;
    }
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) {
        value = 0;
        return true;
    }
    digits.erase(0, first);
    while (digits.back() == '0') {
        digits.pop_back();
        ++scale;
    }
    if (scale < 0) return false;                                              // a fraction is left
    if (static_cast<long long>(digits.size()) + scale > 19) return false;    // beyond 64 bits
    uint64_t magnitude = 0;
    for (char digit : digits) magnitude = magnitude * 10 + static_cast<uint64_t>(digit - '0');
    for (long long k = 0; k < scale; ++k) magnitude *= 10;
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    if (magnitude > limit) return false;
    value = negative ? -static_cast<int64_t>(magnitude - 1) - 1 : static_cast<int64_t>(magnitude);
    return true;
}

// The handler nlohmann-json's parser calls for each value; it builds the
// document and knows the JSON pointer of the value being read.
class DocumentBuilder {
public:
    Json document;

    bool null() { return Add(nullptr); }
    bool boolean(bool value) { return Add(value); }
    bool number_integer(int64_t value) { return Add(value); }
    bool number_unsigned(uint64_t value) { return Add(value); }
    // JSON has one kind of number, so 4.0 and 1E2 are the whole numbers 4 and
    // 100 wherever a whole number is asked for, as JSON Schema's "integer"
    // counts them and as writers that keep every number as a double write them.
    bool number_float(double value, const std::string& text)
    {
        int64_t whole = 0;
        return WholeValueOf(text, whole) ? Add(whole) : Add(value);
    }
    bool string(std::string& value) { return Add(std::move(value)); }
    bool binary(Json::binary_t& value) { return Add(Json::binary(std::move(value))); }
    bool start_object(size_t) { return Open(Json::object()); }
    bool key(std::string& key)
    {
        m_open.back().key = key;
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(size_t) { return Open(Json::array()); }
    bool end_array() { return Close(); }

    bool parse_error(size_t, const std::string&, const Json::parse_error& error)
    {
        // "[json.exception.parse_error.101] parse error at line 1, column 10: syntax error ..."
        std::string what = error.what(), where;
        const std::string at = "parse error at ";
        size_t cut = what.find(at);
        if (cut != std::string::npos) {
            const size_t colon = what.find(": ", cut);
            if (colon != std::string::npos) {
                where = what.substr(cut + at.size(), colon - cut - at.size());
                what = what.substr(colon + 2);
            }
        } else if ((cut = what.find("] ")) != std::string::npos) {
            what = what.substr(cut + 2);
        }
        throw JsonSyntaxError{error.byte, where, what};
    }
    // The parser's only other error in a JSON text: a number beyond a double's range.
    bool parse_error(size_t, const std::string& token, const Json::out_of_range& error)
    {
        if (error.id != 406) throw error;
        const std::string pointer = Pointer();
        throw JsonShapeError{pointer.empty() ? "/" : pointer, "the number " + Shortened(token) + " is out of range"};
    }
    template <class Exception>
    bool parse_error(size_t, const std::string&, const Exception& error)
    {
        throw error;
    }

private:
    struct OpenContainer {
        Json* container;
        std::string key;  // of the member being read, in an object
    };

    // Where the next value goes: the element after the last in the innermost
    // array, or the member of the key just read in the innermost object.
    Json* Place(Json&& value)
    {
        if (m_open.empty()) {
            document = std::move(value);
            return &document;
        }
        OpenContainer& innermost = m_open.back();
        if (innermost.container->is_array()) {
            innermost.container->push_back(std::move(value));
            return &innermost.container->back();
        }
        Json& member = (*innermost.container)[innermost.key];
        member = std::move(value);
        return &member;
    }

    bool Add(Json&& value)
    {
        Place(std::move(value));
        return true;
    }

    // A container's parent gets no other child until it is closed, so the
    // pointers to the open containers stay valid.
    bool Open(Json&& container)
    {
        m_open.push_back({Place(std::move(container)), std::string()});
        return true;
    }

    bool Close()
    {
        m_open.pop_back();
        return true;
    }

    // The JSON pointer of the value being read.
    std::string Pointer() const
    {
        std::string pointer;
        for (size_t i = 0; i < m_open.size(); ++i) {
            const Json& container = *m_open[i].container;
            if (container.is_object()) {
                pointer += "/" + PointerToken(m_open[i].key);
            } else {
                // An outer array's open element is its last; the innermost one's next is past its end.
                const size_t index = i + 1 < m_open.size() ? container.size() - 1 : container.size();
                pointer += "/" + std::to_string(index);
            }
        }
        return pointer;
    }

    std::vector<OpenContainer> m_open;
};

}  // namespace

std::string PointerToken(const std::string& key)
{
    std::string token;
    for (char c : key) {
        if (c == '~') token += "~0";
        else if (c == '/') token += "~1";
        else token += c;
    }
    return token;
}

Json ReadJson(const std::vector<uint8_t>& text)
{
    DocumentBuilder builder;
    Json::sax_parse(text.begin(), text.end(), &builder);
    return std::move(builder.document);
}

}  // namespace dvrdump
