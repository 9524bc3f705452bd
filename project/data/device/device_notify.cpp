// Change batches: a burst of related changes reaches the app, the edit listeners and the
// room once.
#include "data/device.h"

#include <exception>
#include <optional>
#include <string_view>

#include "data/device/DeviceEnvironment.h"
#include "data/device/DevicePropertyTransaction.h"
#include "data/room.h"
#include "data/rooms/RoomSensorKind.h"
#include "driver/Delegate.h"
#include "request/Notify.h"
#include "util/LogTags.h"
#include "vesk/VeskService.h"
#include "VESK/Message.h"

DevicePropertyTransaction::DevicePropertyTransaction(Device& device) : device_(device)
{
    ++device_.changeDepth_;
}

DevicePropertyTransaction::~DevicePropertyTransaction()
{
    if (--device_.changeDepth_ == 0) device_.notifyChanged();
}

void Device::markChanged(Property property)
{
    // The retry service compares the report with a command that waits for it first.
    environment_.showReport(*this, property);
    changedProperties_.add(property);
    if (changeDepth_ == 0) notifyChanged();
}

void Device::notifyChanged()
{
    if (changedProperties_.empty() && !fieldsChanged_) return;
    // Changes made while this batch is published start a new one.
    const HL::PropertySet changed = changedProperties_;
    const bool edited = fieldsChanged_;
    const bool wasInRoom = inRoom_;
    changedProperties_.clear();
    fieldsChanged_ = false;

    // Written as text straight from the device: the notification of every changing device.
    const JsonText text = toJsonText(edited, changed);
    Notify notify = Notify::writtenWithChanges(edited, Component::device, id_, environment_.currentHouseMode(),
                                               text.changes, text.json);
    environment_.broadcast(notify);
    if (edited) environment_.tellDeviceEdited(*this);

    if (const std::shared_ptr<Room> lockedRoom = room_.lock(); lockedRoom && wasInRoom) {
        environment_.roomBatchBegin(*lockedRoom);
        for (Property property : changed) {
            if (const std::optional<RoomSensorKind> sensor = roomSensorOf(property)) {
                environment_.roomSensorChanged(*lockedRoom, *sensor, *this, false);
            }
        }
        environment_.roomBatchEnd(*lockedRoom);
    }

    // Sirens that are not Vesk devices report their state through their power.
    if (changed.contains(Property::power) && !isVesk() && functionality_.value() == Functionality::siren) {
        bool on = false;
        if (delegateGet(driver_, &Driver::PowerSwitch::isOn, on, VerifyGet::any<bool>)) publishPowerState(on);
    }
}

namespace {

constexpr std::string_view binaryReport = "evt.binary.report";
constexpr std::string_view levelReport = "evt.lvl.report";
constexpr std::string_view modeReport = "evt.mode.report";

void logUnreadable(std::string_view type, HL::TemporaryStringView service)
{
    HL::log(HL::LogLevel::error, HL::LogTag::device, "Failed to parse ", type, " for service=", service);
}

std::optional<bool> levelIsOn(const VeskService& service, const VeskMessage& message)
{
    try {
        return message.getInt() != 0;
    } catch (const std::exception&) {
        logUnreadable(levelReport, service.name());
        return std::nullopt;
    }
}

// The power state an event of a siren's switch service reports, if any.
std::optional<bool> switchState(const VeskService& service, const VeskMessage& message)
{
    const bool binary = message.type == binaryReport;
    switch (service.kind()) {
    case VeskServiceKind::out_bin_switch:
        return binary ? parseBinaryReport(message) : std::nullopt;
    case VeskServiceKind::out_lvl_switch:
        if (binary) return parseBinaryReport(message);
        return message.type == levelReport ? levelIsOn(service, message) : std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<bool> parseBinaryReport(const VeskMessage& message)
{
    try {
        return message.getBool();
    } catch (const std::exception&) {
        logUnreadable(binaryReport, message.serv);
        return std::nullopt;
    }
}

// The device states take the parsed message: the payload is not read again.
void Device::onVeskEvent(const VeskService& service, HL::TemporaryStringView type, HL::TemporaryStringView,
                         const VeskMessage& message)
{
    states_.onEvent(service, type, message);
    onServiceEvent(service, message);
}

void Device::onServiceEvent(const VeskService& service, const VeskMessage& message)
{
    if (service.kind() == VeskServiceKind::siren_ctrl) {
        if (message.type != modeReport) return;
        std::string mode;
        try {
            mode = message.getString();
        } catch (const std::exception&) {
            logUnreadable(modeReport, service.name());
            return;
        }
        environment_.publishSirenState(*this, mode != "off", HL::parseSirenMode(mode));
        return;
    }
    if (functionality_.value() != Functionality::siren) return;
    if (const std::optional<bool> on = switchState(service, message)) publishPowerState(*on);
}

void Device::publishAlarm(const VeskAlarmEventView& event)
{
    environment_.publishAlarm(*this, event);
}

void Device::publishPowerState(bool on)
{
    environment_.publishSirenState(*this, on, on ? HL::SirenMode::on : HL::SirenMode::none);
}
