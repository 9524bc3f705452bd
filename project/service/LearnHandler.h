#pragma once

#include "util/StringView.h"

class DataStorage;
class VeskHandler;

// Placeholder: its subsystem fills it in.
class LearnHandler {
public:
    LearnHandler(DataStorage& dataStorage, VeskHandler& veskHandler);
    LearnHandler(const LearnHandler&) = delete;
    LearnHandler& operator=(const LearnHandler&) = delete;
    void checkTimeout();
    // Ends the running learn operation, if any, answering its request with the reason.
    void stop(HL::TemporaryStringView reason);

private:
    DataStorage& dataStorage_;
    VeskHandler& veskHandler_;
};
