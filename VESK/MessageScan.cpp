#include "VESK/MessageScan.h"

#include "VESK/JsonText.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// Deeper texts are parsed in full; no message of the bus nests more than a few levels.
constexpr int kMaxDepth = 32;
// The member names of all objects open at once, kept to find a name given twice in one
// object (which the parser refuses); a message with more is parsed in full.
constexpr int kMaxOpenNames = 96;
// A number whose digits before the point plus its exponent pass this might overflow a
// double, which the parser refuses.
constexpr int kMaxMagnitude = 300;
constexpr int kMaxExponentDigits = 4;

// What the parser demands of a member of the root object.
enum class Role : std::uint8_t { other, type, serv, valType, tags, props };

struct RoleName {
    std::string_view name;
    Role role;
};

constexpr RoleName roleNames[] = {
    {"type", Role::type}, {"serv", Role::serv}, {"val_t", Role::valType}, {"tags", Role::tags}, {"props", Role::props},
};

Role roleOf(std::string_view name)
{
    for (const RoleName& entry : roleNames) {
        if (entry.name == name) return entry.role;
    }
    return Role::other;
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                                      : -1;
}

class MessageScanner {
public:
    explicit MessageScanner(std::string_view text) : text_(text) {}

    std::optional<std::string_view> run()
    {
        skipWhiteSpace();
        if (!at('{') || !open(true, false)) return std::nullopt;
        while (depth_ > 0) {
            if (!step()) return std::nullopt;
        }
        skipWhiteSpace();
        if (i_ != text_.size() || !(seen_[0] && seen_[1] && seen_[2])) return std::nullopt;
        return type_;
    }

private:
    struct Level {
        bool object;
        bool stringsOnly; // the tags array and the props object hold texts only
        std::uint16_t members;
        std::uint16_t firstName;
    };

    bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

    void skipWhiteSpace()
    {
        while (i_ < text_.size() && isWhiteSpace(text_[i_])) ++i_;
    }

    // One member or element of the innermost container, or its end.
    bool step()
    {
        skipWhiteSpace();
        Level& level = levels_[depth_ - 1];
        if (at(level.object ? '}' : ']')) {
            ++i_;
            nameCount_ = level.firstName;
            --depth_;
            return true;
        }
        if (level.members > 0) {
            if (!at(',') || !countValue()) return false;
            ++i_;
            skipWhiteSpace();
        }
        ++level.members;
        Role role = Role::other;
        if (level.object && !name(level, role)) return false;
        return value(level.stringsOnly, role);
    }

    // A member name and its colon.
    bool name(const Level& level, Role& role)
    {
        std::string_view text;
        bool escaped = false;
        // A name with escapes could equal another written without: the parser decides.
        if (!string(text, escaped) || escaped || nameCount_ == kMaxOpenNames) return false;
        for (int n = level.firstName; n < nameCount_; ++n) {
            if (names_[n] == text) return false;
        }
        names_[nameCount_++] = text;
        if (depth_ == 1) {
            role = roleOf(text);
            if (role == Role::type || role == Role::serv || role == Role::valType)
                seen_[static_cast<int>(role) - static_cast<int>(Role::type)] = true;
        }
        skipWhiteSpace();
        if (!at(':')) return false;
        ++i_;
        skipWhiteSpace();
        return true;
    }

    bool value(bool stringsOnly, Role role)
    {
        if (i_ >= text_.size()) return false;
        const char c = text_[i_];
        if (stringsOnly && c != '"') return false;
        switch (c) {
        case '{': return open(true, role == Role::props);
        case '[': return open(false, role == Role::tags);
        case '"': {
            std::string_view text;
            bool escaped = false;
            if (!string(text, escaped)) return false;
            if (role != Role::type) return true;
            // The parser would hold the text without its escapes.
            type_ = text;
            return !escaped;
        }
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default: return number();
        }
    }

    bool open(bool object, bool stringsOnly)
    {
        if (depth_ == kMaxDepth || !countValue()) return false;
        levels_[depth_++] = Level{object, stringsOnly, 0, static_cast<std::uint16_t>(nameCount_)};
        ++i_;
        return true;
    }

    // Counted as the text checker counts, which bounds the values of every parsed text.
    bool countValue() { return ++values_ <= kMaxJsonValues; }

    bool literal(std::string_view word)
    {
        if (text_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    std::size_t digits()
    {
        const std::size_t start = i_;
        while (i_ < text_.size() && isDigit(text_[i_])) ++i_;
        return i_ - start;
    }

    bool number()
    {
        if (at('-')) ++i_;
        std::size_t whole = 0;
        if (at('0')) {
            ++i_;
            whole = 1;
        } else if ((whole = digits()) == 0) {
            return false;
        }
        if (at('.')) {
            ++i_;
            if (digits() == 0) return false;
        }
        long magnitude = static_cast<long>(std::min<std::size_t>(whole, kMaxMagnitude + 1));
        if (at('e') || at('E')) {
            ++i_;
            const bool negative = at('-');
            if (negative || at('+')) ++i_;
            const std::size_t start = i_;
            const std::size_t count = digits();
            if (count == 0 || count > kMaxExponentDigits) return false;
            long exponent = 0;
            for (std::size_t k = start; k < i_; ++k) exponent = exponent * 10 + (text_[k] - '0');
            magnitude += negative ? -exponent : exponent;
        }
        return magnitude <= kMaxMagnitude;
    }

    // A string from its opening quote; its text without the quotes.
    bool string(std::string_view& text, bool& escaped)
    {
        if (!at('"')) return false;
        const std::size_t start = ++i_;
        while (i_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[i_]);
            if (c == '"') {
                text = text_.substr(start, i_ - start);
                ++i_;
                return true;
            }
            if (c == '\\') {
                escaped = true;
                if (!escape()) return false;
            } else if (c < 0x20) {
                return false;
            } else if (c < 0x80) {
                ++i_;
            } else if (!multiByte(c)) {
                return false;
            }
        }
        return false;
    }

    // Half a surrogate pair is left to the parser, which joins or refuses it.
    bool escape()
    {
        if (i_ + 1 >= text_.size()) return false;
        const char e = text_[i_ + 1];
        if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
            i_ += 2;
            return true;
        }
        if (e != 'u' || i_ + 6 > text_.size()) return false;
        int unit = 0;
        for (std::size_t k = i_ + 2; k < i_ + 6; ++k) {
            const int digit = hexDigit(text_[k]);
            if (digit < 0) return false;
            unit = unit * 16 + digit;
        }
        i_ += 6;
        return unit < 0xD800 || unit > 0xDFFF;
    }

    // A character of two to four bytes, well formed as the parser demands.
    bool multiByte(unsigned char lead)
    {
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (i_ + length > text_.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text_[i_ + k]);
            if (c < (k == 1 ? low : 0x80) || c > (k == 1 ? high : 0xBF)) return false;
        }
        i_ += length;
        return true;
    }

    std::string_view text_;
    std::size_t i_ = 0;
    std::array<Level, kMaxDepth> levels_{};
    int depth_ = 0;
    std::array<std::string_view, kMaxOpenNames> names_{};
    int nameCount_ = 0;
    std::size_t values_ = 1;
    // "type", "serv" and "val_t", which the parser demands.
    std::array<bool, 3> seen_{};
    std::string_view type_;
};

} // namespace

std::optional<std::string_view> scanMessageType(std::string_view text) { return MessageScanner(text).run(); }
