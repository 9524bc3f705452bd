// The room's devices by role, and the room values made of their readings.
#include "data/room.h"

#include "data/rooms/DeviceAggregator.h"
#include "data/device.h"
#include "util/Json.h"

#include <cmath>

namespace {

// A temperature moved by less than this is unchanged.
constexpr double temperatureStep = 0.001;

} // namespace

void Room::addDevice(Device& device)
{
    // The device must already be owned by a shared_ptr, or shared_from_this throws.
    const std::shared_ptr<Device> member = device.shared_from_this();
    const Functionality functionality = device.functionality().value();
    // A device joins one set for each role it can play, so one with a temperature and a humidity
    // reading is in both. The room's current values are not recomputed here; that is left to
    // initialize() or to sensorChanged().
    for (Capability capability : device.capabilities()) {
        switch (capability) {
        case Capability::powerSwitch:
            // A switch is sorted by the device's functionality, as the capability doesn't say what
            // it switches. One that serves neither lighting nor heating joins no set.
            if (functionality == Functionality::lighting) {
                lightSwitches_.add(member);
            } else if (functionality == Functionality::heating) {
                heatingSwitches_.add(member);
                switchJoiningHeater(member);
            }
            break;
        case Capability::temperature:
            // The sensor joins the set before the main sensor's choice is told of it, because that
            // choice was built on this very set and should find the device there.
            temperatureSensors_.add(member);
            mainTemperatureSensor_.add(device);
            break;
        case Capability::temperatureReceiver: temperatureReceivers_.add(member); break;
        case Capability::simpleBlind:
        case Capability::blind: blinds_.add(member); break;
        case Capability::presence: presenceSensors_.add(member); break;
        case Capability::openState: openSensors_.add(member); break;
        case Capability::illuminance: illuminanceSensors_.add(member); break;
        case Capability::smoke: smokeSensors_.add(member); break;
        case Capability::waterLeakage: waterLeakSensors_.add(member); break;
        case Capability::humidity: humiditySensors_.add(member); break;
        case Capability::targetTemperature: thermostats_.add(member); break;
        default: break;
        }
    }
}

void Room::removeDevice(Device& device)
{
    const std::shared_ptr<Device> member = device.shared_from_this();
    // remove() tells whether the device was a member, so the main sensor's choice hears only of
    // devices that were temperature sensors here.
    if (temperatureSensors_.remove(member)) mainTemperatureSensor_.remove(device);
    // The device is taken from every other set without asking for its capabilities, which may have
    // changed since it joined. A new role set must be added to this list, or devices that left
    // would stay in it.
    for (DeviceSet* set : {&heatingSwitches_, &temperatureReceivers_, &lightSwitches_, &presenceSensors_,
                           &openSensors_, &illuminanceSensors_, &blinds_, &smokeSensors_, &waterLeakSensors_,
                           &humiditySensors_, &thermostats_})
        set->remove(member);
}

// A heater joining a room whose heating power is known takes it at once, unless the fire
// alarm holds every device.
void Room::switchJoiningHeater(const std::shared_ptr<Device>& heater)
{
    // -1 is an unknown power, for which there is no state to impose on the heater.
    if (heatingPower_ == -1 || environment_.isFireAlarmActive()) return;
    heater->setPower(heatingPower_ == 1);
}

void Room::tellTemperatureReceivers()
{
    for (const auto& receiver : temperatureReceivers_) receiver->tellTemperature(currentTemperature_);
}

void Room::sensorChanged(RoomSensorKind kind, Device* device, bool membershipChanged)
{
    // Lives until the function returns, so that every change marked in the switch falls inside one
    // batch.
    RoomNotifyTransaction batch(*this);
    if (membershipChanged) edited_ = true;
    switch (kind) {
    case RoomSensorKind::temperature: {
        const double average = DeviceAggregator::average(temperatureSensors_, &Device::temperature);
        // The comparison is with the last accepted value, so slow drift adds up: from 21.0, an
        // average of 21.0006 is ignored, but a following 21.0012 is taken.
        if (std::fabs(average - currentTemperature_) >= temperatureStep) {
            currentTemperature_ = average;
            // The new temperature must be stored first, because updateHeating() compares the
            // room's temperature with the target to switch the heaters.
            updateHeating();
        }
        tellTemperatureReceivers();
        markChanged("heating", "temperature", RoomProperty::temperature, HL::jsonFromTemperature(currentTemperature_));
        break;
    }
    // No value is derived from the heating switches, but a change of membership has already marked
    // the room as edited above.
    case RoomSensorKind::heating: break;
    case RoomSensorKind::presence: {
        // Kept before it is overwritten, since motionLight_ is given the old state to compare with
        // the new one.
        const int previous = currentPresence_;
        currentPresence_ = DeviceAggregator::anyTrue(presenceSensors_, &Device::presence);
        motionLight_.presenceChanged(previous);
        markChanged("security", "presence", RoomProperty::presence, HL::jsonFromTriState(currentPresence_));
        break;
    }
    case RoomSensorKind::openState: {
        const int openState = DeviceAggregator::anyTrue(openSensors_, &Device::openState);
        // magnetHeat_ hears only of real transitions: a second window opening while one is already
        // open leaves the combined state as it was.
        if (openState != currentOpenState_) {
            currentOpenState_ = openState;
            magnetHeat_.openStateChanged();
        }
        markChanged("security", "openState", RoomProperty::openState, jsonFromOpenState(currentOpenState_));
        break;
    }
    case RoomSensorKind::illuminance:
        currentIlluminance_ = DeviceAggregator::average(illuminanceSensors_, &Device::illuminance);
        markChanged("lighting", "illuminance", RoomProperty::illuminance, HL::jsonFromTemperature(currentIlluminance_));
        break;
    case RoomSensorKind::smoke:
        currentSmoke_ = DeviceAggregator::anyTrue(smokeSensors_, &Device::smoke);
        markChanged("security", "smoke", RoomProperty::smoke, HL::jsonFromTriState(currentSmoke_));
        break;
    case RoomSensorKind::waterLeakage:
        currentWaterLeakage_ = DeviceAggregator::anyTrue(waterLeakSensors_, &Device::waterLeakage);
        markChanged("security", "waterLeakage", RoomProperty::waterLeakage,
                    HL::jsonFromTriState(currentWaterLeakage_));
        break;
    case RoomSensorKind::humidity:
        currentHumidity_ = DeviceAggregator::average(humiditySensors_, &Device::humidity);
        markChanged("heating", "humidity", RoomProperty::humidity, jsonFromHumidity(currentHumidity_));
        break;
    // When a thermostat joins or leaves, null is passed and adoptSetpoint() returns at once, so
    // the room's desired temperature survives the change.
    case RoomSensorKind::setpoint: adoptSetpoint(membershipChanged ? nullptr : device); break;
    }
}

// A setpoint turned at the room's only thermostat becomes the room's desired temperature,
// without being sent back to the thermostat that reported it.
void Room::adoptSetpoint(Device* thermostat)
{
    // While magnetHeat_ is active, a reported setpoint is not taken as the user's wish, so the
    // desired temperature stays as it was.
    if (!thermostat || magnetHeat_.isActive()) return;
    double setpoint = 0;
    // With several thermostats no single one may decide for the room, and a thermostat without a
    // setpoint reading has nothing to adopt.
    if (!thermostat->targetTemperature(setpoint) || thermostats_.size() > 1) return;
    // This also ends the echo: a thermostat that reports back the 21.0 the room has just sent
    // changes nothing.
    if (std::fabs(setpoint - heatingDesired_) < temperatureStep) return;
    // Must be in place before the next call. setHeatingDesired() ends in updateHeating() unless an
    // outer heating transaction is open, and the sending of the target there skips ignored
    // devices.
    RoomIgnoreDeviceTransaction ignore(*this, *thermostat);
    setHeatingDesired(setpoint);
}

// Expects the room's devices to have been added. The values are set directly, without marking
// changes, and the target is assigned without updateHeating(), so starting up sends no target to
// the thermostats and switches no heater from here.
void Room::initialize()
{
    mainTemperatureSensor_.initialize();
    currentTemperature_ = DeviceAggregator::average(temperatureSensors_, &Device::temperature);
    currentPresence_ = DeviceAggregator::anyTrue(presenceSensors_, &Device::presence);
    currentIlluminance_ = DeviceAggregator::average(illuminanceSensors_, &Device::illuminance);
    currentOpenState_ = DeviceAggregator::anyTrue(openSensors_, &Device::openState);
    currentSmoke_ = DeviceAggregator::anyTrue(smokeSensors_, &Device::smoke);
    currentWaterLeakage_ = DeviceAggregator::anyTrue(waterLeakSensors_, &Device::waterLeakage);
    currentHumidity_ = DeviceAggregator::average(humiditySensors_, &Device::humidity);
    heatingTarget_ = magnetHeat_.targetTemperature();
    motionLight_.restoreDevices();
    scheduleHeatingRefresh();
    // Comes after the average is computed, as the receivers are told currentTemperature_.
    tellTemperatureReceivers();
}

void Room::deviceTypeChanged(Device& device)
{
    RoomNotifyTransaction batch(*this);
    const std::shared_ptr<Device> member = device.shared_from_this();
    const DeviceType type = device.deviceType().type();
    // Only the light and heating sets depend on the device type; the sensor sets follow
    // capabilities and stay as they are. A light turned into a heater passes through both parts:
    // it leaves the lights here and joins the heating switches below.
    if (type == DeviceType::light) {
        // add() and remove() report a real change, so motionLight_ isn't told twice about a device
        // that was already in or out.
        if (lightSwitches_.add(member)) motionLight_.deviceInRoom(device, true);
    } else if (lightSwitches_.remove(member)) {
        motionLight_.deviceInRoom(device, false);
    }
    if (type == DeviceType::heater && device.hasCapability(Capability::powerSwitch)) {
        // Read before the device is added, because the room counts as edited when it gains its
        // first heating switch, not its second.
        const bool wasEmpty = heatingSwitches_.empty();
        heatingSwitches_.add(member);
        switchJoiningHeater(member);
        if (wasEmpty) edited_ = true;
    } else {
        heatingSwitches_.remove(member);
        if (heatingSwitches_.empty()) edited_ = true;
    }
}
