#pragma once

#include "data/ClientData.h"
#include "data/StoredProperties.h"
#include "enums/RoomType.h"
#include "util/EnumSet.h"

#include <cstdint>
#include <memory>

#include <json/value.h>

class Area;
class DataStorage;
class Database;
class Message;

// The members an add or edit request of a room gave.
enum class RoomField : uint8_t { area = 0, type = 1, outside = 2, triggers = 3, client = 4 };

// A room add or edit request, parsed and checked.
struct RoomEditRequest {
    Json::Value param;
    Json::Value client;
    HL::EnumSet<RoomField> given;
    std::shared_ptr<Area> area;
    HL::RoomType type;
    bool outside = false;
    const Json::Value* triggers = nullptr;
    bool valid = false;
};

// One room of the home: a row of the room table and an entry of the data store's room map.
class Room {
public:
    Room(std::shared_ptr<Database> database, int64_t id, HL::RoomType type, bool outside, std::weak_ptr<Area> area,
         bool isNew);

    int64_t id() const { return id_; }
    HL::RoomType type() const { return type_; }
    bool outside() const { return outside_; }
    std::shared_ptr<Area> area() const { return area_.lock(); }
    ClientData& clientData() { return client_; }
    // The client-data "name" when it is a non-empty string, else the type's display name.
    HL::StringView alias() const;

    // Set-up that needs the whole model; run once after the load or the addition.
    void initialize();

    Json::Value toJson() const;

    // Checks an add or edit request; the first failing check answers the request.
    static RoomEditRequest validateEdit(const DataStorage& store, Message& request);
    bool removeFromDatabase(Message* request);

private:
    std::shared_ptr<Database> database_;
    int64_t id_;
    HL::RoomType type_;
    bool outside_;
    std::weak_ptr<Area> area_;
    StoredProperties properties_;
    ClientData client_;
};
