/*
 * Follows a contact through its 1BS telegrams and keeps the last state in the stored properties,
 * so it survives a restart. onPacket gives telegrams heard under the all-senders registration to
 * the learning code and treats the others as readings. A reading is published even when unchanged,
 * but stored and marked on the device only when it differs.
 */
#include "driver/EO_D5_00_01.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/ContactServices.h"
#include "driver/EnOceanReadings.h"
#include "enocean/Packet.h"

namespace {

constexpr HL::CStringLiteralView contactProperty = "contact";

} // namespace

// A missing property does not equal "true", so a new contact starts as closed.
EO_D5_00_01::EO_D5_00_01(Device& device, std::shared_ptr<StoredProperties> properties)
    : EnOcean::Driver(device, std::move(properties), false),
      contactOpen(storedProperties->get(contactProperty) == "true")
{
}

EO_D5_00_01::~EO_D5_00_01() = default;

const CapabilitySet& EO_D5_00_01::capabilities() const
{
    return ContactServices::capabilities;
}

HL::View<ServiceEntry> EO_D5_00_01::thingServices() const
{
    return {ContactServices::services, std::size(ContactServices::services)};
}

// Under its own address every 1BS telegram is a reading, a teach-in telegram too.
bool EO_D5_00_01::onPacket(const Packet& packet, EnOcean::Address address)
{
    std::uint8_t rorg = 0, db0 = 0;
    EnOcean::Address sender;
    if (!packet.getRorg(rorg) || !packet.sender(sender) || !packet.get1bsData(db0)) return false;
    if (address == EnOcean::Address::allSenders) return learnFromTeachIn(EnOceanReadings::isTeachIn(db0), sender);
    // DB0 = 0x08 has bit 0 clear and is open; 0x09 is closed.
    const bool open = EnOceanReadings::contactOpenOf(db0);
    if (open != contactOpen) {
        contactOpen = open;
        storedProperties->setBool(contactProperty, open);
        if (owner) owner->markChanged(Property::openState);
    }
    publishOpenReport(open);
    return true;
}
