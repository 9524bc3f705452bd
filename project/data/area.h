#pragma once

#include "data/StoredProperties.h"
#include "util/EnumSet.h"
#include "util/StringView.h"

#include <cstdint>
#include <string>

#include <json/value.h>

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

    Json::Value param;
    const Json::Value* props = nullptr;
    HL::EnumSet<AreaField> given;
    AreaType type = AreaType::none;
    HL::StringView typeName;
    HL::StringView name;
    HL::StringView hNumber;
    HL::StringView transNr;
};

// A part of the home that the fire alarm treats as one unit; rooms belong to areas.
class Area {
public:
    // Loaded: reads "transNr", and "hNumber" for a residential area, from its properties.
    Area(StoredProperties properties, AreaType type, std::string typeName, std::string name);
    // Added: the properties hold the values the request gave.
    Area(StoredProperties properties, AreaType type, std::string typeName, std::string name, std::string hNumber,
         std::string transNr);

    int64_t id() const { return properties_.id(); }
    AreaType type() const { return type_; }
    const std::string& name() const { return name_; }
    const std::string& hNumber() const { return hNumber_; }
    // The name, or the house number when the name is empty.
    const std::string& displayName() const { return name_.empty() ? hNumber_ : name_; }
    // The number the area's alarm reports carry: the site's SDU number for an sdu area,
    // else its own.
    HL::StringView transNr() const;

    Json::Value toJson() const;
    // {"cmd": "edit", "component": "area", "id", "param": the JSON} to the apps and the bus.
    void notifyEdited() const;
    // The site's SDU number changed: an sdu area drops a number of its own, and announces
    // the number it now reports.
    void sduTransNrChanged();

    // The first failing check answers the request.
    static bool validateEdit(AreaParam& param, Message* request);
    static bool storeProps(StoredProperties& properties, const AreaParam& param);
    static bool commit(Transaction& transaction, Message* request);
    bool removeFromDatabase(Message* request);

private:
    StoredProperties properties_;
    AreaType type_;
    std::string typeName_;
    std::string name_;
    std::string hNumber_;
    std::string transNr_;
};
