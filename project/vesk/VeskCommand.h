#pragma once

#include "util/StringView.h"

#include <json/value.h>

#include <optional>
#include <string>

class VeskHandler;

// A command received on the bus, checked key by key and copied out of its payload.
struct VeskCommand {
    Json::Value val;   // null when absent
    Json::Value props; // null when absent; any JSON type
    Json::Value tags;  // null when absent; any JSON type
    std::string serv;  // never empty
    std::string type;  // never empty
    std::string uid;
    std::string resp_to; // a checked reply topic of at most 128 characters, or empty
    std::string val_t;   // never empty
    std::string src;
    bool hasVersion = false;

    // The command, or nothing after the line "dropping <payload> - <reason>".
    static std::optional<VeskCommand> parse(HL::TemporaryStringView payload);

    // The "corid" of an answer: the command's uid, "" without a command.
    static Json::Value replyCorid(const VeskCommand* command);
    // Publishes the answer on the command's resp_to; false when it was not queued.
    static bool reply(VeskHandler& handler, const VeskCommand& command, const Json::Value& message);
    // Whether an answer goes to resp_to rather than to the resource's own event topic.
    bool hasReplyTopic() const;

    // Logs under "VESK Tessarin" unless val_t is the required one.
    bool requireValType(HL::TemporaryStringView required) const;
};

// The refusal lines of one command handler, written at level error under its source.
// Each returns false, except the require operations when the requirement holds.
class VeskCommandCheck {
public:
    VeskCommandCheck(HL::TemporaryStringView source, const VeskCommand& command)
        : source_(source), command_(command)
    {
    }

    // Got <type> with val_t="<val_t>", but val_t="<required>" is required.
    bool requireValType(HL::TemporaryStringView required) const;
    // Got <type> with <field>="<actual>", but <field>="<required>" is required for this command
    bool requireField(HL::TemporaryStringView field, HL::TemporaryStringView actual,
                      HL::TemporaryStringView required) const;
    // Got command <type> with <field>="<value>"<suffix>
    bool failField(HL::TemporaryStringView field, HL::TemporaryStringView value, HL::TemporaryStringView suffix) const;
    // Got command <type><suffix>
    bool fail(HL::TemporaryStringView suffix) const;
    // Got command <type> with <field>="<value>", but val=<val as compact JSON>
    bool failValue(HL::TemporaryStringView field, HL::TemporaryStringView value) const;
    // Got <type> with val_t="<val_t>", but val=<val as compact JSON>
    bool rejectValue() const;

private:
    HL::TemporaryStringView source_;
    const VeskCommand& command_;
};
