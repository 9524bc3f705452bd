#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <json/value.h>

#include "callback/CallbackPromise.h"
#include "data/device/AddDeviceRequest.h"
#include "data/store/DataInterfaces.h"
#include "enums/Component.h"
#include "service/LearnHandler.h"
#include "service/LearnProcess.h"
#include "util/StringView.h"

class Thing;
class VeskMessage;

// The learn handler's state and work. It holds exactly one operation record; every way of
// ending an operation first takes the record out, so that whatever the ending sets off (the
// store's pre-delete listeners, this one among them, and the house JSON) finds it idle.
class LearnHandler::Impl : public DataInterfaces::PreDeleteListener,
                           public DataInterfaces::DataReadListener,
                           public DataInterfaces::OutcomeKnownListener {
public:
    Impl(LearnHandler& owner, DataStorage& storage, VeskHandler& veskHandler, MessageTranceiver& tranceiver,
         HL::TimeoutClock::TimeSource clock);
    ~Impl() override;
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void onPreDelete(Component component, int64_t id) override;
    void onPreReplaceAll() override;
    // Discards the devices the file marks as made for an add whose teach-in never completed.
    void onDataRead() override;
    // Takes the reports kept while the outcome of a change was unknown, in the order they came.
    void onOutcomeKnown() override;

    // --- the operation's lifecycle (LearnHandler.cpp)
    // Leaves an idle record in `from` and returns what it held.
    Process takeProcess(Process& from);
    // The final reply; the record stays as it is.
    void finish(const Process& taken, bool success, HL::TemporaryStringView error);
    void reportProgress(Process& current, int64_t step);
    static Json::Value resultJson(const std::optional<VeskProcess>& vesk, const Device* device, Component component);
    // The record's device; a local operation whose device is gone is ended here.
    std::shared_ptr<Device> deviceOf(Process& record);
    void notifyLearnStateChanged();
    bool removeDevice(const Device& device);
    // The device made for an add that does not succeed leaves the model now, and the file as
    // soon as the file takes its delete, which frees its sender offset only then.
    void discardDevice(const Device& device);
    // Marks the device in the file as made for an add whose teach-in has not completed, in the
    // caller's transaction, or clears the mark, committed; false when the file does not have it
    // so. A device still marked at a load is discarded, whatever ended the process before.
    static bool markAddUnfinished(Device& device, bool unfinished);
    // Deletes the rows that discarded devices left in the file; those the file takes go.
    void removeDevicesLeftInFile();
    // The same once a pass, when the retry is due.
    void retryRemovalsWhenDue();
    void stop(HL::TemporaryStringView reason);
    // Runs the completion of the teach-in that waited for the outcome of an earlier change.
    void completeWaitingTeachIn();
    // Guarded: nothing is sent to a request that had any reply. Always false.
    static bool respondError(Message* request, HL::TemporaryStringView text);
    static void respondResult(bool success, Message& request, HL::TemporaryStringView error);

    // --- requests (LearnHandler_requests.cpp)
    void addDevice(std::unique_ptr<Message> request);

    // --- adapter reports (LearnHandler_reports.cpp)
    // The types of the reports that onMqttMessage reads.
    static std::vector<std::string> reportTypes();
    // A report that changes the home waits behind those kept (keepWhileOutcomeUnknown).
    void onMqttMessage(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onInclusionStatusReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onInclusionReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onExclusionStatusReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onExclusionReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onRemoveStatusReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onAdapterEvent(HL::StringView topic, HL::StringView payload, const VeskMessage& message);

    Process process;
    // The completion of the running teach-in, which took its device while the file took no write;
    // empty while none waits. It goes with the record (takeProcess). The only record of the wait:
    // the driver asks it (holdsWaitingCompletion).
    HL::Function<void()> waitingCompletion;
    DataStorage& storage;
    VeskHandler& veskHandler;
    MessageTranceiver& tranceiver;
    CallbackPromise messageRegistration;
    LearnHandler& owner;
    // Where every new operation's time-out takes the time from.
    HL::TimeoutClock::TimeSource clock;
    // Applied to an inclusion report that no running add of its adapter asked for.
    const AddDeviceRequest defaultAddRequest{"vesk", {}, Functionality::none, Json::Value(), ""};
    // Discarded devices whose rows the file has not let go yet (a full disk), and when to ask
    // it again. The file's mark of an unfinished add discards them again after a restart.
    std::vector<int64_t> devicesLeftInFile;
    HL::TimeoutClock removalRetry;
    // The adapters' reports that change the home and came while the outcome of a change was
    // unknown, or behind one that did, in the order they came: the file took no write then.
    struct KeptReport {
        std::string topic;
        std::string payload;
    };
    std::deque<KeptReport> keptReports;

private:
    // --- requests (LearnHandler_requests.cpp)
    bool readCommand(Process& candidate);
    bool checkCandidateDevice(const Process& candidate);
    bool runImmediately(Process& candidate);
    void cancel(Message& request, HL::TemporaryStringView reason);
    void start(Process& candidate);
    // The device of a local add, stored with the start of its teach-in; empty once the failure
    // is answered.
    std::shared_ptr<Device> addLearningDevice(const AddDeviceRequest& add, Message* request);
    void answerBusy(Process& candidate);
    void takeOver(Process& candidate);

    // --- reports (LearnHandler_reports.cpp)
    void reportStep(const VeskMessage& message, bool accepted, int64_t step);
    void finishExclusion(HL::StringView serv, const Thing* thing, bool deleted);
    // Keeps the report while the file takes no write from memory, or while earlier ones wait, so
    // that none is lost and none overtakes another; true when it is not to be taken now.
    bool keepWhileOutcomeUnknown(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void takeKeptReport(const KeptReport& report);
    // Keeps the report just taken when its own change met an outcome the file cannot tell.
    void keepIfItsOwnOutcomeIsUnknown(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    // Ends the running inclusion: its report added no thing.
    void failAdd();
};
