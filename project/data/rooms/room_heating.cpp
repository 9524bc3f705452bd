// Room heating: the target sent to the thermostats, the heating switches switched by the
// room temperature, and the periodic re-send of the switching.
#include "data/room.h"

#include "callback/CallbackService.h"
#include "data/rooms/RoomActionPlan.h"
#include "data/device.h"
#include "util/Json.h"
#include "util/KeyedRows.h"

#include <cmath>

namespace {

constexpr double temperatureStep = 0.001;
// The re-send comes at a random moment between 13 and 17 minutes.
constexpr int64_t refreshLowest = 780'000'000'000;
constexpr int64_t refreshHighest = 1'020'000'000'000;

// The room property "heatingPower" for each power, row i for power i - 1. Unknown is stored
// too: a restart must find the room's heating as it was, not switched off.
struct StoredHeatingPower {
    int power;
    const char* text;
};
constexpr StoredHeatingPower storedHeatingPowers[] = {{-1, "unknown"}, {0, "off"}, {1, "on"}};
static_assert(HL::rowsFollowKeys(
    storedHeatingPowers, [](const StoredHeatingPower& row) { return row.power + 1; }, 3));

} // namespace

RoomHeatingTransaction::RoomHeatingTransaction(Room& room) : room_(room)
{
    ++room_.heatingDepth_;
}

RoomHeatingTransaction::~RoomHeatingTransaction()
{
    if (--room_.heatingDepth_ == 0) room_.updateHeating();
}

void Room::setHeatingDesired(double desired)
{
    RoomNotifyTransaction batch(*this);
    RoomHeatingTransaction heating(*this);
    if (std::fabs(desired - heatingDesired_) < temperatureStep) return;
    properties_.setDouble("heatingDesired", desired);
    heatingDesired_ = desired;
    markChanged("heating", "desired", RoomProperty::heatingDesired, HL::jsonFromTemperature(desired));
}

void Room::updateHeating()
{
    const double target = magnetHeat_.targetTemperature();
    if (std::fabs(target - heatingTarget_) >= temperatureStep) {
        heatingTarget_ = target;
        markChanged("heating", "target", HL::jsonFromTemperature(target));
        if (heatingTarget_ >= -500.0 && !environment_.isFireAlarmActive()) sendTargetToThermostats();
    }
    if (temperatureSensors_.empty()) {
        switchHeating(-1);
        return;
    }
    const std::optional<double> temperature = this->temperature();
    if (!temperature) return;
    if (heatingTarget_ > -500.0) {
        switchHeating(*temperature < heatingTarget_ ? 1 : 0);
    } else {
        switchHeating(-1);
    }
}

void Room::sendTargetToThermostats()
{
    for (const auto& thermostat : thermostats_) {
        if (ignoredDevices_.contains(thermostat.get())) continue;
        if (triggerPlan_) {
            triggerPlan_->addTargetTemperature(thermostat, heatingTarget_);
        } else {
            thermostat->setTargetTemperature(heatingTarget_);
        }
    }
}

void Room::switchHeating(int power)
{
    if (power != heatingPower_) {
        properties_.set("heatingPower", storedPowerText(power));
        heatingPower_ = power;
        markChanged("heating", "power", jsonFromPower(power));
    }
    if (heatingPower_ == -1 || temperatureSensors_.empty() || environment_.isFireAlarmActive()) return;
    const bool want = heatingPower_ == 1;
    for (const auto& heater : heatingSwitches_) commandHeatingSwitch(heater, want);
}

// A pending retry that wants the same state is brought forward instead; a switch that
// reports the wanted state is left alone unless a retry still wants the opposite.
void Room::commandHeatingSwitch(const std::shared_ptr<Device>& heater, bool want)
{
    if (environment_.expediteSwitching(*heater, want)) return;
    bool on = false;
    if (heater->power(on) && on == want && !environment_.isSwitchingPending(*heater, !want)) return;
    if (triggerPlan_) {
        triggerPlan_->addPower(heater, want);
    } else {
        heater->setPower(want);
    }
}

const char* Room::storedPowerText(int power)
{
    return storedHeatingPowers[static_cast<std::size_t>(power + 1)].text;
}

int Room::powerOfStoredText(std::string_view text)
{
    for (const StoredHeatingPower& row : storedHeatingPowers)
        if (text == row.text) return row.power;
    return 0;
}

void Room::scheduleHeatingRefresh()
{
    CallbackService* callbacks = environment_.callbacks();
    if (!callbacks) return;
    heatingRefresh_ = callbacks->callInRandom(refreshLowest, refreshHighest, {this, &Room::refreshHeating});
}

void Room::refreshHeating()
{
    scheduleHeatingRefresh();
    if (heatingPower_ == -1 || temperatureSensors_.empty() || environment_.isFireAlarmActive()) return;
    const bool want = heatingPower_ == 1;
    for (const auto& heater : heatingSwitches_)
        if (!environment_.isSwitchingPending(*heater, want)) heater->setPower(want);
}
