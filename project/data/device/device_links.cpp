// The device in its room and its thing.
#include "data/device.h"

#include <optional>

#include "data/device/DeviceEnvironment.h"
#include "data/device/DevicePropertyTransaction.h"
#include "data/device/DeviceTemporaryUnregRoomTransaction.h"
#include "data/database.h"
#include "data/database/DeferredDatabaseActions.h"
#include "data/rooms/area.h"
#include "data/room.h"
#include "data/rooms/RoomSensorKind.h"
#include "driver/Driver.h"
#include "hub/TransNrRule.h"
#include "thing/Thing.h"

namespace {

// Both bits share problemFlags_, so one problem can end while the other stays: 3 with this bit
// cleared leaves 2, and the device still has a problem.
constexpr uint32_t notRespondingBit = 1;
constexpr uint32_t driverProblemBit = 2;

} // namespace

// Scopes may nest, since roomUnregDepth_ counts them and only the outermost one takes the device
// out. The device must outlive the scope, which keeps a reference to it.
DeviceTemporaryUnregRoomTransaction::DeviceTemporaryUnregRoomTransaction(Device& device) : device_(device)
{
    if (++device_.roomUnregDepth_ == 1) device_.setInRoom(false);
}

DeviceTemporaryUnregRoomTransaction::~DeviceTemporaryUnregRoomTransaction()
{
    // Membership is worked out afresh here, not restored: a device that was unlearned inside the
    // scope stays out of its room.
    if (--device_.roomUnregDepth_ == 0) device_.reenterRoom();
}

// A learned device without a driver-reported problem belongs in its room; one that does
// not respond stays there.
bool Device::belongsInRoom() const
{
    return isLearned() && !(problemFlags_ & driverProblemBit);
}

// Returns true only when the device really moved in or out of a room that still exists.
bool Device::setInRoom(bool enter)
{
    if (inRoom_ == enter) return false;
    const std::shared_ptr<Room> lockedRoom = room_.lock();
    // With the room gone the flag ends up false even on entering, so a later call can try again.
    inRoom_ = enter && lockedRoom;
    if (!lockedRoom) return false;
    if (enter) {
        environment_.roomAddDevice(*lockedRoom, *this);
    } else {
        environment_.roomRemoveDevice(*lockedRoom, *this);
    }
    updateRoomSets(*lockedRoom);
    environment_.motionLightDeviceInRoom(*lockedRoom, *this, enter);
    return true;
}

void Device::reenterRoom()
{
    setInRoom(belongsInRoom());
}

// Publishes only when the device's "problem" as a whole changes.
void Device::changeProblemBit(uint32_t bit, bool set)
{
    const bool hadProblem = problemFlags_ != 0;
    problemFlags_ = set ? (problemFlags_ | bit) : (problemFlags_ & ~bit);
    if ((problemFlags_ != 0) == hadProblem) return;
    // The flag is set while the batch is open, because closing the outermost batch calls
    // notifyChanged(), which returns early if nothing is marked.
    DevicePropertyTransaction batch(*this);
    fieldsChanged_ = true;
}

void Device::setResponding(bool responding)
{
    changeProblemBit(notRespondingBit, !responding);
}

void Device::setProblemFlag(bool problem)
{
    // Held across the room move, so notifyChanged() runs afterwards and sees the new inRoom_.
    DevicePropertyTransaction batch(*this);
    changeProblemBit(driverProblemBit, problem);
    // Needed even when changeProblemBit() publishes nothing: going from 1 to 3 is no change in
    // having a problem, yet the device must now leave its room.
    reenterRoom();
}

void Device::updateRoomSets(Room& room)
{
    const CapabilitySet capabilities = this->capabilities();
    environment_.roomBatchBegin(room);
    for (Capability capability : capabilities) {
        const std::optional<RoomSensorKind> sensor = roomSensorOf(capability);
        if (!sensor) continue;
        // A capability that maps to heating counts only on a device whose functionality is
        // heating; the other kinds need no such check.
        if (*sensor == RoomSensorKind::heating && functionality_.value() != Functionality::heating) continue;
        environment_.roomSensorChanged(room, *sensor, *this, true);
    }
    environment_.roomBatchEnd(room);
}

void Device::attachToThing()
{
    if (!isVesk()) group_ = "ch_1";
    if (const std::shared_ptr<Thing> lockedThing = thing_.lock()) {
        lockedThing->attachDevice(this);
    } else if (driver_ && driver_->isDirect() && driver_->isLearned()) {
        thing_ = environment_.addOwnThing(*this, false);
        servicesJson();
    }
    // At start the rooms build their sets from their devices once everything is loaded.
    if (const std::shared_ptr<Room> lockedRoom = room_.lock(); lockedRoom && belongsInRoom()) {
        // Bypasses setInRoom(), which would also update the sets and the motion light. inRoom_ is
        // therefore set by hand, and a later setInRoom(true) does not add the device twice.
        environment_.roomAddDevice(*lockedRoom, *this);
        inRoom_ = true;
    }
}

void Device::detach()
{
    // The inRoom_ check makes a second call skip the room part.
    if (const std::shared_ptr<Room> lockedRoom = room_.lock(); lockedRoom && inRoom_) {
        environment_.roomRemoveDevice(*lockedRoom, *this);
        inRoom_ = false;
        updateRoomSets(*lockedRoom);
        environment_.motionLightDeviceInRoom(*lockedRoom, *this, false);
    }
    if (const std::shared_ptr<Thing> lockedThing = thing_.lock()) lockedThing->detachDevice(this);
}

void Device::onLearnStateChanged()
{
    // What the driver stored before the teach-in reaches the disk first.
    if (isDirect()) database_->deferredActions().flush();
    DevicePropertyTransaction batch(*this);
    {
        // This inner scope ends before the batch does: the device re-enters by its new learn
        // state, then one notification covers everything.
        DeviceTemporaryUnregRoomTransaction outOfRoom(*this);
        environment_.dropRetries(id_);
        // Must be cleared before the scope closes, as belongsInRoom() would otherwise keep the
        // device out over an old driver problem.
        problemFlags_ = 0;
        fieldsChanged_ = true;
        if (driver_ && driver_->isDirect() && driver_->isLearned()) {
            thing_ = environment_.addOwnThing(*this, true);
        } else {
            environment_.removeOwnThing(*this);
        }
        servicesJson();
    }
}

// The number of the room's area, else the site's SDU number on a single-dwelling site.
std::string Device::transNr() const
{
    const std::shared_ptr<Room> lockedRoom = room_.lock();
    const std::shared_ptr<Area> area = lockedRoom ? lockedRoom->area() : nullptr;
    const std::string areaNumber = area ? area->transNr() : std::string();
    // The site identity is passed as a callable, so it is looked up only if the rule asks for it.
    // A missing room or area arrives as an empty number.
    return Hub::deviceTransNr(areaNumber, [this]() -> const Hub::SiteIdentity& { return environment_.siteIdentity(); })
        .toString();
}

// Null means either no thing or no service with this address. The result does not keep the thing
// alive, so use it only while the thing exists.
const VeskService* Device::findVeskService(HL::TemporaryStringView address) const
{
    const auto thing = thing_.lock();
    if (!thing)
        return nullptr;
    for (const VeskService& service : thing->services()) {
        if (service.address() == address)
            return &service;
    }
    return nullptr;
}
