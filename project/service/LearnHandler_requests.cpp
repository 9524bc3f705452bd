// The app's learn requests: add, delete, lrn and unlrn. Each is checked, then answered at
// once, refused, turned into a cancel or a takeover of the running operation, or started
// as the new operation with a first progress reply.
#include <optional>

#include "data/database/Transaction.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "driver/Driver.h"
#include "enocean/Model.h"
#include "message/MessageHandler.h"
#include "message/RequestHelper.h"
#include "request/MessageBuilder.h"
#include "request/RequestError.h"
#include "service/LearnAdapter.h"
#include "service/LearnHandlerImpl.h"
#include "thing/Thing.h"
#include "util/Json.h"
#include "util/StringMap.h"

namespace {

using Impl = LearnHandler::Impl;

constexpr HL::CStringLiteralView vesk = "vesk";

// One member of an add's param: checks it and writes what it gives; false after answering.
using MemberReader = bool (*)(const RequestHelper::Rooms& rooms, Message& request, const Json::Value& value,
                              AddDeviceRequest& add);

bool refuseLearn(Message& request, HL::TemporaryStringView text)
{
    return Impl::respondError(&request, text);
}

bool readRoom(const RequestHelper::Rooms& rooms, Message& request, const Json::Value& value, AddDeviceRequest& add)
{
    std::shared_ptr<Room> room;
    if (!RequestHelper::parseRoom(rooms, request, value, room)) return false;
    add.room = room;
    return true;
}

bool readFunctionality(const RequestHelper::Rooms&, Message& request, const Json::Value& value, AddDeviceRequest& add)
{
    add.functionality = functionalityFromJson(value);
    return add.functionality != Functionality::invalid ||
           refuseLearn(request, "param.functionality must be null or a valid functionality");
}

bool readModel(const RequestHelper::Rooms&, Message& request, const Json::Value& value, AddDeviceRequest& add)
{
    if (request.component() == Component::thing) return HL::unexpectedParameter(&request, "model");
    if (value.isNull()) return true;
    if (value.isString()) {
        const HL::StringView model = HL::jsonStringView(value);
        if (model == "auto") return true;
        if (EnOcean::parseModel(model) != 0) {
            add.model = model.toString();
            return true;
        }
    }
    return refuseLearn(request, "param.model: no such model");
}

// Read again when the add is carried out: false only creates the device.
bool readLearn(const RequestHelper::Rooms&, Message& request, const Json::Value& value, AddDeviceRequest&)
{
    if (request.component() == Component::thing) return HL::unexpectedParameter(&request, "lrn");
    return value.isNull() || value.isBool() || refuseLearn(request, "param.lrn must be true, false or null");
}

bool readName(const RequestHelper::Rooms&, Message& request, const Json::Value& value, AddDeviceRequest& add)
{
    if (value.isNull()) return true;
    if (!value.isString() || value.asString().empty()) return refuseLearn(request, "invalid param.name");
    add.name = value.asString();
    return true;
}

// The adapter's members are checked with the adapter part, and a local add ignores them.
bool acceptForAdapter(const RequestHelper::Rooms&, Message&, const Json::Value&, AddDeviceRequest&)
{
    return true;
}

constexpr HL::string_map<MemberReader, 8> addMembers{{
    {"adapter", &acceptForAdapter},
    {"functionality", &readFunctionality},
    {"lrn", &readLearn},
    {"model", &readModel},
    {"name", &readName},
    {"props", &acceptForAdapter},
    {"room", &readRoom},
    {"technology", &acceptForAdapter},
}};

// The request's "id" names a device; the component must be device.
bool findDevice(Process& candidate, DataStorage& storage)
{
    Message& request = *candidate.request;
    if (request.component() != Component::device) return refuseLearn(request, "Expected component to be 'device'.");
    const std::optional<int64_t> id = MessageHandler::requestedId(request.id());
    std::shared_ptr<Device> device = id ? storage.getDevice(*id) : nullptr;
    if (!device) return refuseLearn(request, "Device not found.");
    candidate.device = device;
    return true;
}

// The param of a request that reads a member from it: absent is fine, anything but an
// object cannot be read.
bool readableParam(Message& request, Json::Value& param)
{
    param = request.param();
    return param.isNull() || param.isObject() || refuseLearn(request, "param must be an object");
}

// The parameters of an add; empty after answering a refusal. The members are read in
// byte order of their names, and the first refusal ends the reading.
std::optional<AddDeviceRequest> parseAddDeviceRequest(const RequestHelper::Rooms& rooms, Message& request)
{
    const Json::Value param = request.param();
    if (!param.isObject()) {
        Impl::respondError(&request, "param must be an object");
        return std::nullopt;
    }
    AddDeviceRequest add{vesk.toString(), {}, Functionality::none, Json::Value(), ""};
    for (const std::string& name : param.getMemberNames()) {
        const MemberReader* reader = addMembers.find(name);
        if (!reader) {
            HL::unexpectedParameter(&request, name);
            return std::nullopt;
        }
        if (!(*reader)(rooms, request, param[name], add)) return std::nullopt;
    }
    Json::Value client = request.client();
    if (!client.isNull() && !client.isObject()) {
        Impl::respondError(&request, "msg.client must be null or an object");
        return std::nullopt;
    }
    add.client = std::move(client);
    return add;
}

// The device or thing a delete is about, with the adapter part of an adapter's node; a delete
// without id, when allowed, names the adapter in its param.
bool resolveTarget(Message& request, std::weak_ptr<Device>& device, std::optional<VeskProcess>& vesk, bool allowNew,
                   DataStorage& storage)
{
    const Component component = request.component();
    if (component != Component::device && component != Component::thing)
        return refuseLearn(request, "expected component to be 'device' or 'thing'");
    const Json::Value id = request.id();
    if (id.isNull() && allowNew) return parseVeskProcess(request, vesk);
    const std::optional<int64_t> number = MessageHandler::requestedId(id);
    if (component == Component::thing) {
        std::shared_ptr<Thing> thing = number ? storage.getThing(*number) : nullptr;
        if (!thing) return refuseLearn(request, "thing not found");
        vesk.emplace(std::move(thing));
        return true;
    }
    const std::shared_ptr<Device> found = number ? storage.getDevice(*number) : nullptr;
    if (!found) return refuseLearn(request, "device not found");
    if (found->isVesk()) vesk.emplace(found->thing().lock());
    device = found;
    return true;
}

} // namespace

bool LearnHandler::Impl::readCommand(Process& candidate)
{
    Message& request = *candidate.request;
    switch (request.cmd()) {
    case Command::add: {
        std::optional<AddDeviceRequest> add = parseAddDeviceRequest(storage.rooms(), request);
        if (!add) return false;
        candidate.operation = Operation::Add;
        const bool throughAdapter = add->model == std::string_view(vesk);
        candidate.addRequest = std::move(add);
        return !throughAdapter || parseVeskProcess(request, candidate.vesk);
    }
    case Command::delete_: {
        Json::Value param;
        if (!readableParam(request, param)) return false;
        const Json::Value force = param.isMember("force") ? param["force"] : Json::Value(false);
        if (!force.isBool()) return refuseLearn(request, "'force' must be true or false");
        candidate.operation = force.asBool() ? Operation::ForceDelete : Operation::Delete;
        return resolveTarget(request, candidate.device, candidate.vesk, candidate.operation == Operation::Delete,
                             storage);
    }
    case Command::lrn:
        if (request.id().isNull()) {
            candidate.operation = Operation::Cancel;
            return true;
        }
        candidate.operation = Operation::Learn;
        return findDevice(candidate, storage);
    case Command::unlrn:
        candidate.operation = Operation::Unlearn;
        return findDevice(candidate, storage);
    default:
        return false;
    }
}

bool LearnHandler::Impl::checkCandidateDevice(const Process& candidate)
{
    const std::shared_ptr<Device> device = candidate.device.lock();
    if (!device) return true;
    Message& request = *candidate.request;
    switch (candidate.operation) {
    case Operation::Unlearn:
        return device->isLearned() || refuseLearn(request, "device is not paired");
    case Operation::ForceDelete:
        return candidate.vesk || refuseLearn(request, "this device cannot be force deleted");
    case Operation::Learn:
        return !device->isLearned() || refuseLearn(request, "device is already paired");
    default:
        return true;
    }
}

// Work without an adapter that needs no operation: answered now, whatever else runs.
bool LearnHandler::Impl::runImmediately(Process& candidate)
{
    if (candidate.vesk) return false;
    Message& request = *candidate.request;
    const std::shared_ptr<Device> device = candidate.device.lock();
    switch (candidate.operation) {
    case Operation::Delete:
        respondResult(device && storage.removeDevice(*device), request, "Deletion failed");
        return true;
    case Operation::Unlearn: {
        const bool unlearned = device && device->driver() && device->driver()->unlearn();
        if (unlearned) device->onLearnStateChanged();
        respondResult(unlearned, request, "Unlearning failed");
        return true;
    }
    case Operation::Add: {
        const Json::Value learn = request.param()["lrn"];
        if (!learn.isBool() || learn.asBool()) return false;
        const std::shared_ptr<Device> added = storage.addDevice(*candidate.addRequest, &request);
        if (added)
            request.respondSuccess(MessageBuilder::idObject(added->id()));
        else
            respondError(&request, "Adding device failed");
        return true;
    }
    default:
        return false;
    }
}

void LearnHandler::Impl::cancel(Message& request, HL::TemporaryStringView reason)
{
    stop(reason);
    respondResult(true, request, {});
}

// The new device, marked as made for an add whose teach-in has not completed, and the sender
// offset its teach-in takes reach the file in one commit, and so does the removal of a device
// that cannot be taught in: a refused add leaves nothing behind, however far its writes got. A
// commit that failed may none the less be in the file (it failed after its commit point): the
// device then leaves the model at once, as an unfinished teach-in's does, and the file only once
// the file takes its delete (asked again after a restart, by its mark), its offset recorded for
// it until the file no longer has it.
std::shared_ptr<Device> LearnHandler::Impl::addLearningDevice(const AddDeviceRequest& add, Message* request)
{
    std::shared_ptr<Device> device;
    bool learning = false;
    {
        Transaction addition(storage.getDatabase().get());
        if (addition.isActive()) device = storage.addDevice(add, request);
        if (!device) {
            respondError(request, "Adding device failed");
            return nullptr;
        }
        learning = markAddUnfinished(*device, true) && device->startLearning(request, &owner);
        // A device that cannot be taught in does not stay; committed or not, neither has it.
        if (!learning && removeDevice(*device)) {
            addition.commit();
            // Unless the driver refused the start with its own answer.
            respondError(request, "Adding device failed");
            return nullptr;
        }
        if (addition.commit() && learning) return device;
    }
    if (learning) device->stopLearning();
    discardDevice(*device);
    respondError(request, "Adding device failed");
    return nullptr;
}

void LearnHandler::Impl::start(Process& candidate)
{
    Message* request = candidate.request.get();
    std::shared_ptr<Device> device = candidate.device.lock();
    if (candidate.vesk) {
        if (!sendAdapterCommand(candidate, *candidate.vesk, veskHandler, true)) return;
    } else if (candidate.operation == Operation::Add) {
        device = addLearningDevice(*candidate.addRequest, request);
        if (!device) return;
    } else if (candidate.operation == Operation::Learn) {
        if (!device || !device->startLearning(request, &owner)) return;
    }
    process.swap(candidate);
    process.device = device;
    notifyLearnStateChanged();
    if (!process.isIdle() && process.request) process.request->respondProgress(LearnHandler::progressToJson(process));
}

void LearnHandler::Impl::answerBusy(Process& candidate)
{
    const std::shared_ptr<Device> device = candidate.device.lock();
    const bool sameDevice = device && process.concerns(device.get());
    const HL::StringView running = operationName(process.operation);
    Message& request = *candidate.request;
    if (!sameDevice) {
        HL::respondError(&request, "Another device is being ", running);
        return;
    }
    const auto isUnlearnOrDelete = [](Operation operation) {
        return operation == Operation::Unlearn || operation == Operation::Delete;
    };
    const bool bothLearn = process.operation == Operation::Learn && candidate.operation == Operation::Learn;
    if (bothLearn || (isUnlearnOrDelete(process.operation) && isUnlearnOrDelete(candidate.operation))) {
        takeOver(candidate);
        return;
    }
    HL::respondError(&request, "This device cannot simultaneously be ", running, " and ",
                     operationName(candidate.operation));
}

// The new request follows the running operation from here on; the old one is told.
void LearnHandler::Impl::takeOver(Process& candidate)
{
    Message& request = *candidate.request;
    Json::Value param;
    if (!readableParam(request, param)) return;
    const Json::Value takeover = param.isObject() ? param["takeover"] : Json::Value();
    if (!takeover.isBool() || !takeover.asBool()) {
        HL::respondError(&request, "param.takeover must be true to take over when a device is being ",
                         operationName(process.operation));
        return;
    }
    finish(process, false, "taken over by another request.");
    process.extendTimeout();
    process.request = std::move(candidate.request);
}

void LearnHandler::Impl::addDevice(std::unique_ptr<Message> request)
{
    deviceOf(process);
    Process candidate(clock);
    candidate.request = std::move(request);
    if (!readCommand(candidate)) return;
    const std::shared_ptr<Device> device = candidate.device.lock();
    // Only a request for the very device of the running operation meets it; one without a
    // device goes to the busy rules.
    const bool sameDevice = device && process.concerns(device.get());
    const bool cancelsAdd = isDeletion(candidate.operation) && process.operation == Operation::Add && sameDevice;
    if (candidate.operation == Operation::Cancel || cancelsAdd) {
        cancel(*candidate.request, "Cancelled by client");
        return;
    }
    if (!checkCandidateDevice(candidate) || runImmediately(candidate)) return;
    if (process.isIdle()) {
        start(candidate);
        return;
    }
    const bool replacesDeletion = candidate.operation == Operation::ForceDelete && sameDevice &&
                                  (process.operation == Operation::Unlearn || process.operation == Operation::Delete);
    if (replacesDeletion) {
        stop("force deleting instead");
        start(candidate);
        return;
    }
    answerBusy(candidate);
}
