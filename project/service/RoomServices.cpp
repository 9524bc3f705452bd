/*
 * Answers rooms and areas by passing each call straight to the one service that knows the answer.
 * The object holds references and no state of its own, so a changed house mode, setting or alarm
 * shows in the very next call. Those services must outlive it, and construction and destruction
 * bracket the time in which the data store hands rooms this object.
 */
#include "service/RoomServices.h"

#include "data/store/DataInterfaces.h"
#include "data/datastorage.h"
#include "message/MessageTranceiver.h"
#include "service/HubService.h"
#include "service/LearnHandler.h"
#include "service/RetryService.h"
#include "triggers/ServiceManager.h"
#include "vesk/VeskRoomEvent.h"

RoomServices::RoomServices(CallbackService& callbackService, EventHub& eventHub, DataStorage& dataStorage,
                           VeskHandler& veskHandler, MessageTranceiver& messageTranceiver,
                           const ServiceManager& serviceManager, RetryService& retryService,
                           const HubService& hubService, const LearnHandler& learnHandler)
    : callbackService_(callbackService)
    , eventHub_(eventHub)
    , dataStorage_(dataStorage)
    , veskHandler_(veskHandler)
    , messageTranceiver_(messageTranceiver)
    , serviceManager_(serviceManager)
    , retryService_(retryService)
    , hubService_(hubService)
    , learnHandler_(learnHandler)
{
    // Comes last, when all the references are bound, because from here on calls can arrive through
    // the store.
    dataStorage_.setRoomEnvironment(*this);
}

RoomServices::~RoomServices()
{
    // The store is built earlier and destroyed later, so it would otherwise keep a dangling
    // reference; what it still does afterwards meets the inert environment.
    dataStorage_.setRoomEnvironment(RoomEnvironment::inert());
}

Json::Value RoomServices::learningJson() const { return learnHandler_.learningJson(); }

void RoomServices::hubToJson(Json::Value& out) const { hubService_.toJson(out); }

void RoomServices::broadcast(Notify& notify)
{
    messageTranceiver_.broadcast(notify);
}

void RoomServices::publishRoomEvents(const Room& room, const RoomPropertySet& changed)
{
    VeskRoomEvent::sendChanged(veskHandler_, room, changed);
}

void RoomServices::tellRoomEdited(const Room& room)
{
    dataStorage_.roomEditListeners().notify(&DataInterfaces::RoomEditListener::onRoomEdit, room);
}

std::string RoomServices::houseModeName() const
{
    return dataStorage_.getCurrentMode();
}

HouseModeCode RoomServices::houseMode() const
{
    return dataStorage_.getHouseModeCode();
}

bool RoomServices::isFireAlarmActive() const
{
    return serviceManager_.isFireAlarmActive();
}

// The hub keeps its SDU number as the setting "sduTransNr".
std::string RoomServices::sduTransNr() const
{
    return dataStorage_.getSetting("sduTransNr");
}

bool RoomServices::isSwitchingPending(const Device& device, bool wanted)
{
    return retryService_.isSwitchingPending(device, wanted);
}

// Takes the same device and wanted state as isSwitchingPending, but goes through a non-const
// service and may change the pending work.
bool RoomServices::expediteSwitching(const Device& device, bool wanted)
{
    return retryService_.expedite(device, wanted);
}
