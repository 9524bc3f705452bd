/*
 * Turns the telegrams of a presence-only sensor into the presence property. onPacket decodes,
 * setPresence stores and announces a change, and the report goes out for repeated values too.
 */
#include "driver/thermokon/SR_MOW.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/EnOceanReadings.h"
#include "driver/FourBsTelegram.h"
#include "driver/thermokon/PresenceServices.h"

THERMOKON_SR_MOW::THERMOKON_SR_MOW(Device& device, std::shared_ptr<StoredProperties> properties)
    : EnOcean::Driver(device, std::move(properties), false),
      present(storedProperties->get(PresenceServices::presenceProperty) == "true")
{
}

THERMOKON_SR_MOW::~THERMOKON_SR_MOW() = default;

const CapabilitySet& THERMOKON_SR_MOW::capabilities() const
{
    static constexpr CapabilitySet capabilitySet{Capability::presence};
    return capabilitySet;
}

HL::View<ServiceEntry> THERMOKON_SR_MOW::thingServices() const
{
    // Offers just the first entry of the table that the driver with illuminance offers whole.
    return {PresenceServices::services, 1};
}

bool THERMOKON_SR_MOW::onPacket(const Packet& packet, EnOcean::Address address)
{
    const std::optional<FourBsTelegram> telegram = FourBsTelegram::read(packet);
    if (!telegram) return false;
    if (address == EnOcean::Address::allSenders)
        return learnFromTeachIn(EnOceanReadings::isTeachIn(telegram->db0), telegram->sender);
    const std::optional<bool> presence = EnOceanReadings::presenceOnlyOf(telegram->db1);
    // A DB1 that gives no presence value leaves the state alone, and the packet is reported as not
    // handled.
    if (!presence) return false;
    setPresence(*presence);
    return true;
}

void THERMOKON_SR_MOW::setPresence(bool presence)
{
    // A repeated value skips storage and notification, so a sensor repeating itself costs no
    // write.
    if (presence != present) {
        present = presence;
        storedProperties->setBool(PresenceServices::presenceProperty, presence);
        if (owner) owner->markChanged(Property::presence);
    }
    publishPresenceReport(presence);
}
