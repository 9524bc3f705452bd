/*
 * Carries out one alarm-clearing command through a chain of checks, from the command's type,
 * service name and value type to the members of val, the device and its alarm service. The first
 * check that fails writes one error line and ends the command, so markCleared is reached only
 * after every check has passed. The order matters, as later steps use what earlier ones
 * established.
 */
#include "vesk/VeskDeviceStatesService.h"

#include "data/devicestates/DeviceStates.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "util/Json.h"
#include "util/log.h"
#include "vesk/VeskCommand.h"
#include "vesk/VeskHandler.h"
#include "vesk/VeskService.h"

using HL::LogLevel;
using HL::StringView;

namespace {

constexpr HL::CStringLiteralView source = "VESK Device States Service";

// The refusal texts open with a comma because check.fail puts them straight after the command
// type, as in "Got command cmd.alarm.mark_cleared, but addr was empty".
struct TextMember {
    const char* name;
    const char* missing;
    const char* notText;
    const char* empty;
};

// In the order they are checked: presence and type of all three before their emptiness.
constexpr TextMember members[] = {
    {"device_id", ", but device_id was missing from val", ", but device_id was not a string",
     ", but device_id was empty"},
    {"addr", ", but addr was missing from val", ", but addr was not a string", ", but addr was empty"},
    {"event", ", but event was missing from val", ", but event was not a string", ", but event was empty"},
};

// The three texts of val, or false after the refusal line.
bool readMembers(const VeskCommandCheck& check, const Json::Value& val, StringView (&texts)[3])
{
    for (std::size_t i = 0; i < std::size(members); ++i) {
        const char* name = members[i].name;
        // Json::Value::find takes the key as a begin and an end pointer and adds nothing when the
        // key is absent. It accepts only an object or null, so the caller tests isObject first.
        const Json::Value* member = val.find(name, name + std::strlen(name));
        if (!member)
            return check.fail(members[i].missing);
        // A member that is present but JSON null is refused here, not as missing.
        if (!member->isString())
            return check.fail(members[i].notText);
        texts[i] = HL::jsonStringView(*member);
    }
    // A second pass, so that a missing addr is reported ahead of an empty device_id.
    for (std::size_t i = 0; i < std::size(members); ++i) {
        if (texts[i].empty())
            return check.fail(members[i].empty);
    }
    return true;
}

} // namespace

void VeskDeviceStatesService::handleCommand(VeskHandler& handler, const VeskCommand& command)
{
    if (command.type != "cmd.alarm.mark_cleared") {
        HL::log(LogLevel::error, source, "Unsupported command: ", command.type);
        return;
    }
    const VeskCommandCheck check(source, command);
    // The || stops at the first refusal, so a command wrong in both fields logs only serv.
    if (!check.requireField("serv", command.serv, "device-states") ||
        !check.requireField("val_t", command.val_t, "str_map"))
        return;
    if (!command.val.isObject()) {
        check.failValue("val_t", command.val_t);
        return;
    }
    StringView texts[3];
    if (!readMembers(check, command.val, texts))
        return;
    const auto& [deviceId, addr, event] = texts;
    const auto device = handler.dataStorage().getDevice(deviceId);
    if (!device) {
        check.failField("device_id", deviceId, ", but that device could not be found");
        return;
    }
    const VeskService* service = device->findVeskService(addr);
    if (!service) {
        HL::log(LogLevel::error, source, "Got command ", command.type, " with ", "addr", "=", HL::quote{addr},
                ", but device with id=", static_cast<long long>(device->id()),
                " does not have any service with that address");
        return;
    }
    if (!service->isAlarm()) {
        check.failField("addr", addr, ", but that service is not an alarm service");
        return;
    }
    HL::log(LogLevel::info, source, "Marking alarm event cleared: device id=", static_cast<long long>(device->id()),
            ", addr=", addr, ", event=", event);
    device->states().markCleared(handler.client(), *service, event, &command);
}
