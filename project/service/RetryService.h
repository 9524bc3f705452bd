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
// itself. Devices behind adapters that cannot take re-sends are only watched for 60 s.
// A command written without its link's answer is re-sent on the back-off like any other, or
// sooner: once the link answers a frame written after it, or once the link, still carrying,
// writes its own frame's answer off as lost; so is one whose write failed on a link still
// ready. A command that the link cannot take now (a line closed, a base ID unknown or not yet the
// site's, the full line of a radio module counted silent), or that was written into a radio
// module counted silent, is held without counting as a re-send: it goes out once the link is
// back (the module heard again, however its answer is counted, or the line open again with its
// base ID read, and the site's base ID held where it is still to be written), within the first
// back-off step of the return, and its steps count anew from that write. Those that wait for the
// link go out in the order they began to wait, one a pass.
// No write of a command comes closer to its last write than 2.35 s for a switching, 7.35 s for
// a dimming and 32.35 s for a setpoint: the shortest first step of a radio device's back-off (its
// lowest random part, its kind's base and 0.25 s for its own entry). Its own steps keep at least
// their shortest after its last write, also when a step runs late; an answer brings a re-send no
// sooner than the shortest of its current step after the last write, the link's return a held
// command no sooner than the shortest first step.
// Room heating's expedite, and the check it waits for, set a switching's next re-send 2.5 s to
// 5 s after its last send: below the shortest step from the second re-send on, and far below a
// heating device's (120 s longer). A held command, or one just released, goes out sooner.
// A device whose command is held for 52.5 s, the longest random parts of an unconfirmed
// switching's five back-offs (49.5 s) and the 3 s from its fifth re-send to the check that
// flags it, is flagged not responding too, and its command is written again at the long
// back-off (574 s to 647 s) while the link stays away. The device's report of the wanted value
// ends the held command and clears the flag, whenever it comes. Another party's
// contradicting command on the bus ends the expectation. Only a command that waits for its link
// is stored, with its device, from when it begins to wait until its entry ends (a store the file
// refuses waits with the deferred writes): after a restart it is held again, on a new clock. It
// is the running hub's: a restore or factory reset brings none. Every other entry is forgotten
// with a restart. Main thread only.
class RetryService {
public:
    // Time and random delays come from the deferred-call service (its clock and its engine).
    // `link` is the link every held command waits for: its answer count is read once a pass.
    RetryService(CallbackService& callbacks, DataStorage& storage, VeskHandler& veskHandler, const CommandLink& link);
    ~RetryService();
    RetryService(const RetryService&) = delete;
    RetryService& operator=(const RetryService&) = delete;

    // After the device's driver accepted a command for the value, or failed it for the link
    // alone (`result.awaitsLink()`): then it goes out again once the link is back or answers a
    // later frame.
    void expect(Device& device, RetryValue value, CommandResult result);
    // The retry step of one main-loop pass: at most one due re-send, check or problem
    // detection; one comparison with the clock when nothing is due, and while commands wait for
    // the link one look at it, however many they are.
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
