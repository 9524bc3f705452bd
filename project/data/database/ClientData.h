#pragma once

#include "data/database/Transaction.h"
#include "enums/Component.h"
#include "util/StringView.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Json {
class FastWriter;
}
class Database;
class Message;
class SQLStatement;

// The free-form JSON object that apps attach to a device, room, timer or shortcut, one
// member per row of the owner's client-data table. Only "name" means anything to the
// system: devices and rooms show it as their display name.
//
// The object in memory always equals the owner's rows: an update reaches memory only after
// its commit, and when a transaction enclosing that commit rolls back, the object it had
// before comes back (the file may not be readable while it rolls back).
class ClientData {
public:
    struct Queries {
        const char* table;
        HL::CStringLiteralView selectAll;
        HL::CStringLiteralView upsert;
        const char* deleteOne;
    };
    // The statements of the component's table; null for a component without one.
    static const Queries* queries(Component component);

    // Unless the owner is new, loads its rows.
    ClientData(std::shared_ptr<Database> database, Component component, std::int64_t owner, bool isNew);
    ~ClientData();
    ClientData(const ClientData&) = delete;
    ClientData& operator=(const ClientData&) = delete;

    const Json::Value& json() const { return data_; }
    // json() as HL::appendJsonText writes it, written again only after a change: the
    // owners' change notifications carry it every time.
    const std::string& jsonText() const;
    // The member's text when it is a JSON string, else the empty text.
    HL::StringView getString(HL::TemporaryStringView name) const;

    // Applies a request's "client" value in one transaction: a null member deletes its
    // row, any other is written. The object changes only after the commit. A failure
    // answers the request (when given and not yet answered) and returns false.
    bool update(const Json::Value& value, Message* request);
    // Writes one member holding the text; inside a caller's transaction, its rollback
    // takes the member out of memory again.
    void setText(HL::TemporaryStringView name, HL::TemporaryStringView text);

    // Writes one row whose value is the member's compact JSON text.
    static bool insert(SQLStatement& insert, Json::FastWriter& writer, std::int64_t owner,
                       HL::TemporaryStringView name, const Json::Value& value, Message* request);

private:
    // Before a change: a rollback of the transaction, or of one enclosing it, puts the object back.
    void restoreOnRollback(Transaction& transaction);
    // data_ for a change, which drops the kept text.
    Json::Value& members();
    void load();
    // A row's value; one that no reader may be given is null, with an error line.
    Json::Value readStoredValue(const Queries& table, const std::string& name, const std::string& text) const;
    bool writeMembers(const Json::Value& value, const Queries& queries, Message* request);

    std::shared_ptr<Database> database_;
    Json::Value data_;
    mutable std::string text_;
    mutable bool textKept_ = false;
    Component component_;
    std::int64_t owner_;
    // What a transaction's undo holds: it owns nothing, and the weak reference the undo keeps
    // expires with this object.
    std::shared_ptr<ClientData> undoHandle_{this, [](ClientData*) {}};
};
