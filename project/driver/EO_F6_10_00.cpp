/*
 * Follows a window handle through its RPS telegrams and learns a new one from an open and then a
 * closed turn. onPacket decodes the position once, applies it if the telegram came under the
 * device's own address, and during learning also hands it to learnFrom. That method moves the
 * listener from all senders to one candidate, and stopLearning undoes this if the second turn
 * never comes. The position is stored, so the constructor can restore it.
 */
#include "driver/EO_F6_10_00.h"

#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/ContactServices.h"
#include "driver/EnOceanReadings.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"
#include "util/Parse.h"

namespace {

constexpr HL::CStringLiteralView stateProperty = "state";

} // namespace

EO_F6_10_00::EO_F6_10_00(Device& device, std::shared_ptr<StoredProperties> properties)
    : EnOcean::Driver(device, std::move(properties), false),
      handleState(HL::parseInt(storedProperties->get(stateProperty).c_str()))
{
}

EO_F6_10_00::~EO_F6_10_00() = default;

const CapabilitySet& EO_F6_10_00::capabilities() const
{
    return ContactServices::capabilities;
}

HL::View<ServiceEntry> EO_F6_10_00::thingServices() const
{
    return {ContactServices::services, std::size(ContactServices::services)};
}

bool EO_F6_10_00::onPacket(const Packet& packet, EnOcean::Address address)
{
    EnOcean::Address sender;
    std::uint8_t data = 0;
    if (!packet.sender(sender) || !packet.getRpsData(data)) return false;
    // Bits 4 and 5 choose the position: 0xF0 is closed, 0xE0 open and 0xD0 tilted.
    const std::optional<int> position = EnOceanReadings::handlePositionOf(data);
    if (!position) return false;
    const bool matched = address == deviceAddress;
    if (matched) setHandleState(*position);
    // Read before learnFrom, which can end the learning; the telegram that completes it must still
    // count as handled.
    const bool learning = isLearning();
    if (learning) learnFrom(*position, sender, address);
    return learning || matched;
}

// Step 0 waits for a handle turned open and then hears only that handle; step 1 waits for
// the same handle turned closed.
void EO_F6_10_00::learnFrom(int position, EnOcean::Address sender, EnOcean::Address address)
{
    PacketHandler& packets = this->packets();
    switch (learnStep) {
    case 0:
        if (position != EnOceanReadings::handleOpen || isOwnedByAnother(sender)) return;
        candidate = sender;
        // From here other handles can't disturb the teach-in, as only the candidate's telegrams
        // are listened for.
        packets.removeListener(EnOcean::Address::allSenders, weakListener());
        packets.addListener(candidate, weakListener());
        advanceLearnProgress();
        return;
    case 1:
        // A closing turn that arrives under another registration, such as the device's present
        // address, does not complete the teach-in.
        if (position != EnOceanReadings::handleClosed || address != candidate) return;
        // Emptied so that a later stopLearning does not take the learned handle for an abandoned
        // candidate and remove its listener.
        candidate = EnOcean::Address();
        setAddress(sender);
        // Needs the address set first, because a change is marked on the device only when the
        // driver is learned.
        setHandleState(EnOceanReadings::handleClosed);
        reportLearnCompleted();
        return;
    default:
        stopLearning();
    }
}

// A candidate equal to the device's address is the driver's own registration and stays.
bool EO_F6_10_00::stopLearning()
{
    const bool stopped = EnOcean::Driver::stopLearning();
    if (stopped && !candidate.isNone() && candidate != deviceAddress) {
        packets().removeListener(candidate, weakListener());
        candidate = EnOcean::Address();
    }
    return stopped;
}

// Open and tilted are both open: a move between them is kept but reported to nobody.
void EO_F6_10_00::setHandleState(int position)
{
    if (position != handleState) {
        const bool wasOpen = isOpen();
        handleState = position;
        storedProperties->setInt(stateProperty, position);
        if (isLearned() && owner && isOpen() != wasOpen) owner->markChanged(Property::openState);
    }
    // Called for an unchanged position too, unlike the storing and marking above.
    publishOpenReport(isOpen());
}
