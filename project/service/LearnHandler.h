#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "util/Function.h"
#include "util/StringView.h"
#include "util/TimeoutClock.h"

class DataStorage;
class Device;
class Message;
class MessageTranceiver;
class VeskHandler;
struct Process;

// Runs the device workflows that outlast one request, one at a time: including a node
// through an adapter service, excluding or force-deleting one, and adding, teaching in and
// unlearning devices whose drivers learn by themselves. The request gets progress replies
// while the operation runs and exactly one final reply. It also applies every adapter's
// inclusion and exclusion report to the home model, asked for or not.
//
// Its address is the learn responder that a driver keeps while it teaches a device in.
class LearnHandler {
public:
    // The operations' time-outs run on `clock`.
    LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler, MessageTranceiver& tranceiver,
                 HL::TimeoutClock::TimeSource clock = &HL::TimeoutClock::now);
    LearnHandler(const LearnHandler&) = delete;
    LearnHandler& operator=(const LearnHandler&) = delete;
    ~LearnHandler();

    // Takes an add, delete, lrn or unlrn request over; it is answered now or on later passes.
    void addDevice(std::unique_ptr<Message> request);
    // Ends the running operation, if any, answering its request with the reason, and tries once
    // more the deletes the file refused to devices of failed adds (the process ends next).
    void stop(HL::TemporaryStringView reason);
    // Once a pass of the main loop: completes a teach-in that waited for the outcome of an
    // earlier change once it is known, ends an operation whose time is up, and tries those
    // deletes again every 30 s.
    void checkTimeout();
    // The house's "learning" member: the running operation as the app sees it, or null.
    Json::Value learningJson() const;

    // A driver's teach-in of the device being added or learned moved on, or succeeded; a
    // success the file does not hold whole (the address the driver stored, an add's end of its
    // mark) ends as a failure.
    void reportLearnProgress(const Device& device, std::int64_t step);
    void reportLearnCompleted(Device& device, bool addressStored);
    // A driver's teach-in of the device being added or learned took its device while the file
    // takes no write (the outcome of an earlier change unknown): true, and the teach-in waits,
    // past its time-out, until the outcome is known; `complete` is then called once, to store
    // what it took and report it completed. False when it may complete now.
    bool completionWaits(const Device& device, HL::Function<void()> complete);
    // The completion of the device's teach-in waits (completionWaits).
    bool holdsWaitingCompletion(const Device& device) const;

    // The progress a record reports to its request; null without a request.
    static Json::Value progressToJson(const Process& process);
    // The service name of an adapter word from the request's member; empty after answering
    // the request when the word is refused.
    static std::string checkAdapterName(HL::TemporaryStringView word, HL::TemporaryStringView member,
                                        Message& request);
    // The types of the adapters' reports that change the home, as the report table has them: the
    // hub's own work, for whoever must go through each (the test that sweeps the hub's own work
    // through an unknown outcome).
    static std::vector<std::string> homeChangingReportTypes();

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};
