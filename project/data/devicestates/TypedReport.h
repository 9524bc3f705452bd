#pragma once

// A report that one of the hub's own drivers makes about its device: the members of its event
// kept typed, so that the device states file it without reading the event's text back and the
// text is written once, straight from the reading.

#include "util/StringView.h"

#include <json/value.h>

#include <string>
#include <variant>

// An alarm's state as a report carries it: {"event": event, "status": "activ" or "deactiv"}.
struct AlarmReading {
    HL::TemporaryStringView event;
    bool active = false;
};

struct TypedReport {
    using Value = std::variant<bool, int, double, AlarmReading>;

    HL::TemporaryStringView type;      // "evt.<attribute>.report"
    HL::TemporaryStringView valueType; // "val_t"
    Value value;              // "val"
    HL::TemporaryStringView unit;      // "props": {"unit": unit}; {} for the empty view

    // The whole event of the service, as the compact writer writes its tree:
    // {"corid":"","ctime":ctime,"props":...,"serv":serviceName,"src":"tessarin","tags":[],
    //  "type":...,"uid":uid,"val":...,"val_t":...,"ver":"1"}.
    std::string eventText(HL::TemporaryStringView serviceName, HL::TemporaryStringView ctime,
                          HL::TemporaryStringView uid) const;

    // Whether a reader takes that text back: it refuses a number beyond the range of a double.
    bool readsBack() const;
    // The members as a reader of the text gives them.
    Json::Value valJson() const;
    Json::Value propsJson() const;
};
