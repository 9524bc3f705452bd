// The learn operation's lifecycle: taking it out, the final and progress replies, stopping,
// the time-out, the house's "learning" member and the hooks of a driver's teach-in.
#include "service/LearnHandler.h"

#include "data/database.h"
#include "data/database/SQLStatement.h"
#include "data/database/StoredProperties.h"
#include "data/database/Transaction.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "request/Command.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "service/LearnAdapter.h"
#include "service/LearnHandlerImpl.h"
#include "thing/Thing.h"
#include "util/LogTags.h"
#include "vesk/VeskHandler.h"

#include <algorithm>
#include <utility>

namespace {

// How often a delete the file refused (a full disk) is tried again.
constexpr std::int64_t removalRetryMs = 30'000;

// The device property that marks a device made for an add whose teach-in has not completed.
constexpr HL::CStringLiteralView addUnfinishedProperty = "addUnfinished";

// The devices the file marks so.
std::vector<int64_t> devicesOfUnfinishedAdds(Database& database)
{
    // A statement that cannot be prepared or bound gives an empty list, so onDataRead discards
    // nothing on that load and the marks stay for the next one.
    std::vector<int64_t> ids;
    // Matches on the property's name alone: a row counts as a mark whatever value it holds.
    SQLStatement marked(database, "SELECT deviceId FROM deviceproperty WHERE propertyName = ?1;");
    if (!marked.isValid() || !marked.bindText(1, addUnfinishedProperty, false)) return ids;
    int64_t id = 0;
    while (marked.next())
        if (marked.getInt64(0, id)) ids.push_back(id);
    return ids;
}

} // namespace

LearnHandler::LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler, MessageTranceiver& tranceiver,
                           HL::TimeoutClock::TimeSource clock)
    : impl_(std::make_unique<Impl>(*this, dataStorage, veskHandler, tranceiver, clock))
{
}

// Defaulted here, where Impl is a complete type; the header only declares it, and unique_ptr needs
// the full type to delete it.
LearnHandler::~LearnHandler() = default;

void LearnHandler::addDevice(std::unique_ptr<Message> request)
{
    impl_->addDevice(std::move(request));
}

void LearnHandler::stop(HL::TemporaryStringView reason)
{
    impl_->stop(reason);
    // Comes second because stopping an add can itself put a device on the list; it then gets its
    // second try at once instead of after the retry delay.
    impl_->removeDevicesLeftInFile();
}

// A teach-in whose completion waits for the outcome of an earlier change ends with it: its
// device answered, and may not again, so no time-out ends it meanwhile.
void LearnHandler::checkTimeout()
{
    const Process& current = impl_->process;
    if (impl_->waitingCompletion) {
        // While the outcome stays unknown this branch does nothing, and taking it skips the expiry
        // check below.
        if (!impl_->storage.outcomeUnknown()) impl_->completeWaitingTeachIn();
    } else if (!current.isIdle() && current.timeout.expired()) {
        impl_->stop("timed out");
    }
    // Runs with no operation in progress too, since refused deletes outlive the add that caused
    // them.
    impl_->retryRemovalsWhenDue();
}

Json::Value LearnHandler::learningJson() const
{
    const Process& current = impl_->process;
    // Null covers both the idle record and an operation that runs without a request.
    if (!current.request) return Json::Value();
    Json::Value learning = progressToJson(current);
    learning["cmd"] = commandName(current.request->cmd());
    if (isDeletion(current.operation))
        learning["force"] = current.operation == Operation::ForceDelete;
    return learning;
}

void LearnHandler::reportLearnProgress(const Device& device, std::int64_t step)
{
    if (!impl_->process.isLocalLearnOf(device)) {
        HL::log(HL::LogLevel::warn, HL::LogTag::learnHandler, "reportLearnProgress() called, but no device is being paired.");
        return;
    }
    impl_->reportProgress(impl_->process, step);
}

void LearnHandler::reportLearnCompleted(Device& device, bool addressStored)
{
    if (!impl_->process.isLocalLearnOf(device)) {
        HL::log(HL::LogLevel::warn, HL::LogTag::learnHandler, "reportLearnCompleted() called, but no device is being paired.");
        return;
    }
    // Success only once the device is stored whole: its address, what waits among the deferred
    // writes, and, for an add, its teach-in completed.
    const bool stored = addressStored && impl_->storage.flushDeferredWrites() &&
                        (impl_->process.operation != Operation::Add || Impl::markAddUnfinished(device, false));
    // The checks above stop at the first failure, with the mark cleared last. A device whose
    // address or deferred writes failed therefore keeps its mark, and if its delete is refused as
    // well, the next load discards it. For a device that was merely being learned again, stop()
    // ends the teach-in and leaves the device in place.
    if (!stored) {
        impl_->stop("failed to store the learned device");
        return;
    }
    device.onLearnStateChanged();
    // The record is taken out before the reply, so the house is published without the operation
    // first and the request is answered from the taken copy.
    const Process taken = impl_->takeProcess(impl_->process);
    impl_->finish(taken, true, {});
}

bool LearnHandler::completionWaits(const Device& device, HL::Function<void()> complete)
{
    // False also for a device that is not the one being taught in: its caller goes on, and
    // reportLearnCompleted then turns it away with a warning.
    if (!impl_->storage.outcomeUnknown() || !impl_->process.isLocalLearnOf(device)) return false;
    if (!impl_->waitingCompletion)
        HL::log(HL::LogLevel::info, HL::LogTag::learnHandler, "the teach-in of device ", device.id(),
                " is stored once the outcome of an earlier change is known");
    // A repeated call replaces the completion that waits, so one runs however often the driver
    // asks; the log line above is written for the first.
    impl_->waitingCompletion = complete;
    return true;
}

bool LearnHandler::holdsWaitingCompletion(const Device& device) const
{
    // The completion does not say whose it is. The record does, which holds because takeProcess
    // clears the completion whenever it empties the running record.
    return impl_->waitingCompletion && impl_->process.isLocalLearnOf(device);
}

Json::Value LearnHandler::progressToJson(const Process& process)
{
    if (!process.request) return Json::Value();
    // An adapter's inclusion has no thing to show before its inclusion report.
    Json::Value progress(Json::objectValue);
    if (process.operation != Operation::Add || !process.vesk) {
        // A local add also gets an "id", the new device's; the other operations get "thing" and
        // "devices" without one.
        const Component component = process.operation == Operation::Add ? Component::device : Component::null;
        progress = Impl::resultJson(process.vesk, process.device.lock().get(), component);
    }
    // For an adapter's inclusion, ADD_NODE_ADDED gives step 2; a status text missing from the step
    // table gives step 0.
    progress["step"] = Json::Int64(process.step);
    progress["timeoutIn"] = Json::Int64(process.timeout.remaining());
    if (process.vesk && !process.vesk->progress.empty()) progress["vesk"]["progress"] = process.vesk->progress;
    return progress;
}

LearnHandler::Impl::Impl(LearnHandler& owner, DataStorage& storage, VeskHandler& veskHandler,
                         MessageTranceiver& tranceiver, HL::TimeoutClock::TimeSource clock)
    : storage(storage),
      veskHandler(veskHandler),
      tranceiver(tranceiver),
      messageRegistration(veskHandler.addEventTypeListener(reportTypes(), {this, &Impl::onMqttMessage})),
      owner(owner),
      clock(clock)
{
    // Impl is all three kinds of listener, so each cast names the one being registered; the
    // destructor removes them in reverse order.
    storage.addListener(static_cast<DataInterfaces::PreDeleteListener*>(this));
    storage.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
    storage.addListener(static_cast<DataInterfaces::OutcomeKnownListener*>(this));
}

LearnHandler::Impl::~Impl()
{
    storage.removeListener(static_cast<DataInterfaces::OutcomeKnownListener*>(this));
    storage.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
    storage.removeListener(static_cast<DataInterfaces::PreDeleteListener*>(this));
    // A local operation whose device is already gone still gets its final reply here. On an idle
    // record this has no effect, as there is no request to answer.
    deviceOf(process);
}

Process LearnHandler::Impl::takeProcess(Process& from)
{
    // Only the running record owns the waiting completion; taking a candidate or an already taken
    // copy must leave it alone.
    if (&from == &process) waitingCompletion = {};
    Process taken;
    taken.swap(from);
    // Published after the swap, so learningJson() already reads the emptied record and the house
    // shows no learning.
    if (!taken.isIdle()) notifyLearnStateChanged();
    return taken;
}

void LearnHandler::Impl::finish(const Process& taken, bool success, HL::TemporaryStringView error)
{
    Message* request = taken.request.get();
    // An operation without a request ends silently.
    if (!request) return;
    if (!success) {
        request->respondError(error);
        return;
    }
    Json::Value param;
    // Only an add has something to return; the other operations succeed with a null param.
    if (taken.operation == Operation::Add)
        param = resultJson(taken.vesk, taken.device.lock().get(), request->component());
    request->respondSuccess(param);
}

void LearnHandler::Impl::reportProgress(Process& current, int64_t step)
{
    // Step and time-out change before anything is sent, because both the house JSON and the
    // progress reply read them from the record.
    current.step = step;
    current.extendTimeout();
    notifyLearnStateChanged();
    if (current.request) current.request->respondProgress(progressToJson(current));
}

Json::Value LearnHandler::Impl::resultJson(const std::optional<VeskProcess>& vesk, const Device* device,
                                           Component component)
{
    Json::Value result(Json::objectValue);
    // Both members exist in every result, null and an empty array until filled. The references
    // write into the result itself, and "id" is copied from them, so it has to be set last. A
    // thing 7 with devices 12 and 13 gives thing 7, devices [12, 13], and id 7 for
    // Component::thing or 12 for Component::device.
    Json::Value& thingId = result["thing"] = Json::Value();
    Json::Value& devices = result["devices"] = Json::Value(Json::arrayValue);
    if (vesk) {
        if (vesk->thing) {
            thingId = Json::Int64(vesk->thing->id());
            for (const Device* member : vesk->thing->devices()) devices.append(Json::Int64(member->id()));
        }
    } else if (device) {
        devices.append(Json::Int64(device->id()));
    }
    switch (component) {
    case Component::null:
        break;
    case Component::thing:
        result["id"] = thingId;
        break;
    case Component::device:
        result["id"] = devices.empty() ? Json::Value() : devices[0];
        break;
    default:
        result["id"] = Json::Value();
        break;
    }
    return result;
}

std::shared_ptr<Device> LearnHandler::Impl::deviceOf(Process& record)
{
    std::shared_ptr<Device> device = record.device.lock();
    // Null has two meanings for callers: an adapter's record that holds no device and goes on, or
    // a local operation that has just been ended and answered, leaving the record idle.
    if (!device && !record.vesk) {
        const Process taken = takeProcess(record);
        finish(taken, false, "device surprisingly gone");
    }
    return device;
}

void LearnHandler::Impl::notifyLearnStateChanged()
{
    storage.publishHouseChanged(tranceiver);
}

bool LearnHandler::Impl::removeDevice(const Device& device)
{
    return storage.removeDevice(device);
}

void LearnHandler::Impl::discardDevice(const Device& device)
{
    const int64_t id = device.id();
    // A device the model no longer holds has nothing left to discard; the id may be another's.
    if (storage.getDevice(id).get() != &device || removeDevice(device)) return;
    HL::log(HL::LogLevel::error, HL::LogTag::learnHandler, "device ", id,
            " is left in the file until the file takes its delete");
    // Listed once, however often the same device is discarded, so a sweep tries its row once.
    if (std::ranges::find(devicesLeftInFile, id) == devicesLeftInFile.end()) devicesLeftInFile.push_back(id);
    removalRetry = HL::TimeoutClock(removalRetryMs, clock);
    // Last, as the model may hold the final reference; stop() and onDataRead() keep a shared
    // pointer across the call.
    storage.forgetDevice(device);
}

bool LearnHandler::Impl::markAddUnfinished(Device& device, bool unfinished)
{
    StoredProperties& properties = *device.storedProperties();
    Transaction transaction(properties.database().get());
    // Without an active transaction nothing is written; true means that both the write and the
    // commit went through.
    return transaction.isActive() && properties.setNow(addUnfinishedProperty, unfinished ? "1" : "") &&
           transaction.commit();
}

void LearnHandler::Impl::removeDevicesLeftInFile()
{
    // An id the model holds again is a device added since, whose row it is now: the discarded
    // one's never reached the file.
    std::erase_if(devicesLeftInFile,
                  [this](int64_t id) { return storage.getDevice(id) || storage.removeDeviceRow(id); });
    // Restarted after the sweep, so rows refused again wait another 30'000 ms instead of being
    // tried on every pass.
    removalRetry = HL::TimeoutClock(removalRetryMs, clock);
}

void LearnHandler::Impl::retryRemovalsWhenDue()
{
    if (!devicesLeftInFile.empty() && removalRetry.expired()) removeDevicesLeftInFile();
}

void LearnHandler::Impl::stop(HL::TemporaryStringView reason)
{
    // With the record already out, the pre-delete call that discardDevice sets off below finds an
    // idle process and returns, instead of stopping the same operation again.
    Process taken = takeProcess(process);
    if (taken.isIdle()) return;
    if (taken.vesk) {
        sendAdapterCommand(taken, *taken.vesk, veskHandler, false);
    } else {
        const std::shared_ptr<Device> device = deviceOf(taken);
        // deviceOf has then answered the request with its own error, so the reason given here is
        // not sent.
        if (!device) return;
        if (taken.operation == Operation::Add || taken.operation == Operation::Learn) device->stopLearning();
        // The device made for the add leaves the model with it.
        if (taken.operation == Operation::Add) discardDevice(*device);
    }
    finish(taken, false, reason);
}

// A device the model no longer holds took its driver, and the completion, with it.
void LearnHandler::Impl::completeWaitingTeachIn()
{
    // Moved out before it runs: completing the teach-in takes the record, which clears the member,
    // and the function must not be destroyed while it executes. The empty member also lets the
    // completion be stored anew.
    const HL::Function<void()> complete = std::exchange(waitingCompletion, {});
    if (deviceOf(process)) complete();
}

bool LearnHandler::Impl::respondError(Message* request, HL::TemporaryStringView text)
{
    return HL::respondIfFailed(false, request, text);
}

void LearnHandler::Impl::respondResult(bool success, Message& request, HL::TemporaryStringView error)
{
    if (success)
        request.respondSuccess(Json::Value());
    else
        request.respondError(error);
}

void LearnHandler::Impl::onPreDelete(Component component, int64_t id)
{
    if (component != Component::device || process.isIdle()) return;
    // May itself end an operation whose device has vanished; the null check below covers that.
    const std::shared_ptr<Device> device = deviceOf(process);
    if (!device || device->id() != id) return;
    // A deletion's own work; its report ends it.
    if (isDeletion(process.operation)) return;
    stop("device is being deleted");
}

void LearnHandler::Impl::onPreReplaceAll()
{
    // Before the list is cleared, because stopping an add can still put its device there.
    if (!process.isIdle()) stop("core configuration is being replaced");
    // The rows were the replaced home's.
    devicesLeftInFile.clear();
}

void LearnHandler::Impl::onDataRead()
{
    // The ids are collected in full first, so the query is finished before discardDevice starts
    // deleting.
    for (const int64_t id : devicesOfUnfinishedAdds(*storage.getDatabase())) {
        const std::shared_ptr<Device> device = storage.getDevice(id);
        if (!device) continue;
        HL::log(HL::LogLevel::warn, HL::LogTag::learnHandler, "device ", id,
                " was made for an add whose teach-in did not complete: it is removed");
        discardDevice(*device);
    }
}
