/*
 * Builds one error notification from the failed devices of a run and the rooms passed in, and
 * broadcasts it through the data store; with neither, it ends before any message is built.
 */
#include "message/RequestErrorNotification.h"

#include "data/scenes/TriggerPlan.h"
#include "data/datastorage.h"
#include "request/MessageBuilder.h"
#include "request/Notify.h"

void notifyRequestError(const DataStorage& store, const RunResult& result, HL::TemporaryView<int64_t> roomIds,
                        HL::TemporaryStringView what, const Message* request)
{
    if (result.failedDevices.empty() && roomIds.empty()) return;
    Notify notify(Command::add, Component::error, Json::Value(),
                  MessageBuilder::requestError(what, request, result.failedDevices, roomIds));
    store.broadcast(std::move(notify));
}
