#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "enums/RoomType.h"

class DataStorage;
class Device;
class ServiceDeviceGroup;

// Drives the fire alarm's sirens: starts the sirens of its "sirens" group, all of them or
// those of one area, stops them, remembers the sensor devices that raised the alarm (they
// are told to silence on a stop and are never started as sirens), and keeps the set of
// sirens whose command went out and whose report has not come back yet. Emptying that set
// by a removal makes the handler idle. It never changes the alarm state. Main thread only.
class SirenHandler {
public:
    enum class State : int32_t {
        idle = 0,     // nothing is awaited
        sounding = 1, // sirens were started; a report of on confirms one
        stopped = 2,  // sirens were stopped; a report of off confirms one
    };

    explicit SirenHandler(DataStorage& dataStorage);
    // Sends nothing.
    ~SirenHandler();
    SirenHandler(const SirenHandler&) = delete;
    SirenHandler& operator=(const SirenHandler&) = delete;

    void triggerAll(const ServiceDeviceGroup& sirens);
    // Only the sirens whose room is in the area; the room type goes with the command.
    void triggerArea(const ServiceDeviceGroup& sirens, HL::RoomType roomType, int64_t areaId);
    void stop();
    void stopArea(int64_t areaId);
    // Idle with nothing pending; started sirens and sensors stay recorded, nothing is sent.
    void reset();
    // Idle, and every started siren and triggered sensor forgotten, with nothing sent: the
    // home model was loaded anew and none of the devices recorded exists any more.
    void forget();

    void sensorTriggered(const Device& device);
    void sensorSilenced(const Device& device);
    void deviceDeleted(int64_t deviceId);
    void onSirenState(const Device& device, bool on);

    bool allConfirmed() const;
    std::size_t sirensLeft() const;
    State state() const;
    bool isPending(int64_t deviceId) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Asks the alarm system behind the device's adapter to silence; false when nothing was sent
// (the device is gone, its driver is missing or not learned, or is not an adapter's).
bool silenceAlarmSystem(const std::weak_ptr<const Device>& device);
