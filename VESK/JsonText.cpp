#include "VESK/JsonText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

namespace {

enum class Scan { value, string, lineComment, blockComment };

// The code unit of a \u escape whose 'u' is at the position, or -1.
int escapedUnit(std::string_view text, std::size_t u)
{
    if (u + 5 > text.size() || text[u] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = u + 1; i < u + 5; ++i) {
        const char c = text[i];
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The escape's character after the backslash is at the position. How many bytes after the
// backslash the escape takes (an escape the reader will refuse takes one), or 0 for half a
// surrogate pair without its other half.
std::size_t escapeLength(std::string_view text, std::size_t escaped)
{
    const int unit = escapedUnit(text, escaped);
    if (isLowSurrogate(unit)) return 0;
    if (!isHighSurrogate(unit)) return unit < 0 ? 1 : 5;
    const bool pairFollows = escaped + 6 < text.size() && text[escaped + 5] == '\\' &&
                             isLowSurrogate(escapedUnit(text, escaped + 6));
    return pairFollows ? 11 : 0;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isStructural(char c)
{
    return c == '[' || c == '{' || c == ']' || c == '}' || c == ',' || c == ':' || c == '"';
}

// Beyond this an exponent only says that the number is out of range, or zero.
constexpr long kExponentCap = 1'000'000;

// A number of the JSON grammar, -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?, read by what
// it tells of its magnitude: the power of ten of its first significant digit, none for zero.
struct NumberShape {
    bool grammar = false;
    std::optional<long> leadingPower;
};

NumberShape shapeOf(std::string_view token)
{
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && isDigit(token[i])) ++i;
        return i - start;
    };
    const auto at = [&](char c) { return i < token.size() && token[i] == c; };
    if (at('-')) ++i;
    const std::size_t wholeStart = i;
    const std::size_t whole = digits();
    if (whole == 0 || (whole > 1 && token[wholeStart] == '0')) return {};
    std::size_t fractionStart = i;
    if (at('.')) {
        fractionStart = ++i;
        if (digits() == 0) return {};
    }
    const std::size_t fractionEnd = i;
    long exponent = 0;
    if (at('e') || at('E')) {
        ++i;
        const bool negative = at('-');
        if (negative || at('+')) ++i;
        const std::size_t start = i;
        if (digits() == 0) return {};
        for (std::size_t k = start; k < i; ++k) exponent = std::min(exponent * 10 + (token[k] - '0'), kExponentCap);
        if (negative) exponent = -exponent;
    }
    if (i != token.size()) return {};
    if (token[wholeStart] != '0') return {true, static_cast<long>(whole) - 1 + exponent};
    for (std::size_t k = fractionStart; k < fractionEnd; ++k) {
        if (token[k] != '0') return {true, -static_cast<long>(k - fractionStart + 1) + exponent};
    }
    return {true, std::nullopt};
}

// Below 1e308 every number is a finite double; above 1e309 none is. Numbers too small for a
// double are zero to every reader.
bool fitsDouble(std::string_view token, long leadingPower)
{
    if (leadingPower != 308) return leadingPower < 308;
    double value = 0;
    return std::from_chars(token.data(), token.data() + token.size(), value).ec == std::errc();
}

JsonTextFault checkWord(std::string_view token)
{
    if (token == "true" || token == "false" || token == "null") return JsonTextFault::none;
    const NumberShape shape = shapeOf(token);
    if (!shape.grammar) return JsonTextFault::badNumber;
    if (shape.leadingPower && !fitsDouble(token, *shape.leadingPower)) return JsonTextFault::numberOutOfRange;
    return JsonTextFault::none;
}

// Walks the text once, byte by byte, keeping no more than counters.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    JsonTextCheck run()
    {
        // One of the readers would skip it and the other refuse the text.
        constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
        if (text_.substr(0, byteOrderMark.size()) == byteOrderMark) return {JsonTextFault::byteOrderMark, 0, 0};
        for (i_ = 0; i_ < text_.size(); ++i_) {
            const char c = text_[i_];
            const JsonTextFault fault = state_ == Scan::string ? inString(c) : state_ == Scan::value ? inValue(c)
                                                                                                     : inComment(c);
            if (fault != JsonTextFault::none) return {fault, i_, names_};
        }
        return {JsonTextFault::none, text_.size(), names_};
    }

private:
    char next() const { return i_ + 1 < text_.size() ? text_[i_ + 1] : '\0'; }

    JsonTextFault inString(char c)
    {
        if (c == '\\') {
            const std::size_t length = escapeLength(text_, i_ + 1);
            if (length == 0) return JsonTextFault::unpairedSurrogate;
            i_ += length;
        } else if (c == '"') {
            state_ = Scan::value;
            if (depth_ == 0) documentEnded_ = true;
        }
        return JsonTextFault::none;
    }

    JsonTextFault inComment(char c)
    {
        if (c == '\0') return JsonTextFault::zeroByte;
        if (state_ == Scan::lineComment && (c == '\n' || c == '\r')) state_ = Scan::value;
        if (state_ == Scan::blockComment && c == '*' && next() == '/') {
            state_ = Scan::value;
            ++i_;
        }
        return JsonTextFault::none;
    }

    JsonTextFault inValue(char c)
    {
        if (c == '\0') return JsonTextFault::zeroByte;
        const bool comment = c == '/' && (next() == '/' || next() == '*');
        if (isWhiteSpace(c) || comment) {
            // A number or literal at the root ends at white space or a comment.
            if (depth_ == 0 && inRootScalar_) documentEnded_ = true;
            inRootScalar_ = false;
            if (comment) {
                state_ = next() == '/' ? Scan::lineComment : Scan::blockComment;
                ++i_;
            }
            return JsonTextFault::none;
        }
        if (depth_ == 0 && (documentEnded_ || (inRootScalar_ && isStructural(c))))
            return JsonTextFault::textAfterDocument;
        return structure(c);
    }

    JsonTextFault structure(char c)
    {
        switch (c) {
        case '"': state_ = Scan::string; break;
        case '[':
        case '{':
            if (++depth_ > kMaxJsonNesting) return JsonTextFault::tooDeep;
            return countValue();
        case ']':
        case '}':
            // A stray closer ends every reader; counting it would let later openers through
            // unchecked.
            if (depth_ > 0 && --depth_ == 0) documentEnded_ = true;
            break;
        case ',': return countValue();
        case ':': ++names_; break;
        default: return word();
        }
        return JsonTextFault::none;
    }

    // A number or literal, up to what ends it for the readers. One reader would read a
    // malformed number as some other number ("-" as 0, "05" as 5), and one of a double's
    // range as infinity: no reader gets to guess.
    JsonTextFault word()
    {
        inRootScalar_ = depth_ == 0;
        std::size_t end = i_;
        while (end < text_.size() && !endsWord(end)) ++end;
        const JsonTextFault fault = checkWord(text_.substr(i_, end - i_));
        if (fault == JsonTextFault::none) i_ = end - 1;
        return fault;
    }

    bool endsWord(std::size_t at) const
    {
        const char c = text_[at];
        const char after = at + 1 < text_.size() ? text_[at + 1] : '\0';
        return c == '\0' || isWhiteSpace(c) || isStructural(c) || (c == '/' && (after == '/' || after == '*'));
    }

    // Every value but the first is the first element of an array or object, or follows a
    // comma: their count bounds the values, exactly for text without empty containers.
    JsonTextFault countValue() { return ++values_ > kMaxJsonValues ? JsonTextFault::tooManyValues : JsonTextFault::none; }

    std::string_view text_;
    std::size_t i_ = 0;
    Scan state_ = Scan::value;
    int depth_ = 0;
    std::size_t values_ = 1;
    std::size_t names_ = 0;
    bool inRootScalar_ = false;
    bool documentEnded_ = false;
};

std::size_t countMembers(const nlohmann::json& value)
{
    std::size_t members = value.is_object() ? value.size() : 0;
    if (value.is_structured())
        for (const nlohmann::json& element : value) members += countMembers(element);
    return members;
}

} // namespace

JsonTextCheck checkJsonText(std::string_view text) { return Scanner(text).run(); }

std::string describeJsonTextFault(JsonTextFault fault)
{
    switch (fault) {
    case JsonTextFault::none: break;
    case JsonTextFault::tooDeep: return "nesting deeper than " + std::to_string(kMaxJsonNesting) + " levels";
    case JsonTextFault::tooManyValues: return "more than " + std::to_string(kMaxJsonValues) + " values";
    case JsonTextFault::zeroByte: return "a zero byte outside a string";
    case JsonTextFault::unpairedSurrogate: return "half a surrogate pair without its other half";
    case JsonTextFault::textAfterDocument: return "text after the document";
    case JsonTextFault::badNumber: return "a number or word that is not JSON";
    case JsonTextFault::numberOutOfRange: return "a number beyond the range of a double";
    case JsonTextFault::byteOrderMark: return "a byte order mark";
    }
    return "no fault";
}

nlohmann::json parseCheckedJson(std::string_view text)
{
    using Json = nlohmann::json;
    const JsonTextCheck check = checkJsonText(text);
    if (!check.ok())
        throw Json::parse_error::create(101, check.position + 1,
                                        "syntax error: " + describeJsonTextFault(check.fault), nullptr);
    Json parsed = Json::parse(text.begin(), text.end());
    if (countMembers(parsed) != check.memberNames)
        throw Json::parse_error::create(101, 0, "syntax error: a member name repeated in one object", nullptr);
    return parsed;
}
