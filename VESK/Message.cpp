/*
 * Builds bus messages from typed values, reads them from JSON text and writes them back as text.
 * The typed constructors feed one constructor tagged Built, which puts the value under "val" in
 * json; fromJson fills a message by scanMessage or, failing that, from a parsed tree. A scanned
 * message may hold its value in scannedValue_ and further members only in receivedText_, so toText
 * calls restoreMembers before it reads json. The getters go through value(), which knows both
 * places of the value.
 */
#include "VESK/Message.h"

#include "VESK/JsonText.h"
#include "VESK/MessageScan.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

using Json = nlohmann::json;

const VeskMessage::Props VeskMessage::EMPTY_PROPS;
const VeskMessage::Tags VeskMessage::EMPTY_TAGS;
const std::string VeskMessage::DEFAULT_VERSION = "1";

namespace {

[[noreturn]] void typeMismatch(const char* wanted, const Json& value)
{
    throw Json::type_error::create(302, std::string("type must be ") + wanted + ", but is " + value.type_name(),
                                   nullptr);
}

[[noreturn]] void outOfInt32(const Json& value)
{
    throw Json::out_of_range::create(406, "number " + value.dump() + " does not fit a 32-bit integer", nullptr);
}

std::string toStringValue(const Json& value) { return value.get<std::string>(); }

bool toBoolValue(const Json& value) { return value.get<bool>(); }

// Takes integers as well as fractions, but refuses a boolean, which toInt32Value would read as 0
// or 1.
double toDoubleValue(const Json& value)
{
    if (!value.is_number())
        typeMismatch("number", value);
    return value.get<double>();
}

// Accepts every number and a boolean; a fraction is cut toward zero. A value outside the
// 32-bit range is refused rather than wrapped.
std::int32_t toInt32Value(const Json& value)
{
    constexpr auto lowest = std::numeric_limits<std::int32_t>::min();
    constexpr auto highest = std::numeric_limits<std::int32_t>::max();
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer: {
        const auto v = value.get<std::int64_t>();
        if (v < lowest || v > highest)
            outOfInt32(value);
        return static_cast<std::int32_t>(v);
    }
    // The parser keeps a number without a minus sign as unsigned, so ordinary positive integers
    // arrive here and only the upper limit needs a check.
    case Json::value_t::number_unsigned: {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(highest))
            outOfInt32(value);
        return static_cast<std::int32_t>(v);
    }
    case Json::value_t::number_float: {
        const double v = value.get<double>();
        // The limits lie one outside the range because the cast cuts the fraction: 2147483647.9
        // passes and becomes 2147483647, while 2147483648.0 is refused. The negated test also
        // refuses a NaN, for which both comparisons are false.
        if (!(v > double(lowest) - 1.0 && v < double(highest) + 1.0))
            outOfInt32(value);
        return static_cast<std::int32_t>(v);
    }
    default:
        typeMismatch("number", value);
    }
}

// A value that is no array gives an empty list without an error, but one element that convert
// refuses costs the whole list: [1, "a"] read as integers throws at "a". toMap follows the same
// rule.
template <typename T, typename Convert>
std::vector<T> toList(const Json& value, Convert convert)
{
    std::vector<T> list;
    if (!value.is_array())
        return list;
    list.reserve(value.size());
    for (const auto& element : value)
        list.push_back(convert(element));
    return list;
}

template <typename T, typename Convert>
std::map<std::string, T> toMap(const Json& value, Convert convert)
{
    std::map<std::string, T> map;
    if (!value.is_object())
        return map;
    for (const auto& [key, element] : value.items())
        map.emplace(key, convert(element));
    return map;
}

template <typename Container>
Json toJsonArray(const Container& list)
{
    Json array = Json::array();
    for (const auto& element : list)
        array.push_back(element);
    return array;
}

template <typename Map, typename Convert>
Json toJsonObject(const Map& map, Convert convert)
{
    Json object = Json::object();
    for (const auto& [key, element] : map)
        object.emplace(key, convert(element));
    return object;
}

Json widen(float value) { return double(value); }
Json same(const auto& value) { return value; }

// The bytes a JSON text must escape: the quote, the backslash and the control bytes.
constexpr bool needsEscape(unsigned char byte)
{
    // The unsigned type matters: as a signed char, a UTF-8 byte from 0x80 up would be negative,
    // count as below 0x20 and be escaped.
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// The bytes between two escapes go on in one piece: a command names its service, type and
// topic parts in plain text, and a byte at a time was a third of writing one.
void writeString(std::string_view text, std::string& out)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    const char* run = text.data();
    const char* const end = run + text.size();
    for (const char* at = run; at != end; ++at) {
        const auto byte = static_cast<unsigned char>(*at);
        if (!needsEscape(byte))
            continue;
        // Writes the plain bytes since the last escape, then starts the next run behind this byte.
        // For a"b that is a, the escaped quote, and b from the append after the loop.
        out.append(run, at);
        run = at + 1;
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    out.append(run, end);
    out += '"';
}

// Rounds to 15 significant digits, so the sum of 0.1 and 0.2 goes out as 0.3 and not as
// 0.30000000000000004.
void writeDouble(double value, std::string& out)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.15g", value);
    out.append(text, static_cast<std::size_t>(length));
    // Keeps the number a fraction for the next reader: 5 becomes 5.0, which parses as a float,
    // while 1e+15 already shows it.
    if (!std::strpbrk(text, ".eE"))
        out += ".0";
}

// The one layout of a JSON array and object of a bus text: compact, in the container's order.
template <typename Elements, typename WriteElement>
void writeArray(const Elements& elements, std::string& out, WriteElement writeElement)
{
    out += '[';
    bool first = true;
    for (const auto& element : elements) {
        if (!first)
            out += ',';
        first = false;
        writeElement(element, out);
    }
    out += ']';
}

template <typename Members, typename WriteValue>
void writeObject(const Members& members, std::string& out, WriteValue writeValue)
{
    out += '{';
    bool first = true;
    for (const auto& [key, value] : members) {
        if (!first)
            out += ',';
        first = false;
        writeString(key, out);
        out += ':';
        writeValue(value, out);
    }
    out += '}';
}

} // namespace

VeskMessage::VeskMessage() = default;

// The other constructors with arguments end here. valType is stored as given, so the caller must
// name the type that fits the value. ctime is the moment of building.
VeskMessage::VeskMessage(Built, std::string_view type, std::string_view serv, std::string_view valType,
                         Json value, const Props& props, const Tags& tags, const std::string& ver)
    : json(Json::object({{"val", std::move(value)}})), type(type), val_t(valType), serv(serv), props(props),
      tags(tags), ver(ver), ctime(std::time(nullptr))
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv)
    : VeskMessage(Built{}, type, serv, "null", nullptr, EMPTY_PROPS, EMPTY_TAGS, DEFAULT_VERSION)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, std::nullptr_t, const Props& props,
                         const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "null", nullptr, props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::string& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "string", value, props, tags, ver)
{
}

// Needed beside the string overloads: a string literal would otherwise become a bool, since that
// built-in pointer conversion ranks above one to a class. value must be zero-terminated and not
// null.
VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const char* value, const Props& props,
                         const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "string", std::string(value), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, std::string_view value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "string", std::string(value), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, std::int32_t value, const Props& props,
                         const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "int", std::int64_t{value}, props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, float value, const Props& props,
                         const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "float", double(value), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, bool value, const Props& props,
                         const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "bool", value, props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::vector<std::string>& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "str_array", toJsonArray(value), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::vector<std::int32_t>& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "int_array", toJsonArray(value), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::vector<float>& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "float_array", toJsonArray(std::vector<double>(value.begin(), value.end())),
                  props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::vector<bool>& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "bool_array", toJsonArray(value), props, tags, ver)
{
}

// The type name is "object" whatever the kind of value, so an array or a number passed as Json is
// announced as an object as well.
VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const Json& value, const Props& props,
                         const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "object", value, props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv,
                         const std::map<std::string, std::int32_t>& value, const Props& props, const Tags& tags,
                         const std::string& ver)
    : VeskMessage(Built{}, type, serv, "int_map", toJsonObject(value, same<std::int32_t>), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::map<std::string, float>& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "float_map", toJsonObject(value, widen), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv,
                         const std::map<std::string, std::string>& value, const Props& props, const Tags& tags,
                         const std::string& ver)
    : VeskMessage(Built{}, type, serv, "str_map", toJsonObject(value, same<std::string>), props, tags, ver)
{
}

VeskMessage::VeskMessage(std::string_view type, std::string_view serv, const std::map<std::string, bool>& value,
                         const Props& props, const Tags& tags, const std::string& ver)
    : VeskMessage(Built{}, type, serv, "bool_map", toJsonObject(value, same<bool>), props, tags, ver)
{
}

VeskMessage VeskMessage::parse(std::string_view text)
{
    VeskMessage message;
    message.fromJson(text);
    return message;
}

VeskMessage VeskMessage::parse(const std::string& text)
{
    const std::string copy = text;
    return parse(std::string_view(copy));
}

VeskMessage VeskMessage::parse(const char* text) { return parse(std::string_view(text)); }

// Returns true or throws; a refused text is not reported as false. When the scan declines, the
// whole message is replaced, so its earlier members do not mix with those of the tree.
bool VeskMessage::fromJson(std::string_view text)
{
    // Nearly every message is one the scan vouches for and reads in one walk; the parser
    // reads the rest, and gives the reason of a refusal.
    if (!scanMessage(text, *this))
        *this = fromTree(parseCheckedJson(text));
    return true;
}

// type, serv and val_t must be present, or at() throws, as it does for a tree that is no object;
// one that is not a string leaves the member as a new message has it. ver and ctime stay in the
// tree only, and toText writes the message's own instead.
VeskMessage VeskMessage::fromTree(Json tree)
{
    VeskMessage message;
    const auto copyText = [&tree](const char* key, std::string& member) {
        const auto& value = tree.at(key);
        if (value.is_string())
            member = value.get_ref<const std::string&>();
    };
    copyText("type", message.type);
    copyText("serv", message.serv);
    copyText("val_t", message.val_t);
    // Absent or null tags, or any other kind, leave the list empty, whereas a tag in the array
    // that is no string refuses the message by throwing.
    if (const auto found = tree.find("tags"); found != tree.end() && found->is_array()) {
        for (const auto& tag : *found)
            message.tags.push_back(toStringValue(tag));
    }
    if (const auto found = tree.find("props"); found != tree.end() && found->is_object()) {
        for (const auto& [key, value] : found->items())
            message.props.emplace(key, toStringValue(value));
    }
    // Comes last because the lines above still read from tree. The tree keeps its props and tags
    // too, but toText writes the members, so changes to those count.
    message.json = std::move(tree);
    return message;
}

bool VeskMessage::keepsMember(std::string_view name)
{
    return name == "val" || name == "props" || name == "tags" || name == "storage";
}

// Gives a copy and leaves the message as it is. emplace adds a member only where the tree has none
// of that name, so members in json come first.
nlohmann::json VeskMessage::keptTree() const
{
    Json tree = json.is_null() ? Json::object() : json;
    if (valueScanned_)
        tree.emplace("val", scannedValue_);
    // Keeps a null apart from texts: Held::null gives a null member, Held::texts the current
    // texts, even when there are none, and any other state gives no member.
    const auto putTexts = [&tree](const char* name, Held held, const auto& texts) {
        if (held == Held::null)
            tree.emplace(name, nullptr);
        else if (held == Held::texts)
            tree.emplace(name, texts);
    };
    putTexts("props", propsHeld_, props);
    putTexts("tags", tagsHeld_, tags);
    return tree;
}

// Moves what a scan left outside json into it, so that toText can walk a single object. A second
// call finds the flag cleared and the text empty and does nothing.
void VeskMessage::restoreMembers()
{
    // The message writes its own props and tags; only the value goes back into json.
    if (valueScanned_) {
        json.emplace("val", std::move(scannedValue_));
        valueScanned_ = false;
    }
    if (receivedText_.empty())
        return;
    // The text parsed once already; the members json holds may have been replaced since.
    Json whole = parseCheckedJson(receivedText_);
    auto& members = json.get_ref<Json::object_t&>();
    // Members already in json win, as emplace does not overwrite: after setValue(7) the new "val"
    // stays and the one parsed from the text is dropped.
    for (auto& [name, member] : whole.get_ref<Json::object_t&>())
        members.emplace(name, std::move(member));
    receivedText_.clear();
}

namespace {

// The members a message writes of its own, over any of the same name in its JSON object.
enum class OwnMember : std::uint8_t { ctime, props, serv, src, tags, type, val_t, ver, count };

// A new member goes into the enum and this list at the same place, as toText uses one index for
// both. A forgotten name would leave an empty text at the end and break the order asserted below.
constexpr std::array<std::string_view, static_cast<std::size_t>(OwnMember::count)> ownMemberNames{
    "ctime", "props", "serv", "src", "tags", "type", "val_t", "ver"};
// The text's members come in ascending byte order, the order the JSON object keeps its own in.
static_assert(std::is_sorted(ownMemberNames.begin(), ownMemberNames.end()));

void writeOwnMember(const VeskMessage& message, OwnMember member, std::string_view src, std::string& out)
{
    switch (member) {
    case OwnMember::ctime: writeString(VeskMessage::formatTime(message.ctime), out); break;
    case OwnMember::props: writeObject(message.props, out, writeString); break;
    case OwnMember::serv: writeString(message.serv, out); break;
    case OwnMember::src: writeString(src, out); break;
    case OwnMember::tags: writeArray(message.tags, out, writeString); break;
    case OwnMember::type: writeString(message.type, out); break;
    case OwnMember::val_t: writeString(message.val_t, out); break;
    case OwnMember::ver: writeString(message.ver, out); break;
    case OwnMember::count: break;
    }
}

} // namespace

// Not const, as it first restores json. With json holding a, ctime and val, the merge writes a,
// drops json's ctime for the message's own, goes on through its own members up to type, then
// writes val, which sorts before val_t, and ends with val_t and ver.
std::string VeskMessage::toText(std::string_view src)
{
    restoreMembers();
    if (json.is_null())
        json = Json::object(); // a message built empty writes only its own members
    // One merge of the object's members with the message's own, both in byte order; no member
    // is put into the tree first, as a command is written once and dropped.
    const auto& members = json.get_ref<const Json::object_t&>();
    auto next = members.begin();
    std::string text;
    text.reserve(256);
    text += '{';
    const auto writeName = [&text](std::string_view name) {
        if (text.size() > 1)
            text += ',';
        writeString(name, text);
        text += ':';
    };
    const auto writeMembersBefore = [&](std::string_view name) {
        for (; next != members.end() && std::string_view(next->first) < name; ++next) {
            writeName(next->first);
            writeJson(next->second, text);
        }
    };
    for (std::size_t i = 0; i < ownMemberNames.size(); ++i) {
        const auto own = static_cast<OwnMember>(i);
        // Skipping the step leaves next in place, so a src in json is written as an ordinary
        // member before tags.
        if (own == OwnMember::src && src.empty())
            continue;
        writeMembersBefore(ownMemberNames[i]);
        // next now stands at this name or behind it; stepping over an equal one keeps the name
        // from appearing twice.
        if (next != members.end() && next->first == ownMemberNames[i])
            ++next;
        writeName(ownMemberNames[i]);
        writeOwnMember(*this, own, src, text);
    }
    for (; next != members.end(); ++next) {
        writeName(next->first);
        writeJson(next->second, text);
    }
    text += '}';
    return text;
}

// The reference points into the message and goes stale when the value is set or restored into
// json. at() throws when json has no "val".
const Json& VeskMessage::value() const { return valueScanned_ ? scannedValue_ : json.at("val"); }

// The getters go by the kind of the stored value and do not look at val_t: a number 5 under val_t
// "string" makes getString throw and getInt give 5.
std::string VeskMessage::getString() const { return toStringValue(value()); }
std::int32_t VeskMessage::getInt() const { return toInt32Value(value()); }
double VeskMessage::getFloat() const { return toDoubleValue(value()); }
bool VeskMessage::getBool() const { return toBoolValue(value()); }
nlohmann::json VeskMessage::getObject() const { return value(); }

std::vector<std::string> VeskMessage::getStrArray() const { return toList<std::string>(value(), toStringValue); }
std::vector<std::int32_t> VeskMessage::getIntArray() const { return toList<std::int32_t>(value(), toInt32Value); }
std::vector<double> VeskMessage::getFloatArray() const { return toList<double>(value(), toDoubleValue); }
std::vector<bool> VeskMessage::getBoolArray() const { return toList<bool>(value(), toBoolValue); }

std::map<std::string, std::int32_t> VeskMessage::getIntMap() const
{
    return toMap<std::int32_t>(value(), toInt32Value);
}
std::map<std::string, double> VeskMessage::getFloatMap() const { return toMap<double>(value(), toDoubleValue); }
std::map<std::string, std::string> VeskMessage::getStrMap() const
{
    return toMap<std::string>(value(), toStringValue);
}
std::map<std::string, bool> VeskMessage::getBoolMap() const { return toMap<bool>(value(), toBoolValue); }

// val_t stays as it was, so a caller who sets a value of another kind has to change it too.
void VeskMessage::setValue(const nlohmann::json& value)
{
    // Copies before scannedValue_ is cleared, so value may refer to that member. On a null json
    // the index first makes an object.
    json["val"] = value;
    valueScanned_ = false;
    scannedValue_ = nullptr;
}

void VeskMessage::setCtimeNow() { ctime = std::time(nullptr); }

void VeskMessage::writeJson(const nlohmann::json& value, std::string& out)
{
    switch (value.type()) {
    case Json::value_t::object:
        writeObject(value.items(), out, writeJson);
        break;
    case Json::value_t::array:
        writeArray(value, out, writeJson);
        break;
    case Json::value_t::string:
        writeString(value.get_ref<const std::string&>(), out);
        break;
    case Json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        break;
    case Json::value_t::number_integer:
        out += std::to_string(value.get<std::int64_t>());
        break;
    // Signed and unsigned have separate cases because 18446744073709551615 fits only the unsigned
    // type and would come out of the signed one as -1.
    case Json::value_t::number_unsigned:
        out += std::to_string(value.get<std::uint64_t>());
        break;
    case Json::value_t::number_float:
        writeDouble(value.get<double>(), out);
        break;
    default: // null, and the binary and discarded kinds that no bus text can carry
        out += "null";
        break;
    }
}

// Tries local time, then UTC, then the bare count of seconds, so a time of zero or more gives some
// text; a negative one gives an empty text.
std::string VeskMessage::formatTime(std::time_t time)
{
    if (time < 0)
        return {};
    char text[64];
    std::tm parts {};
    // The _r forms write into parts and not into a buffer shared by all threads; they return null
    // when the year does not fit.
    if (localtime_r(&time, &parts)) {
        if (const auto length = std::strftime(text, sizeof text, LOCAL_TIME_FORMAT, &parts))
            return std::string(text, length);
    }
    if (gmtime_r(&time, &parts)) {
        if (const auto length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+0000", &parts))
            return std::string(text, length);
    }
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(time));
    return text;
}
