#pragma once

#include <cstdint>
#include <memory>

#include <json/value.h>

class Database;
class Message;

// Stored room and device settings that scenes, house modes and timers execute.
class Macro {
public:
    Macro(std::shared_ptr<Database> database, int64_t id);

    int64_t id() const { return id_; }
    // The action object: {"device": {...}, "room": {...}}, members left out when empty.
    Json::Value toJson() const;
    bool removeFromDatabase(Message* request);

private:
    std::shared_ptr<Database> database_;
    int64_t id_;
};
