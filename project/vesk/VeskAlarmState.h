#pragma once

#include "util/StringView.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class StoredProperties;
class VeskMessage;
class VeskService;

// Who silenced an alarm, from the "silenced_by" of a "silenced" event.
enum class SilencedBy : uint8_t { none = 0, sensor = 1, button = 2, command = 3, other = 4 };

// One alarm report of an alarm service, as read from an "evt.alarm.report".
struct VeskAlarmEvent {
    std::string service;
    std::string event;
    SilencedBy silencedBy = SilencedBy::none;
    bool active = false;
    bool test = false;
    bool valid = false;

    bool isActive() const { return active; }

    // Invalid for another message type or a value without "event" and "status"; never logs.
    static VeskAlarmEvent read(const VeskMessage& message);
};

// An alarm event as the event hub's alarm channel carries it; lives for one publication.
class VeskAlarmEventView {
public:
    explicit VeskAlarmEventView(const VeskAlarmEvent& event)
        : service(event.service), event(event.event), silencedBy(event.silencedBy), active(event.active),
          test(event.test), valid(event.valid)
    {
    }

    HL::TemporaryStringView service;
    HL::TemporaryStringView event;
    SilencedBy silencedBy;
    bool active;
    bool test;
    bool valid;
};

// The alarm events the alarm services of a device support and the ones active now, per
// alarm key (the service name without "alarm_"). Without alarm services it holds nothing.
class VeskAlarmState {
public:
    VeskAlarmState();
    ~VeskAlarmState();
    VeskAlarmState(const VeskAlarmState&) = delete;
    VeskAlarmState& operator=(const VeskAlarmState&) = delete;

    // The supported events from each alarm service's "sup_events"; no alarm service
    // drops the supported and the active events.
    void setSupportedEvents(HL::TemporaryView<VeskService> services);
    // Copies the supported and the active events; leaves both alone without alarm services.
    void toJson(Json::Value& supported, Json::Value& active) const;
    // Writes the active events as compact JSON, or removes the property when none is active.
    void store(StoredProperties& properties, HL::TemporaryStringView name) const;
    // Reads the active events back; a value that is not an object of text arrays is ignored.
    void load(StoredProperties& properties, HL::TemporaryStringView name);
    // True when some event was active.
    bool clear();
    // Adds or removes one event under its key; true when the state changed.
    bool update(HL::TemporaryStringView key, HL::TemporaryStringView event, bool active);
    void reset();

    // The key of an alarm service name: the name without its first six characters.
    static HL::TemporaryStringView keyOf(HL::TemporaryStringView serviceName);

private:
    struct Impl;
    Impl& impl();

    std::unique_ptr<Impl> impl_;
};
