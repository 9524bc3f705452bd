#pragma once

#include "data/ClientData.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <json/value.h>

class DataStorage;
class Database;
class Macro;
class Message;

// A timer that fires its macro on its pattern.
class Timer {
public:
    Timer(std::shared_ptr<Database> database, int64_t id, bool enabled, std::shared_ptr<Macro> macro, bool isNew);

    int64_t id() const { return id_; }
    bool enabled() const { return enabled_; }
    Json::Value toJson() const;
    // Deletes the timer's own macro; the timer row goes with it by the schema's cascade.
    bool removeFromDatabase(Message* request);

    // One timer per row of the timer table whose ids are integers, in row order.
    static std::vector<std::shared_ptr<Timer>> loadAll(DataStorage& store);

private:
    std::shared_ptr<Database> database_;
    int64_t id_;
    bool enabled_;
    std::shared_ptr<Macro> macro_;
    ClientData client_;
};
