#pragma once

#include "data/ClientData.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <json/value.h>

class Database;
class Macro;
class Message;

// A scene the app runs on demand: a macro of its own.
class Shortcut {
public:
    Shortcut(std::shared_ptr<Database> database, int64_t id, std::shared_ptr<Macro> macro, bool isNew);

    int64_t id() const { return id_; }
    Json::Value toJson() const;
    // Deletes the shortcut's macro; the shortcut row goes with it by the schema's cascade.
    bool removeFromDatabase(Message* request);

    // Every row of the shortcut table whose ids are integers, in row order.
    static std::vector<std::shared_ptr<Shortcut>> loadAll(const std::shared_ptr<Database>& database);

private:
    std::shared_ptr<Database> database_;
    int64_t id_;
    std::shared_ptr<Macro> macro_;
    ClientData client_;
};
