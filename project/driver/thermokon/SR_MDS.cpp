/*
 * Turns the telegrams of a combined presence and light sensor into two device properties. onPacket
 * decodes a telegram and hands both values to setReading, which updates the members, stores and
 * announces what changed, and then publishes the reports. The getters answer from those members,
 * so they give the last reading without going to storage.
 */
#include "driver/thermokon/SR_MDS.h"

#include "data/device/DevicePropertyTransaction.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/EnOceanReadings.h"
#include "driver/FourBsTelegram.h"
#include "driver/thermokon/PresenceServices.h"
#include "util/Parse.h"

namespace {

constexpr HL::CStringLiteralView illuminanceProperty = "illuminance";

} // namespace

// The initialisers read the base's storedProperties because the parameter has been moved from by
// then. A stored presence other than the text "true" starts as no presence.
THERMOKON_SR_MDS::THERMOKON_SR_MDS(Device& device, std::shared_ptr<StoredProperties> properties)
    : EnOcean::Driver(device, std::move(properties), false),
      present(storedProperties->get(PresenceServices::presenceProperty) == "true"),
      currentIlluminance(HL::parseDouble(storedProperties->get(illuminanceProperty).c_str(), 0.0))
{
}

THERMOKON_SR_MDS::~THERMOKON_SR_MDS() = default;

const CapabilitySet& THERMOKON_SR_MDS::capabilities() const
{
    static constexpr CapabilitySet capabilitySet{Capability::presence, Capability::illuminance};
    return capabilitySet;
}

HL::View<ServiceEntry> THERMOKON_SR_MDS::thingServices() const
{
    return {PresenceServices::services, std::size(PresenceServices::services)};
}

bool THERMOKON_SR_MDS::onPacket(const Packet& packet, EnOcean::Address address)
{
    const std::optional<FourBsTelegram> telegram = FourBsTelegram::read(packet);
    if (!telegram) return false;
    // A telegram to all senders is taken as a possible teach-in, not as a reading: the values stay
    // as they are and the result is that of the learning.
    if (address == EnOcean::Address::allSenders)
        return learnFromTeachIn(EnOceanReadings::isTeachIn(telegram->db0), telegram->sender);
    setReading(EnOceanReadings::motionPresenceOf(telegram->db0), EnOceanReadings::illuminanceOf(telegram->db2));
    return true;
}

// Both values change in one notification; both are published for every reading.
void THERMOKON_SR_MDS::setReading(bool presence, double illuminance)
{
    // Compared before the members are overwritten; afterwards nothing would differ, and the new
    // values would be neither stored nor announced.
    const bool presenceChanged = presence != present;
    const bool illuminanceChanged = illuminance != currentIlluminance;
    present = presence;
    currentIlluminance = illuminance;
    if (presenceChanged) storedProperties->setBool(PresenceServices::presenceProperty, presence);
    if (illuminanceChanged) storedProperties->setDouble(illuminanceProperty, illuminance);
    if ((presenceChanged || illuminanceChanged) && owner) {
        DevicePropertyTransaction batch(*owner);
        if (presenceChanged) owner->markChanged(Property::presence);
        if (illuminanceChanged) owner->markChanged(Property::illuminance);
    }
    publishPresenceReport(presence);
    publishSensorReport(VeskServiceKind::sensor_lumin, "lux", illuminance);
}
