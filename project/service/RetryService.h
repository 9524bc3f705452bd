#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "driver/CommandLink.h"
#include "driver/CommandResult.h"
#include "property/Property.h"
#include "service/RetryValue.h"
#include "util/StringView.h"

class CallbackService;
class DataStorage;
class Device;
class VeskHandler;

// Sees to it that switching, dimming and setpoint commands take effect. Once a driver has
// accepted such a command, the device model tells this service which value it now expects;
// until the device reports that value, the command is re-sent on a growing random back-off
// (one due step per main-loop pass). A device that stays silent is marked not responding
// after the fifth re-send, and given up after the eighth unless the hub drives its radio
// itself. Devices behind adapters that cannot take re-sends are only watched for 60 s. A
// command written without its link's answer is re-sent on the back-off like any other, or as
// soon as the link answers a frame written after it, whichever comes first; the steps keep their
// own times, and two writes of a command come at least the shortest back-off step apart, so that
// it is written at most once a back-off step and flagged on the back-off's schedule, however the
// answers come. A command that the link cannot take now (a radio module counted silent whose
// line took nothing, a line closed, a base ID unknown) is held, without counting as a re-send,
// and goes out once the link is back and answers a later frame; its writes and steps so far
// stay. Those that wait for an answer go out in the order they began to wait, one a pass. A
// device whose command is held for 52.5 s, the longest random parts of an unconfirmed
// switching's five back-offs (49.5 s) and the 3 s from its fifth re-send to the check that
// flags it, is flagged not responding too. Another party's contradicting command on the bus
// ends the expectation. Only a command that waits for its link is stored, with its device, from
// when it begins to wait until its entry ends (a store the file refuses waits with the deferred
// writes): after a restart it is held again, on a new clock. It is the running hub's: a restore
// or factory reset brings none. Every other entry is forgotten with a restart. Main thread only.
class RetryService {
public:
    // Time and random delays come from the deferred-call service (its clock and its engine).
    // `link` is the link every held command waits for: its answer count is read once a pass.
    RetryService(CallbackService& callbacks, DataStorage& storage, VeskHandler& veskHandler, const CommandLink& link);
    ~RetryService();
    RetryService(const RetryService&) = delete;
    RetryService& operator=(const RetryService&) = delete;

    // After the device's driver accepted a command for the value, or failed it for the link
    // alone (`result.awaitsLink()`): then it goes out again once the link answers a later frame.
    void expect(Device& device, RetryValue value, CommandResult result);
    // The retry step of one main-loop pass: at most one due re-send, check or problem
    // detection; one comparison with the clock when nothing is due, and one look at the link's
    // answer count, however many commands wait for it.
    void processDue();
    // Whether a switching to `on` waits for its report, whatever its state.
    bool isSwitchingPending(const Device& device, bool on) const;
    // Brings a pending switching to `on` forward; true when the device is taken care of here.
    bool expedite(const Device& device, bool on);
    // Drops the device's entry and its scheduled step, if any.
    void removeDevice(int64_t deviceId);
    // Only compares: a report of the expected value ends the expectation and clears the
    // not-responding flag. Device::markChanged calls it before it records the property, so
    // drivers report through Device::markChanged, never here directly.
    void onDeviceReport(Device& device, Property property);

    static HL::CStringView kindName(RetryValue::Kind kind);
    // The stored form of a held command, "<kind> <number>" such as "switching 1", "dimming 40"
    // or "changing setpoint 21.5"; empty for a kind the service does not know.
    static std::string heldCommandText(RetryValue value);
    // The command a stored text names, with a number that a command of its kind can carry
    // (a level from 0 to 100, a setpoint from 5 to 50); none for any other text, since a file
    // may hold anything.
    static std::optional<RetryValue> parseHeldCommand(const std::string& text);
    // Uniform between 2.5 s and 5 s, in nanoseconds.
    std::int64_t jitter() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};
