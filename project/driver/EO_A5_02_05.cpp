/*
 * Turns 4BS telegrams into a temperature that is stored, published and watched for silence.
 * onPacket either learns a sensor from a teach-in telegram heard under the all-senders
 * registration or passes a reading from the learned address to setTemperature. Both paths arm the
 * same watchdog, and dispatch runs when it expires, dropping the reading and raising the device's
 * problem flag. The stored property follows currentTemperature, so a restart resumes with the last
 * reading.
 */
#include "driver/EO_A5_02_05.h"

#include "callback/CallbackService.h"
#include "data/device/DeviceEnvironment.h"
#include "data/device/DevicePropertyTransaction.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/EnOceanReadings.h"
#include "driver/FourBsTelegram.h"
#include "enocean/ServiceEntry.h"
#include "util/Parse.h"

namespace {

constexpr HL::CStringLiteralView temperatureProperty = "temperature";
constexpr double noReading = -10000;
// Lies between noReading and the scale's 0 to 40 degrees, so one comparison tells a reading from
// the marker.
constexpr double lowestReported = -500;
// 3660 seconds in nanoseconds. The LL suffix makes the product 64-bit; it would overflow a 32-bit
// int.
constexpr std::int64_t silenceTimeout = 3660LL * 1'000'000'000;

constexpr HL::StringView reportTypes[] = {HL::CStringLiteralView("evt.sensor.report")};
constexpr ServiceEntry services[] = {{HL::CStringLiteralView("sensor_temp"), {reportTypes, 1}}};
constexpr CapabilitySet capabilitySet{Capability::temperature};

} // namespace

EO_A5_02_05::EO_A5_02_05(Device& device, std::shared_ptr<StoredProperties> properties, bool risingScale)
    : EnOcean::Driver(device, std::move(properties), false),
      currentTemperature(HL::parseDouble(storedProperties->get(temperatureProperty).c_str(), noReading)),
      risingScale(risingScale)
{
}

EO_A5_02_05::~EO_A5_02_05() = default;

// A sensor that stays silent after a restart is marked one time-out after the start.
void EO_A5_02_05::start()
{
    EnOcean::Driver::start();
    if (isLearned()) armWatchdog();
}

const CapabilitySet& EO_A5_02_05::capabilities() const
{
    return capabilitySet;
}

HL::View<ServiceEntry> EO_A5_02_05::thingServices() const
{
    return {services, std::size(services)};
}

bool EO_A5_02_05::onPacket(const Packet& packet, EnOcean::Address address)
{
    const std::optional<FourBsTelegram> telegram = FourBsTelegram::read(packet);
    if (!telegram) return false;
    const bool teachIn = EnOceanReadings::isTeachIn(telegram->db0);
    if (address == EnOcean::Address::allSenders) {
        if (!teachIn || !isLearning() || isOwnedByAnother(telegram->sender)) return false;
        setAddress(telegram->sender);
        // The old value came from the previous sensor. Without the reset, an equal first reading
        // from the new one would count as unchanged and be neither stored nor marked.
        currentTemperature = noReading;
        storedProperties->remove(temperatureProperty);
        reportLearnCompleted();
        armWatchdog();
        return true;
    }
    // DB1 of a teach-in telegram is no temperature, so outside learning it is dropped and does not
    // restart the silence period.
    if (teachIn || address != deviceAddress) return false;
    // DB1 = 51 gives 51 * 40 / 255 = 8 degrees on the rising scale, and 204 * 40 / 255 = 32
    // degrees on the falling one.
    setTemperature(EnOceanReadings::temperatureOf(telegram->db1, risingScale));
    return true;
}

// Every reading restarts the silence period and is published; a changed one is also kept
// and reported to the device, which is no longer silent.
void EO_A5_02_05::setTemperature(double temperature)
{
    armWatchdog();
    // After a time-out currentTemperature is below the scale, so the next reading differs from it
    // and clears the problem flag.
    if (temperature != currentTemperature) {
        storedProperties->setDouble(temperatureProperty, temperature);
        currentTemperature = temperature;
        if (owner) {
            DevicePropertyTransaction batch(*owner);
            owner->markChanged(Property::temperature);
            owner->setProblemFlag(false);
        }
    }
    if (temperature >= lowestReported) publishSensorReport(VeskServiceKind::sensor_temp, "C", temperature);
}

void EO_A5_02_05::armWatchdog()
{
    CallbackService& callbacks = environment.callbacks();
    watchdog = callbacks.callAt(callbacks.now() + silenceTimeout,
                                CallbackService::Callback(this, &DispatchableDriver::dispatch));
}

// Not re-armed: the next reading arms it again.
void EO_A5_02_05::dispatch()
{
    if (!isLearned()) return;
    // False when no reading is held, as for a sensor silent since its teach-in; the problem flag
    // is raised all the same.
    if (currentTemperature > lowestReported) {
        storedProperties->remove(temperatureProperty);
        currentTemperature = noReading;
    }
    if (owner) owner->setProblemFlag(true);
}
