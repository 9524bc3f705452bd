#include "enocean/DriverLegacy.h"

#include "data/device/DeviceEnvironment.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/device.h"
#include "enocean/BaseOffsetOrganizer.h"
#include "request/RequestError.h"
#include "util/KeyedRows.h"
#include "util/Parse.h"

#include <string>

namespace EnOcean {

namespace {

constexpr HL::CStringLiteralView offsetProperty = "offset";

// The text's leading decimal integer (blanks and a sign before it allowed, anything after it
// ignored) when it is an offset; -1 otherwise.
int storedOffset(const std::string& text)
{
    const std::optional<int> value = HL::parseLeadingInt(text.c_str());
    return value && *value >= 0 && *value < BaseOffsetOrganizer::offsetCount ? *value : -1;
}

// Why a teach-in cannot start, by what the allocation met.
constexpr HL::KeyedText<DriverLegacy::Allocation> allocationRefusals[] = {
    {DriverLegacy::Allocation::taken, ""},
    {DriverLegacy::Allocation::noneLeft, "No more base addresses for legacy devices."},
    {DriverLegacy::Allocation::notStored, "Failed to store the sender offset."},
};
static_assert(HL::textsFollowKeys(allocationRefusals));

} // namespace

DriverLegacy::DriverLegacy(Device& device, std::shared_ptr<StoredProperties> properties)
    : Driver(device, std::move(properties), true), offset(storedOffset(storedProperties->get(offsetProperty)))
{
}

void DriverLegacy::start()
{
    Driver::start();
    if (!deviceAddress.isNone())
        claimOffset();
    else
        reserveOffset();
}

void DriverLegacy::stop()
{
    releaseOffset();
    Driver::stop();
}

bool DriverLegacy::isLearned() const
{
    return hasOffset && !deviceAddress.isNone();
}

bool DriverLegacy::startLearning(Message* request, LearnHandler* handler)
{
    if (!hasOffset) {
        const Allocation allocation = allocateOffset();
        if (!HL::respondIfFailed(allocation == Allocation::taken, request, HL::textOf(allocationRefusals, allocation)))
            return false;
    }
    return Driver::startLearning(request, handler);
}

bool DriverLegacy::stopLearning()
{
    if (!Driver::stopLearning()) return false;
    keepOffsetRecorded();
    return releaseOffsetIfIdle();
}

// Its telegrams may have gone out, and the file may hold the device with the offset although a
// rolled-back add gave the offset back to the books: the device keeps it, and its delete frees it.
void DriverLegacy::keepOffsetRecorded()
{
    if (owner && hasOffset) environment.baseOffsetOrganizer().reserve(owner->id(), offset);
}

bool DriverLegacy::unlearn()
{
    return Driver::unlearn() && releaseOffsetIfIdle();
}

bool DriverLegacy::releaseOffsetIfIdle()
{
    if (isLearning() || isLearned()) return true;
    return releaseOffset();
}

int DriverLegacy::senderOffset() const
{
    return hasOffset ? offset : -1;
}

// An actuator may learn the offset from the first teach-in telegram, which leaves right after:
// the offset is on disk by then, with the books it changed, in one commit, so that no end of
// the process leaves it recorded nowhere, to be handed to the next device.
DriverLegacy::Allocation DriverLegacy::allocateOffset()
{
    if (!owner) return Allocation::notStored;
    BaseOffsetOrganizer& organizer = environment.baseOffsetOrganizer();
    Transaction transaction(storedProperties->database().get());
    if (!transaction.isActive()) return Allocation::notStored;
    const int allocated = organizer.allocate(owner->id());
    if (allocated < 0) return organizer.canAllocate(owner->id()) ? Allocation::notStored : Allocation::noneLeft;
    // A failure rolls the transaction back, and with it what the allocation changed in the books.
    if (!storedProperties->setNow(offsetProperty, std::to_string(allocated)) || !transaction.commit())
        return Allocation::notStored;
    offset = allocated;
    hasOffset = true;
    return Allocation::taken;
}

bool DriverLegacy::claimOffset()
{
    if (!owner || offset < 0 || !environment.baseOffsetOrganizer().claim(owner->id(), offset)) return false;
    hasOffset = true;
    return true;
}

bool DriverLegacy::reserveOffset()
{
    return owner && offset >= 0 && environment.baseOffsetOrganizer().reserve(owner->id(), offset);
}

bool DriverLegacy::releaseOffset()
{
    if (!hasOffset) return false;
    if (owner) environment.baseOffsetOrganizer().release(owner->id());
    hasOffset = false;
    return true;
}

} // namespace EnOcean
