#pragma once

#include <memory>
#include <vector>

#include <json/value.h>

#include "data/database/Transaction.h"
#include "triggers/interfaces/ServicePropertySetOperation.h"
#include "util/StringView.h"

class Database;
class Message;
class ServiceProperty;

// Makes one set or edit request all-or-nothing: every property is set inside one database
// savepoint and its undo operation held; commit settles the database and then reports the
// changed properties, and the destructor rolls back, in memory and in the database, what
// was not committed. Its user keeps a ServiceValueTransaction open around it, so that the
// request is reported once. Every request pointer may be null.
class ServicePropertyTransaction {
public:
    using PropertyList = std::vector<ServiceProperty*>;

    // Works in memory only without a database; inactive when the savepoint cannot open.
    explicit ServicePropertyTransaction(Database* database);
    ~ServicePropertyTransaction();
    ServicePropertyTransaction(const ServicePropertyTransaction&) = delete;
    ServicePropertyTransaction& operator=(const ServicePropertyTransaction&) = delete;

    bool isActive() const { return active_; }
    // The first property of the name, byte for byte; else "property '<name>' not found".
    static ServiceProperty* findProperty(const PropertyList& properties, HL::TemporaryStringView name,
                                         Message* request);
    bool set(ServiceProperty& property, const Json::Value& value, Message* request);
    // Every member but "enabled", in ascending name order; the first failure stops.
    bool setAll(const Json::Value& param, const PropertyList& properties, Message* request);
    // Whether this batch really changed the property.
    bool contains(const ServiceProperty& property) const;
    bool commit(Message* request);
    // Checks every member but "enabled" without changing anything.
    static bool validateAll(const PropertyList& properties, const Json::Value& param, Message* request);

private:
    Transaction transaction_;
    bool active_;
    std::vector<std::unique_ptr<ServicePropertySetOperation>> operations_;
    std::vector<const ServiceProperty*> changed_;
};
