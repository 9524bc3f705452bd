#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// One message of the bus protocol: a JSON object naming a message type, a service,
// the type of its value ("val_t") and the value itself, with free properties and tags.
//
// Messages are built with one constructor per value type, written with toText and read
// back with parse and the typed getters. This class is the one place of the daemon that
// reports failures by throwing: parse and the getters throw exceptions derived from
// std::exception whose text explains the fault; callers catch, log and drop the message.
class VeskMessage {
public:
    using Props = std::map<std::string, std::string>;
    using Tags = std::vector<std::string>;

    static const Props EMPTY_PROPS;
    static const Tags EMPTY_TAGS;
    static const std::string DEFAULT_VERSION; // "1"
    // The strftime pattern of a "ctime" in local time.
    static constexpr const char* LOCAL_TIME_FORMAT = "%Y-%m-%dT%H:%M:%S%z";

    // An empty message: JSON null, empty texts, no creation time.
    VeskMessage();

    // "null" has no value; the form with nullptr takes props, tags and version.
    VeskMessage(std::string_view type, std::string_view serv);
    VeskMessage(std::string_view type, std::string_view serv, std::nullptr_t, const Props& props = EMPTY_PROPS,
                const Tags& tags = EMPTY_TAGS, const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::string& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    // Without these a string literal would pick the "bool" constructor and a view the
    // "object" one.
    VeskMessage(std::string_view type, std::string_view serv, const char* value, const Props& props = EMPTY_PROPS,
                const Tags& tags = EMPTY_TAGS, const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, std::string_view value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, std::int32_t value, const Props& props = EMPTY_PROPS,
                const Tags& tags = EMPTY_TAGS, const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, float value, const Props& props = EMPTY_PROPS,
                const Tags& tags = EMPTY_TAGS, const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, bool value, const Props& props = EMPTY_PROPS,
                const Tags& tags = EMPTY_TAGS, const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::vector<std::string>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::vector<std::int32_t>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::vector<float>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::vector<bool>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    // "object": any JSON value, stored as given.
    VeskMessage(std::string_view type, std::string_view serv, const nlohmann::json& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::map<std::string, std::int32_t>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::map<std::string, float>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::map<std::string, std::string>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);
    VeskMessage(std::string_view type, std::string_view serv, const std::map<std::string, bool>& value,
                const Props& props = EMPTY_PROPS, const Tags& tags = EMPTY_TAGS,
                const std::string& ver = DEFAULT_VERSION);

    // Reads received text strictly (parseCheckedJson); throws on text that is not one JSON
    // object with "type", "serv" and "val_t", or whose tags or props hold something other
    // than texts.
    static VeskMessage parse(std::string_view text);
    static VeskMessage parse(const std::string& text);
    static VeskMessage parse(const char* text);
    // The parsing step on an empty message; returns true whenever it returns.
    bool fromJson(std::string_view text);
    // The message of a tree that parseCheckedJson read: what parse gives for the text.
    static VeskMessage fromTree(nlohmann::json tree);
    // Whether a received message always holds the member, in json or read typed (see
    // Held): "val" and the members that readers of a report file with it ("props", "tags",
    // "storage").
    static bool keepsMember(std::string_view name);

    // Where a received message holds its "props" or "tags". json: in json, like every member
    // of a built message or of one the parser read; json then lacks a member the message
    // lacks. null: the text's member is null. texts: an object (props) or array (tags) of
    // texts, which props or tags hold alone.
    enum class Held : std::uint8_t { json, null, texts };
    Held propsHeld() const { return propsHeld_; }
    Held tagsHeld() const { return tagsHeld_; }
    // "val" when the scan read it as a single value (a text, number, boolean or null)
    // outside json; null when json holds it, or the message has none.
    const nlohmann::json* scannedValue() const { return valueScanned_ ? &scannedValue_ : nullptr; }
    // The tree of the members the parser's tree gives a received message (see keepsMember):
    // json with the members read outside it put in.
    nlohmann::json keptTree() const;

    // Writes the message compactly, keys in ascending byte order: the JSON object's members
    // (all that a received message came with) and the message's own ("type", "val_t",
    // "serv", "tags", "props", "ver", "ctime" and, when src is not empty, "src"), which take
    // the place of the object's members of the same names.
    std::string toText(std::string_view src);

    std::string getString() const;
    std::int32_t getInt() const;
    double getFloat() const;
    bool getBool() const;
    std::vector<std::string> getStrArray() const;
    std::vector<std::int32_t> getIntArray() const;
    std::vector<double> getFloatArray() const;
    std::vector<bool> getBoolArray() const;
    nlohmann::json getObject() const;
    std::map<std::string, std::int32_t> getIntMap() const;
    std::map<std::string, double> getFloatMap() const;
    std::map<std::string, std::string> getStrMap() const;
    std::map<std::string, bool> getBoolMap() const;

    // Replaces "val"; val_t stays as it was.
    void setValue(const nlohmann::json& value);
    void setCtimeNow();

    // Writes a JSON value the way toText does: compact, members in key order, doubles
    // with 15 significant digits, bytes of strings as they are.
    static void writeJson(const nlohmann::json& value, std::string& out);
    // The "ctime" text of a time: local time with its offset, UTC, or the bare seconds.
    static std::string formatTime(std::time_t time);

    // An object: "val" of a built message. Of a received message, the members it kept
    // (keepsMember) but those read outside it (scannedValue, Held), and possibly more: a
    // report is read without building the tree of the members no reader of reports takes,
    // and toText reads them back from the text.
    nlohmann::json json;
    std::string type;
    std::string val_t;
    std::string serv;
    Props props;
    Tags tags;
    std::string ver;
    std::time_t ctime = -1;

private:
    friend bool scanMessage(std::string_view text, VeskMessage& message);

    struct Built {};
    VeskMessage(Built, std::string_view type, std::string_view serv, std::string_view valType,
                nlohmann::json value, const Props& props, const Tags& tags, const std::string& ver);
    const nlohmann::json& value() const;
    // Puts the members that json left out back in: the value read outside it, and the rest
    // from the received text.
    void restoreMembers();

    // The received text while json lacks some of its members; empty otherwise.
    std::string receivedText_;
    // Most reports carry a single value and texts in props and tags: the scan reads them
    // without putting them into json, which saves a tree node each.
    nlohmann::json scannedValue_;
    bool valueScanned_ = false;
    Held propsHeld_ = Held::json;
    Held tagsHeld_ = Held::json;
};
