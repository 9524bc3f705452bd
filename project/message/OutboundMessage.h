#pragma once

#include <cstdint>
#include <string>

// One text waiting for the sender thread.
struct OutboundMessage {
    enum Kind : int32_t {
        ToOne = 0,       // to the client with clientId
        ToAll = 1,       // to every client
        ToAllExcept = 2, // to every client but the one with clientId
        Ready = 3,       // no text: the client with clientId has finished its handshake
    };

    std::string payload; // the complete frame text
    int64_t clientId = 0;
    Kind kind = ToOne;
};
