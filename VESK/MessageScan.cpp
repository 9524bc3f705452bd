#include "VESK/MessageScan.h"

#include "VESK/JsonText.h"
#include "VESK/Message.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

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
// Device reports take a few hundred bytes, inclusion reports a few thousand.
constexpr std::size_t kMaxBuiltText = 16 * 1024;

// What the parser demands of a member of the root object.
enum class Role : std::uint8_t { other, type, serv, valType, tags, props };

struct RoleName {
    std::string_view name;
    Role role;
};

constexpr RoleName roleNames[] = {
    {"type", Role::type}, {"serv", Role::serv}, {"val_t", Role::valType}, {"tags", Role::tags}, {"props", Role::props},
};

// Every member name of the root passes here: the names of roles are four or five bytes long
// and differ in their third byte, so one row at most is compared.
Role roleOf(std::string_view name)
{
    if (name.size() < 4 || name.size() > 5) return Role::other;
    for (const RoleName& entry : roleNames) {
        if (entry.name[2] == name[2]) return entry.name == name ? entry.role : Role::other;
    }
    return Role::other;
}

static_assert([] {
    for (const RoleName& entry : roleNames) {
        if (entry.name.size() < 4 || entry.name.size() > 5) return false;
        for (const RoleName& other : roleNames)
            if (&other != &entry && other.name[2] == entry.name[2]) return false;
    }
    return true;
}(), "roleOf compares the one row of a name's third byte, within four or five bytes");

// The bytes a string holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> plainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
    return table;
}();

bool isPlain(char c) { return plainBytes[static_cast<unsigned char>(c)]; }

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexDigit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                                                                      : -1;
}

// What the scan tells of each value it passes; the type alone needs none of it.
struct NoTree {
    bool beginContainer(bool) { return true; }
    void endContainer() {}
    void name(std::string_view, Role) {}
    bool string(std::string_view, bool) { return true; }
    bool number(std::string_view, bool) { return true; }
    bool literal(char) { return true; }
};

template <typename Tree>
class MessageScanner {
public:
    MessageScanner(std::string_view text, Tree& tree) : text_(text), tree_(tree) {}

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
    // A member name: where it stands in the text.
    struct NameSpan {
        std::size_t begin;
        std::size_t size;
    };

    struct Level {
        bool object;
        bool stringsOnly; // the tags array and the props object hold texts only
        std::uint16_t members;
        std::uint16_t firstName;
    };

    bool at(char c) const { return i_ < text_.size() && text_[i_] == c; }

    // Whether the name seen before is the text: most names of a message differ in size or in
    // their first byte, which spares the comparison of the whole.
    bool isName(const NameSpan& seen, std::string_view text) const
    {
        return seen.size == text.size() && (text.empty() || text_[seen.begin] == text.front()) &&
               text_.substr(seen.begin, seen.size) == text;
    }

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
            tree_.endContainer();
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
            if (isName(names_[n], text)) return false;
        }
        names_[nameCount_++] = NameSpan{static_cast<std::size_t>(text.data() - text_.data()), text.size()};
        if (depth_ == 1) {
            role = roleOf(text);
            if (role == Role::type || role == Role::serv || role == Role::valType)
                seen_[static_cast<int>(role) - static_cast<int>(Role::type)] = true;
        }
        tree_.name(text, role);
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
            if (!string(text, escaped) || !tree_.string(text, escaped)) return false;
            if (role != Role::type) return true;
            // The parser would hold the text without its escapes.
            type_ = text;
            return !escaped;
        }
        case 't': return literal("true") && tree_.literal(c);
        case 'f': return literal("false") && tree_.literal(c);
        case 'n': return literal("null") && tree_.literal(c);
        default: {
            const std::size_t start = i_;
            bool integer = true;
            return number(integer) && tree_.number(text_.substr(start, i_ - start), integer);
        }
        }
    }

    bool open(bool object, bool stringsOnly)
    {
        if (depth_ == kMaxDepth || !countValue() || !tree_.beginContainer(object)) return false;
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

    // integer: whether the number has neither fraction nor exponent.
    bool number(bool& integer)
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
            integer = false;
            if (digits() == 0) return false;
        }
        long magnitude = static_cast<long>(std::min<std::size_t>(whole, kMaxMagnitude + 1));
        if (at('e') || at('E')) {
            ++i_;
            integer = false;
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
            // Most bytes of a message stand for themselves: passed in a tight loop.
            while (i_ < text_.size() && isPlain(text_[i_])) ++i_;
            if (i_ == text_.size()) break;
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
    Tree& tree_;
    std::size_t i_ = 0;
    // Written before read, and left uninitialised: clearing them cost a tenth of a report's scan.
    std::array<Level, kMaxDepth> levels_;
    int depth_ = 0;
    std::array<NameSpan, kMaxOpenNames> names_;
    int nameCount_ = 0;
    std::size_t values_ = 1;
    // "type", "serv" and "val_t", which the parser demands.
    std::array<bool, 3> seen_{};
    std::string_view type_;
};

char unescaped(char e)
{
    switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return e; // '"', '\\' and '/'
    }
}

// A code unit outside the surrogates, which the scan leaves to the parser.
void appendUtf8(unsigned unit, std::string& out)
{
    if (unit < 0x80) {
        out += static_cast<char>(unit);
    } else if (unit < 0x800) {
        out += static_cast<char>(0xC0 | (unit >> 6));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (unit >> 12));
        out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (unit & 0x3F));
    }
}

// A string's text without its escapes, which the scan has proven well formed.
std::string decodedText(std::string_view text, bool escaped)
{
    if (!escaped) return std::string(text);
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            decoded += text[i];
            continue;
        }
        const char e = text[++i];
        if (e != 'u') {
            decoded += unescaped(e);
            continue;
        }
        unsigned unit = 0;
        for (std::size_t k = i + 1; k < i + 5; ++k) unit = unit * 16 + static_cast<unsigned>(hexDigit(text[k]));
        i += 4;
        appendUtf8(unit, decoded);
    }
    return decoded;
}

// Builds the tree the parser would build, from what the scan has proven well formed.
class TreeBuilder {
public:
    bool beginContainer(bool object)
    {
        nlohmann::json* container = add(object ? nlohmann::json::object() : nlohmann::json::array());
        if (!container) return false;
        path_[depth_++] = container;
        return true;
    }

    void endContainer() { --depth_; }

    // Names hold no escapes: the scan leaves those to the parser.
    void name(std::string_view text, Role) { name_ = text; }

    bool string(std::string_view text, bool escaped) { return add(nlohmann::json(decodedText(text, escaped))); }

    // As the parser reads numbers: an integer as signed when negative, else unsigned, and as
    // a double when it does not fit; anything else as a double. A double out of range, which
    // the parser might read otherwise, is left to it.
    bool number(std::string_view token, bool integer)
    {
        const char* first = token.data();
        const char* last = token.data() + token.size();
        if (integer && token.front() == '-') {
            std::int64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return add(nlohmann::json(value));
        } else if (integer) {
            std::uint64_t value = 0;
            if (std::from_chars(first, last, value).ec == std::errc()) return add(nlohmann::json(value));
        }
        double value = 0;
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last || !std::isfinite(value)) return false;
        return add(nlohmann::json(value));
    }

    bool literal(char first)
    {
        return add(first == 't' ? nlohmann::json(true) : first == 'f' ? nlohmann::json(false) : nlohmann::json());
    }

    nlohmann::json root;

private:
    // Puts the value into the innermost container, or makes it the root; where it lies now.
    // Only the containers on the path are kept: an array grows only while none of its
    // elements is open.
    nlohmann::json* add(nlohmann::json value)
    {
        if (depth_ == 0) {
            root = std::move(value);
            return &root;
        }
        nlohmann::json& container = *path_[depth_ - 1];
        if (container.is_object())
            return &container.get_ref<nlohmann::json::object_t&>().emplace(std::string(name_), std::move(value)).first->second;
        auto& elements = container.get_ref<nlohmann::json::array_t&>();
        elements.push_back(std::move(value));
        return &elements.back();
    }

    std::array<nlohmann::json*, kMaxDepth> path_; // written before read
    int depth_ = 0;
    std::string_view name_;
};

// Reads a message in the scan's walk: the texts of "type", "serv" and "val_t", the texts
// that "props" and "tags" hold, a single "val" outside the tree, and the trees of the other
// members the message keeps. The other members are checked, and left.
class MessageBuilder {
public:
    explicit MessageBuilder(VeskMessage& message) : message_(message) {}

    bool beginContainer(bool object)
    {
        if (depth_ == 0) {
            message_.json = nlohmann::json::object();
        } else if (depth_ == 1) {
            textList_ = (member_ == Role::props && object) || (member_ == Role::tags && !object);
            if (textList_) held() = VeskMessage::Held::texts;
            building_ = kept_ && !textList_;
        }
        ++depth_;
        return !building_ || tree_.beginContainer(object);
    }

    void endContainer()
    {
        --depth_;
        if (!building_) return;
        tree_.endContainer();
        if (depth_ == 1) keepMember();
    }

    // role: the member's role in the root, other below it.
    void name(std::string_view text, Role role)
    {
        if (depth_ == 1) {
            member_ = role;
            memberName_ = text;
            kept_ = VeskMessage::keepsMember(text);
            textList_ = false;
            building_ = false;
            if (!kept_ && !textField()) leftOut_ = true;
        } else if (depth_ == 2 && textList_) {
            listName_ = text;
        }
        if (building_) tree_.name(text, role);
    }

    bool string(std::string_view text, bool escaped)
    {
        if (depth_ == 1) {
            if (std::string* field = textField()) *field = decodedText(text, escaped);
            return !kept_ || (tree_.string(text, escaped) && keepSingle());
        }
        if (depth_ == 2 && textList_) {
            if (member_ == Role::props) {
                message_.props.emplace(std::string(listName_), decodedText(text, escaped));
            } else {
                message_.tags.push_back(decodedText(text, escaped));
            }
            return true;
        }
        return !building_ || tree_.string(text, escaped);
    }

    bool number(std::string_view token, bool integer)
    {
        if (depth_ == 1) return !kept_ || (tree_.number(token, integer) && keepSingle());
        return !building_ || tree_.number(token, integer);
    }

    bool literal(char first)
    {
        if (depth_ == 1) return !kept_ || (tree_.literal(first) && keepSingle());
        return !building_ || tree_.literal(first);
    }

    // Whether the text holds a member that the message neither keeps nor has a field of.
    bool leftOut() const { return leftOut_; }

    // What was read outside json, for the message to take.
    nlohmann::json value;
    bool valueScanned = false;
    VeskMessage::Held props = VeskMessage::Held::json;
    VeskMessage::Held tags = VeskMessage::Held::json;

private:
    // The field that holds the text of the current member of the root, if any.
    std::string* textField()
    {
        switch (member_) {
        case Role::type: return &message_.type;
        case Role::serv: return &message_.serv;
        case Role::valType: return &message_.val_t;
        default: return nullptr;
        }
    }

    VeskMessage::Held& held() { return member_ == Role::props ? props : tags; }

    // A kept member of a single value: "val" and a null "props" or "tags" stay out of json.
    bool keepSingle()
    {
        if (memberName_ == "val") {
            value = std::move(tree_.root);
            valueScanned = true;
        } else if ((member_ == Role::props || member_ == Role::tags) && tree_.root.is_null()) {
            held() = VeskMessage::Held::null;
        } else {
            keepMember();
        }
        return true;
    }

    void keepMember() { message_.json.emplace(std::string(memberName_), std::move(tree_.root)); }

    VeskMessage& message_;
    // Builds the value of one kept member at a time.
    TreeBuilder tree_;
    int depth_ = 0;
    // The member of the root being read: its role and name, whether the message keeps it,
    // and whether its tree is being built.
    Role member_ = Role::other;
    std::string_view memberName_;
    bool kept_ = false;
    bool building_ = false;
    // Whether the open container is "props" as an object or "tags" as an array, and the
    // name of the entry of "props" being read.
    bool textList_ = false;
    std::string_view listName_;
    bool leftOut_ = false;
};

} // namespace


std::optional<std::string_view> scanMessageType(std::string_view text)
{
    NoTree none;
    return MessageScanner(text, none).run();
}

bool scanMessage(std::string_view text, VeskMessage& message)
{
    // The tree grows while the walk goes on, and a fault near the end of a long text would
    // find much of it built; the parser's check refuses such texts before building anything.
    if (text.size() > kMaxBuiltText) return false;
    MessageBuilder builder(message);
    if (!MessageScanner(text, builder).run()) return false;
    message.scannedValue_ = std::move(builder.value);
    message.valueScanned_ = builder.valueScanned;
    message.propsHeld_ = builder.props;
    message.tagsHeld_ = builder.tags;
    if (builder.leftOut()) message.receivedText_ = std::string(text);
    return true;
}
