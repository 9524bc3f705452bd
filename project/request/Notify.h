#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <json/value.h>

#include "request/Command.h"
#include "enums/Component.h"
#include "util/StringView.h"

// A change notification to every app client. Its envelope goes to the WebSocket clients;
// MessageTranceiver::broadcast also publishes its bus form, an "evt.ls7.notify".
class Notify {
public:
    // The envelope with "param" null; the creator fills the slots afterwards.
    static Notify build(Command cmd, Component component, const Json::Value& id);
    // Takes the param over: the caller's value is left null.
    Notify(Command cmd, Component component, const Json::Value& id, Json::Value& param);
    Notify(Command cmd, Component component, const Json::Value& id, Json::Value&& param);

    // "add" of a new object: id null, the object's JSON as param.
    static Notify added(Component component, Json::Value& param);
    static Notify edited(Component component, int64_t id, Json::Value& param);
    // "edit" when edited, else "set", with the house mode's name and the changed properties.
    static Notify editedWithChanges(bool edited, Component component, int64_t id, HL::TemporaryStringView mode,
                                    Json::Value& param, Json::Value& changes);
    static Notify timerFired(int64_t timerId, Json::Value& param);
    // The same as editedWithChanges with the changes and the param written already: the
    // notification of every changing device and room is written straight as text.
    // A notification whose id is a JSON string and whose param is written already.
    static Notify written(Command cmd, Component component, HL::TemporaryStringView id, std::string_view paramText);
    static Notify writtenWithChanges(bool edited, Component component, int64_t id, HL::TemporaryStringView mode,
                                     std::string_view changesText, std::string_view paramText);

    Json::Value& id();
    Json::Value& param();
    // {"cmd":…,"component":…,"id":…,"param":…}; a written notification reads its tree from
    // its text at the first call, for the few that look into it.
    Json::Value& data();
    const Json::Value& data() const;
    const Json::Value& envelope() const;

    // The compact text of data(): as it was written, else written from the tree at the
    // first call (a change through data() writes it again). The text and the tree are kept
    // in the object: one thread at a time uses a notification.
    const std::string& dataText() const;

    // The bus text, with a fresh "uid" and "ctime" at every call.
    std::string toVeskText() const;
    // The same texts around the text of data() written already: a notification that goes
    // both ways writes its data once.
    static std::string toVeskText(std::string_view dataText);
    static std::string envelopeText(std::string_view dataText);

private:
    Notify() = default;
    // A written notification's tree, read from its text.
    void readWrittenData() const;

    mutable Json::Value envelope_;
    mutable std::string dataText_;
};
