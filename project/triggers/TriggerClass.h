#pragma once

#include <cstdint>
#include <unordered_set>

#include "callback/CallbackHandler.h"
#include "callback/CallbackPromise.h"
#include "util/EnumSet.h"
#include "util/Function.h"

// What the subscribers of a trigger class are told, with a device id (0 for reloaded).
enum class ChangedEvent : int32_t {
    added = 0,    // the device has just joined the class
    removed = 1,  // the device has just left the class
    reloaded = 2, // every class was rebuilt from the home model
};

// One kind of device the fire alarm acts on: the ids of its current members and the
// subscribers told of every change. Only the TriggerClassHandler changes it.
class TriggerClass {
public:
    enum class Type : uint8_t {
        none = 0,
        sirens = 1,
        lights = 2,
        appliances = 3,
        locks = 4,
        heaters = 5,
        gasValves = 6,
        waterValves = 7,
        fireSensors = 8,
    };
    using Types = HL::EnumSet<Type>;
    using Handler = HL::Function<void(ChangedEvent, int64_t)>;

    explicit TriggerClass(Type type) : type_(type) {}
    TriggerClass(const TriggerClass&) = delete;
    TriggerClass& operator=(const TriggerClass&) = delete;

    Type type() const { return type_; }
    const std::unordered_set<int64_t>& devices() const { return devices_; }
    bool contains(int64_t deviceId) const { return devices_.contains(deviceId); }
    // The handler is called for every later event until the promise ends.
    [[nodiscard]] CallbackPromise subscribe(Handler handler) { return handlers_.add(handler); }

private:
    friend class TriggerClassHandler;

    std::unordered_set<int64_t> devices_;
    CallbackHandler<void(ChangedEvent, int64_t)> handlers_;
    Type type_;
};
