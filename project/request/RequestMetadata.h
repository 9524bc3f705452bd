#pragma once

#include <cstdint>
#include <string>
#include <variant>

// Where an app request came from, and so where its answer goes.
struct RequestMetadata {
    // A request that came over the bus as "cmd.ls7.request".
    struct Vesk {
        std::string uid;    // the request's "uid"; empty when it had none
        std::string respTo; // the bus topic the response is published on
    };
    // A request that came as a text frame from a WebSocket client.
    struct Websocket {
        int64_t clientId = -1;
    };

    std::string src; // the requester's name; the response is addressed to it
    std::variant<Vesk, Websocket> origin;

    const Vesk* vesk() const { return std::get_if<Vesk>(&origin); }
    const Websocket* websocket() const { return std::get_if<Websocket>(&origin); }
};
