#pragma once

#include "data/database/StoredProperties.h"
#include "data/rooms/RoomEnvironment.h"
#include "util/EnumSet.h"
#include "util/StringView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

class Database;
class Message;
class Transaction;

enum class AreaType : int32_t { common = 0, residential = 1, sdu = 2, none = 3 };

// Exact, case-sensitive: "common", "residential" or "sdu".
bool parseAreaType(HL::TemporaryStringView text, AreaType& out);

enum class AreaField : uint8_t { name = 0, type = 1, hNumber = 2, transNr = 3 };

// An area add or edit request, parsed; its views point into param.
struct AreaParam {
    explicit AreaParam(Json::Value requestParam) : param(std::move(requestParam)) {}

    // A name that only repeats the house number is stored empty.
    void dropNameEqualToHNumber();
    // Adds the field to changed when it was given and differs from the current text.
    void noteChange(HL::EnumSet<AreaField>& changed, AreaField field, HL::TemporaryStringView current,
                    HL::TemporaryStringView requested) const;

    Json::Value param;
    const Json::Value* props = nullptr;
    HL::EnumSet<AreaField> given;
    AreaType type = AreaType::none;
    HL::StringView typeName;
    HL::StringView name;
    HL::StringView hNumber;
    HL::StringView transNr;
};

// A part of the home that the fire alarm treats as one unit; rooms belong to areas. The
// effective transmission number of an "sdu" area is the hub's SDU number, never its own.
class Area {
public:
    Area(StoredProperties properties, AreaType type, std::string typeName, std::string name, std::string hNumber,
         std::string transNr, RoomEnvironment& environment = RoomEnvironment::inert());

    // Every stored area of a known type; "hNumber" is read for residential areas only.
    static std::vector<std::shared_ptr<Area>> loadAll(const std::shared_ptr<Database>& database,
                                                      RoomEnvironment& environment);
    // A new area from an add request; empty after answering the failure.
    static std::shared_ptr<Area> create(const std::shared_ptr<Database>& database, RoomEnvironment& environment,
                                        Message* request);

    int64_t id() const { return properties_.id(); }
    AreaType type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::string& hNumber() const { return hNumber_; }
    // The name, or the house number when the name is empty.
    const std::string& displayName() const { return name_.empty() ? hNumber_ : name_; }
    std::string transNr() const;

    Json::Value toJson() const;

    // The first failing check answers the request.
    static bool validateEdit(AreaParam& param, Message* request);
    // The fields' properties, written in the request's transaction, whose commit answers for them:
    // a rollback has the values they had wait again. False after answering the failure.
    static bool storeProps(Transaction& transaction, StoredProperties& properties, HL::EnumSet<AreaField> fields,
                           const AreaParam& param, Message* request);
    static bool commit(Transaction& transaction, Message* request);
    // False after answering the failure; the area is unchanged then.
    bool applyEdit(Message* request);
    bool removeFromDatabase(Message* request);
    void notifyEdited();
    // The hub's SDU number changed: an "sdu" area drops its own number and is announced.
    void sduTransNrChanged();

private:
    bool updateColumn(HL::EnumSet<AreaField> changed, AreaField field, Message* request, HL::CStringView sql,
                      HL::TemporaryStringView value);

    StoredProperties properties_;
    AreaType type_;
    std::string typeName_;
    std::string name_;
    std::string hNumber_;
    std::string transNr_;
    RoomEnvironment& environment_;
};
