#pragma once

#include "util/StringView.h"

#include <memory>

#include <json/value.h>

class CallbackService;
class DataStorage;
class Message;
class MessageTranceiver;

namespace VeskUpgrade {

// The hub's "vesk" object: follows the adapter-upgrade daemon (reachable, installing with
// its progress) and lists the devices an earlier upgrade could not migrate. Every change is
// announced to the apps, and each WebSocket client that connects is sent the current status.
class Upgrader {
public:
    class Impl;

    Upgrader(CallbackService& callbacks, DataStorage& dataStorage, MessageTranceiver& tranceiver);
    ~Upgrader();
    Upgrader(const Upgrader&) = delete;
    Upgrader& operator=(const Upgrader&) = delete;

    void statusToJson(Json::Value& out) const;
    // The status only changes from the daemon's side: true when the request's param agrees
    // with it (the caller answers success); false after an error was answered.
    bool edit(Message& request) const;

    // An edit may only repeat the status: true when the request's param agrees with it;
    // false after answering why not.
    static bool checkEdit(const Json::Value& status, Message& request);
    // Answers the request, unless it was answered, with text, ": " and the quoted detail when
    // there is one. Always false.
    static bool rejectRequest(Message& request, HL::TemporaryStringView text, HL::TemporaryStringView detail);

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace VeskUpgrade
