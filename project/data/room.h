#pragma once

#include "data/ClientData.h"
#include "data/RoomPropertySet.h"
#include "data/StoredProperties.h"
#include "enums/RoomType.h"
#include "message/Settable.h"
#include "util/EnumSet.h"

#include <cstdint>
#include <memory>
#include <optional>

#include <json/value.h>

class Area;
class DataStorage;
class Database;
class Message;
class TriggerPlan;
class VeskHandler;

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
class Room : public MessageInterfaces::Settable {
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

    // The aggregated values of the room, each with its encoding of "no value".
    std::optional<double> temperature() const; // none at -500 or below
    double heatingDesired() const { return heatingDesired_; } // none at -500 or below
    int humidity() const { return humidity_; }                // none below 0
    double illuminance() const { return illuminance_; }       // none below 0 or NaN
    int presence() const { return presence_; }                // -1 none, 0 no, else yes
    int openState() const { return openState_; }
    int smoke() const { return smoke_; }
    int waterLeakage() const { return waterLeakage_; }

    // Stores a new heating target; a change of less than 0.001 is none.
    void setHeatingDesired(double target);
    void markChanged(RoomProperty property) { changed_.add(property); }
    // Announces the changed values on the bus, then forgets them.
    void sendChangeNotification(VeskHandler& handler);

    // Set-up that needs the whole model; run once after the load or the addition.
    void initialize();

    Json::Value toJson() const;

    // Checks an add or edit request; the first failing check answers the request.
    static RoomEditRequest validateEdit(const DataStorage& store, Message& request);
    bool removeFromDatabase(Message* request);

    // Set requests (room_set.cpp): {"heating": {"desired": <number from 5 to 50>}}.
    bool validateSet(const Json::Value& param, Message* request) override;
    bool set(const Json::Value& param, Message* request) override;

    // The plan of the macro run that applies one of the room's entries, set and cleared by
    // TriggerPlanTransaction; while there is one, the room's heating commands join it.
    TriggerPlan* triggerPlan() const { return triggerPlan_; }
    void setTriggerPlan(TriggerPlan* plan) { triggerPlan_ = plan; }

private:
    std::shared_ptr<Database> database_;
    int64_t id_;
    HL::RoomType type_;
    bool outside_;
    std::weak_ptr<Area> area_;
    StoredProperties properties_;
    ClientData client_;
    double temperature_ = -500.0;
    double heatingDesired_ = -500.0;
    int humidity_ = -1;
    double illuminance_ = -1.0;
    int presence_ = -1;
    int openState_ = -1;
    int smoke_ = -1;
    int waterLeakage_ = -1;
    RoomPropertySet changed_;
    TriggerPlan* triggerPlan_ = nullptr;
};
