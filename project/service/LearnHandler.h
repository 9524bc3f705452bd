#pragma once

#include "callback/CallbackPromise.h"
#include "data/AddDeviceRequest.h"
#include "util/StringView.h"

class DataStorage;
class VeskHandler;
class VeskMessage;

// Follows the adapters' inclusion and exclusion reports into the home model: a new node
// becomes a thing with its devices, a newer report of a known node updates its thing, an
// excluded node's thing goes with its devices. Adapters may include and exclude nodes on
// their own, so the reports are applied whether or not the app asked for them.
class LearnHandler {
public:
    LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler);
    LearnHandler(const LearnHandler&) = delete;
    LearnHandler& operator=(const LearnHandler&) = delete;
    void checkTimeout();
    // Ends the running learn operation, if any, answering its request with the reason.
    void stop(HL::TemporaryStringView reason);

    void onInclusionReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);
    void onExclusionReport(HL::StringView topic, HL::StringView payload, const VeskMessage& message);

private:
    void onEvent(HL::StringView topic, HL::StringView payload, const VeskMessage& message);

    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
    // The parameters of a node an adapter included by itself.
    AddDeviceRequest defaultAddRequest_{"vesk", {}, Functionality::none, Json::Value(), ""};
    CallbackPromise eventRegistration_;
};
