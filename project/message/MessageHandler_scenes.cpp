// The routes of shortcuts, house modes and timers.
#include "message/MessageHandler.h"

#include "data/datastorage.h"
#include "data/scenes/housemode.h"
#include "data/scenes/shortcut.h"
#include "service/TimerService.h"
#include "timers/Timer.h"

namespace {

// Null means that getById has already answered "not found", so callers stop without a reply of
// their own.
std::shared_ptr<Shortcut> findShortcut(const DataStorage& store, Message& request)
{
    return MessageHandler::getById(store.shortcuts(), Component::shortcut, request);
}

// Running a scene may answer the request already, with the refusal of one of its rooms or
// devices; the success then stays unsent, so that the request gets exactly one answer.
void answerRun(MessageInterfaces::Settable& scene, Message& request)
{
    // The result is kept instead of being answered at once, because isAnswered can only tell of a
    // refusal after the run.
    const bool ran = scene.set(request.param(), &request);
    // A run that returns true after a device refused sends nothing more; one that returns true
    // with no answer yet sends the success.
    if (!request.isAnswered()) MessageHandler::respondOkIf(ran, request);
}

} // namespace

void MessageHandler::getShortcut(std::unique_ptr<Message>& request)
{
    if (const std::shared_ptr<Shortcut> shortcut = findShortcut(services_.dataStorage, *request))
        request->respondSuccess(shortcut->toJson());
}

void MessageHandler::setShortcut(std::unique_ptr<Message>& request)
{
    if (const std::shared_ptr<Shortcut> shortcut = findShortcut(services_.dataStorage, *request))
        answerRun(*shortcut, *request);
}

void MessageHandler::editShortcut(Message& request)
{
    // No lookup and no reply happen here, unlike in setShortcut: the static edit gets the whole
    // store and the request, and both are left to it.
    Shortcut::edit(services_.dataStorage, request);
}

void MessageHandler::getHouseMode(std::unique_ptr<Message>& request)
{
    if (const std::shared_ptr<HouseMode> mode = getMode(services_.dataStorage, *request))
        request->respondSuccess(mode->toJson());
}

void MessageHandler::setHouseMode(std::unique_ptr<Message>& request)
{
    // Shares answerRun with the shortcuts, so a refusal sent during the run is not followed by a
    // success here either.
    if (const std::shared_ptr<HouseMode> mode = getMode(services_.dataStorage, *request)) answerRun(*mode, *request);
}

void MessageHandler::editHouseMode(Message& request)
{
    HouseMode::edit(services_.dataStorage, request);
}

void MessageHandler::getTimer(std::unique_ptr<Message>& request)
{
    if (const auto timer = getById(services_.dataStorage.timers(), Component::timer, *request))
        request->respondSuccess(timer->toJson());
}

void MessageHandler::editTimer(Message& request)
{
    if (const auto timer = getById(services_.dataStorage.timers(), Component::timer, request))
        respondOkIf(timer->edit(request, services_.timerService), request);
}
