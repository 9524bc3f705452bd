#include "message/RequestErrorNotification.h"

#include "data/TriggerPlan.h"
#include "message/MessageBuilder.h"
#include "message/MessageTranceiver.h"
#include "message/Notify.h"
#include "service/service.h"

void notifyRequestError(const RunResult& result, HL::TemporaryView<int64_t> roomIds, HL::TemporaryStringView what,
                        const Message* request)
{
    if (result.failedDevices.empty() && roomIds.empty()) return;
    Notify notify(Command::add, Component::error, Json::Value(),
                  MessageBuilder::requestError(what, request, result.failedDevices, roomIds));
    service().messageTranceiver.broadcast(notify);
}
