#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "data/device/AddDeviceRequest.h"
#include "request/Message.h"
#include "util/StringView.h"
#include "util/TimeoutClock.h"

class Device;
class Thing;

// The kinds of learn operation; the values are those the operation record has always had.
enum class Operation : int {
    None = 0,
    Cancel = 1,
    Add = 2,
    Learn = 3,
    Unlearn = 4,
    Delete = 5,
    ForceDelete = 6,
    count = 7, // not an operation: the number of them
};

// An exclusion or a forced deletion: the operations that a deletion of their device does not end.
inline bool isDeletion(Operation operation)
{
    return operation == Operation::Delete || operation == Operation::ForceDelete;
}

// The past-tense name of an operation that can run ("added", "force deleted", ...), as the
// busy and takeover errors write it; "" for None, Cancel and anything else.
HL::StringView operationName(Operation operation);

// The part of an operation that runs on an adapter service: where its commands go and what
// the adapter reported so far.
struct VeskProcess {
    using Props = std::map<std::string, std::string>;

    VeskProcess(std::string adapter, std::string topic);
    // The adapter part of an operation on an existing thing; an empty adapter and topic
    // when the thing is gone.
    explicit VeskProcess(std::shared_ptr<Thing> thing);

    // Stores a new progress text; false, changing nothing, when it is the one stored.
    bool setProgress(std::string text);

    std::string adapter;
    std::string topic;
    std::string progress;
    std::shared_ptr<Thing> thing;
    // Sent unchanged with every command of the operation.
    Props props;
};

// The record of one learn operation: its request, the device it concerns, its kind, its
// time-out and progress, the parameters of an add and its adapter part. An idle record has
// the operation None. Movable, not copyable; dropping it frees the request unanswered.
struct Process {
    static constexpr std::int64_t initialTimeoutMs = 120000;
    static constexpr std::int64_t adapterProgressTimeoutMs = 600000;
    static constexpr std::int64_t longestTimeoutMs = 900000;

    // Idle, with its clock started now.
    explicit Process(HL::TimeoutClock::TimeSource clock = &HL::TimeoutClock::now);
    Process(Process&&) = default;
    Process& operator=(Process&&) = default;

    void swap(Process& other);
    // Whether the record's device is that very object; two empty devices count as the same.
    bool concerns(const Device* device) const;
    // An add or a learn of this device through its own driver.
    bool isLocalLearnOf(const Device& device) const;
    // Gives the operation more time after progress, counted from its start: 120 s (600 s for
    // an adapter past its first step) from now, and never more than 15 minutes in all.
    void extendTimeout();
    bool isIdle() const { return operation == Operation::None; }

    std::unique_ptr<Message> request;
    std::weak_ptr<Device> device;
    Operation operation = Operation::None;
    HL::TimeoutClock timeout;
    std::int64_t step = 0;
    std::optional<AddDeviceRequest> addRequest;
    std::optional<VeskProcess> vesk;
};
