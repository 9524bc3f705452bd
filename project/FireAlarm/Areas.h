#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <json/value.h>

#include "FireAlarm/AlarmKind.h"
#include "FireAlarm/AreaState.h"
#include "enums/RoomType.h"
#include "util/Function.h"

class Area;
class CallbackService;
class Device;
class Room;
class ServiceDelay;
class ServiceDeviceGroup;
class ServiceValue;
class VeskHandler;

namespace FireAlarm {

class EscalationRule;

// Where a sensor device stood when it triggered.
struct SensorDevice {
    int64_t deviceId = 0;
    int64_t roomId = -1;        // -1: in no room
    int64_t areaId = -1;        // -1: in no room, or its room is in no area
    HL::RoomType roomType;      // empty without a room
    int32_t areaType = 3;       // common 0, residential 1, sdu 2; 3 without an area
    std::string transNr;        // sent as "trans_nr" in the reports; may be empty
};

// A sensor counted in an area; an area's sensors are ordered by time, then by device id,
// so its first one triggered first.
struct AreaSensor {
    int64_t time = 0;
    int64_t deviceId = 0;
    friend auto operator<=>(const AreaSensor&, const AreaSensor&) = default;
};

// The fire alarm's bookkeeping of its areas: the sensors whose fire, heat or gas alarm is
// active and the area each is counted in, every area's state with its delay and delay
// timer, and the number of areas per state. Every operation that changes area states
// delivers its changes as one batch when it returns: the state callback once per change, in
// order, then the changed callback, inside one notification of the service. Sensor arrival
// times and delay deadlines are on the callback service's clock. Main thread only.
class Areas {
public:
    using StateCallback = HL::Function<void(int64_t areaId, HL::RoomType roomType, AreaState state)>;
    using ChangedCallback = HL::Function<void()>;

    // Follows both delays: a change of either re-arms every running delay.
    Areas(ServiceValue& service, const EscalationRule& escalation, ServiceDelay& delay, ServiceDelay& commonAreaDelay,
          CallbackService& callbackService, VeskHandler& veskHandler);
    // Detaches from both delays and cancels every timer; delivers nothing.
    ~Areas();
    Areas(const Areas&) = delete;
    Areas& operator=(const Areas&) = delete;

    void setChangedCallback(ChangedCallback callback);
    void setStateCallback(StateCallback callback);

    // confirmed if any area is, else elapsed, else triggered, else dismissed, else ready.
    AreaState aggregateState() const;
    // ready for an area without an entry.
    AreaState areaState(const Area& area) const;
    // The sensor that triggered first in the area, if any.
    std::optional<AreaSensor> firstSensor(int64_t areaId) const;
    // {"<area id>": {"state", "delayLeft"}} for the residential and common areas that are not
    // ready; "delayLeft" is null without a deadline, else the seconds left, 0 once passed.
    void toJson(Json::Value& out) const;
    // Appends the text of that JSON, as the tree writer writes it, from a text kept until an
    // area's listing changes: only the seconds left are written anew.
    void appendJsonText(std::string& out) const;

    // Alarm reports of the device's fire, heat and gas services.
    void onSensorAlarm(const Device& device, AlarmKind kind, bool active);
    void endSensorAlarms(const Device& device, AlarmKinds kinds);
    // A button silence or a test report: active resets the area the device stands in now.
    void resetDeviceArea(const Device& device, bool active);

    // Changes of the home model.
    void onDeviceEdited(const Device& device);
    void onRoomEdited(const Room& room);
    void onDeviceDeleted(int64_t deviceId);
    void onRoomDeleted(int64_t roomId);
    void onAreaDeleted(int64_t areaId);
    // Drops, without reports, the sensors of the devices with a value in the group.
    void removeBlacklisted(const ServiceDeviceGroup& blacklist);

    // Reports every sensor "canceled_by_user" and forgets every area and sensor, delivering
    // no state change.
    void reset();
    // The client's requests; true when the area's state changed.
    bool dismissArea(const Area& area);
    bool confirmArea(const Area& area);

    // Where the device stands now: its room, the room's area, and the transmission number
    // of that area, else the device's own.
    static SensorDevice makeSensorDevice(const Device& device);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace FireAlarm
