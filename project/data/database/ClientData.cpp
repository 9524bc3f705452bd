/*
 * Keeps a component's JSON object in memory and its table rows in step. Loading turns each stored
 * row into a member; a write goes to the rows first, inside a transaction, and reaches memory once
 * that transaction has committed. Before the commit, an undo holding a copy of the old object is
 * registered, so a later rollback can bring it back. Changes to the loaded object pass through
 * members(), which drops the cached JSON text that jsonText() rebuilds on demand.
 */
#include "data/database/ClientData.h"

#include "VESK/JsonText.h"
#include "data/database/CachedStatement.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "util/Json.h"
#include "util/log.h"

#include <json/writer.h>

namespace {

constexpr HL::CStringLiteralView logTag = "ClientData";

// The parameter order is shared by the four sets and relied on by insert and writeMembers: ?1 is
// the owner, ?2 the member's name, ?3 its JSON text. The upsert needs a unique key over owner and
// name, which SQLite demands for the ON CONFLICT target; a name that already has a row gets its
// value replaced.
constexpr ClientData::Queries DEVICE_QUERIES = {
    "clientdevicedata",
    "SELECT dataName, dataValue FROM clientdevicedata WHERE deviceId=?1;",
    "INSERT INTO clientdevicedata (deviceId, dataName, dataValue) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (deviceId, dataName) DO UPDATE SET dataValue = excluded.dataValue;",
    "DELETE FROM clientdevicedata WHERE deviceId = ?1 AND dataName = ?2;",
};
constexpr ClientData::Queries ROOM_QUERIES = {
    "clientroomdata",
    "SELECT dataName, dataValue FROM clientroomdata WHERE roomId=?1;",
    "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (roomId, dataName) DO UPDATE SET dataValue = excluded.dataValue;",
    "DELETE FROM clientroomdata WHERE roomId = ?1 AND dataName = ?2;",
};
constexpr ClientData::Queries TIMER_QUERIES = {
    "clienttimerdata",
    "SELECT dataName, dataValue FROM clienttimerdata WHERE timerId=?1;",
    "INSERT INTO clienttimerdata (timerId, dataName, dataValue) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (timerId, dataName) DO UPDATE SET dataValue = excluded.dataValue;",
    "DELETE FROM clienttimerdata WHERE timerId = ?1 AND dataName = ?2;",
};
constexpr ClientData::Queries SHORTCUT_QUERIES = {
    "clientshortcutdata",
    "SELECT dataName, dataValue FROM clientshortcutdata WHERE shortcutId=?1;",
    "INSERT INTO clientshortcutdata (shortcutId, dataName, dataValue) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (shortcutId, dataName) DO UPDATE SET dataValue = excluded.dataValue;",
    "DELETE FROM clientshortcutdata WHERE shortcutId = ?1 AND dataName = ?2;",
};

} // namespace

// Callers must test for null: load and setText then do nothing, while update answers the request
// with an error.
const ClientData::Queries* ClientData::queries(Component component)
{
    switch (component) {
    case Component::device: return &DEVICE_QUERIES;
    case Component::room: return &ROOM_QUERIES;
    case Component::timer: return &TIMER_QUERIES;
    case Component::shortcut: return &SHORTCUT_QUERIES;
    default: return nullptr;
    }
}

ClientData::ClientData(std::shared_ptr<Database> database, Component component, std::int64_t owner, bool isNew)
    : database_(std::move(database)), data_(Json::objectValue), component_(component), owner_(owner)
{
    if (!isNew) load();
}

ClientData::~ClientData() = default;

void ClientData::load()
{
    const Queries* table = queries(component_);
    if (!database_ || !table) return;
    // Every owner of the home loads at start: the statement is prepared once.
    CachedStatement select = database_->cachedStatement(table->selectAll);
    // A failure here leaves the object empty and does not stop construction.
    if (!select || !select->bindInt64(1, owner_)) return;
    while (select->next()) {
        std::string name;
        std::string text;
        select->getText(0, name);
        // A row whose value is SQL NULL gives no member at all.
        if (select->isNull(1)) continue;
        select->getText(1, text);
        members()[name] = readStoredValue(*table, name, text);
    }
}

// Stored text that parses gives its JSON value, so {"a":1} becomes an object; a bare Kitchen
// without quotes does not parse and becomes the string "Kitchen".
Json::Value ClientData::readStoredValue(const Queries& table, const std::string& name, const std::string& text) const
{
    // Text nested deeper than any reader is given would exhaust the stack wherever the value
    // goes; the rest of the home loads without it.
    if (checkJsonText(text).fault == JsonTextFault::tooDeep) {
        HL::log(HL::LogLevel::error, logTag, "ignoring the value of \"", name, "\" of ", table.table, " ", owner_,
                ": nested deeper than ", kMaxJsonNesting, " levels");
        // The name stays in the object with a null value, and the row keeps its text.
        return Json::Value();
    }
    Json::Value value;
    // Text that is not JSON reaches the apps as it was stored.
    if (!HL::parseJson(text, value)) value = Json::Value(text);
    return value;
}

void ClientData::restoreOnRollback(Transaction& transaction)
{
    // The undo may run after this object is gone, so it locks a weak reference and does nothing
    // once that has expired. The copy is taken now, which is why this must be called before memory
    // changes.
    transaction.undoOnRollback([client = std::weak_ptr<ClientData>(undoHandle_), previous = data_] {
        if (const std::shared_ptr<ClientData> self = client.lock()) self->members() = previous;
    });
}

HL::StringView ClientData::getString(HL::TemporaryStringView name) const
{
    // find adds no member for a missing name, unlike operator[]. The returned view points into
    // data_, so it must not be kept across a change of the object.
    const Json::Value* member = data_.find(name.begin(), name.end());
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!member || !member->isString() || !member->getString(&begin, &end)) return HL::StringView();
    return HL::StringView(begin, static_cast<std::size_t>(end - begin));
}

bool ClientData::insert(SQLStatement& insert, Json::FastWriter& writer, std::int64_t owner,
                        HL::TemporaryStringView name, const Json::Value& value, Message* request)
{
    if (!HL::respondIfFailed(insert.isValid(), request, "ClientData: failed to prepare insert")) return false;
    const std::string text = writer.write(value);
    // The statement may have run for an earlier member, so it is reset before the new values are
    // bound. The chain stops at the first call that fails.
    const bool ok = insert.reset() && insert.bindInt64(1, owner) && insert.bindText(2, name, false) &&
                    insert.bindText(3, text, false) && insert.step();
    return HL::respondIfFailed(ok, request, "Client data: failed to insert");
}

// Given {"name":"Desk","icon":null}, writes the row of name and deletes that of icon. Each
// statement's validity is tested only when a member needs it. The caller must hold the
// transaction, since a failure midway leaves the earlier members' rows already written in it.
bool ClientData::writeMembers(const Json::Value& value, const Queries& table, Message* request)
{
    // Kept prepared: an edit writes its names one by one, and an upsert costs more to prepare than
    // to run.
    const CachedStatement upsert = database_->cachedStatement(table.upsert);
    SQLStatement remove(*database_, table.deleteOne);
    Json::FastWriter writer;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::string name = it.name();
        if (!it->isNull()) {
            if (!HL::respondIfFailed(bool(upsert), request, "ClientData: failed to prepare insert") ||
                !insert(*upsert, writer, owner_, name, *it, request))
                return false;
            continue;
        }
        if (!HL::respondIfFailed(remove.isValid(), request, "ClientData: failed to prepare delete")) return false;
        // Deleting a name that has no row is no failure: SQLite completes a DELETE that matches
        // nothing.
        const bool removed = remove.reset() && remove.bindInt64(1, owner_) && remove.bindText(2, name, false) &&
                             remove.step();
        if (!HL::respondIfFailed(removed, request, "Client data: failed to delete")) return false;
    }
    return true;
}

bool ClientData::update(const Json::Value& value, Message* request)
{
    // Null means no change and succeeds even without a database.
    if (value.isNull()) return true;
    const Queries* table = queries(component_);
    // The checks stop at the first failure, and the later code dereferences database_ and table on
    // the strength of them.
    if (!HL::respondIfFailed(value.isObject(), request, "msg.client must be null or an object") ||
        !HL::respondIfFailed(database_ != nullptr, request, "no db") ||
        !HL::respondIfFailed(table != nullptr, request, "unsupported component"))
        return false;
    Transaction transaction(*database_);
    if (!HL::respondIfFailed(transaction.isActive(), request, "failed to start transaction to update client data") ||
        !writeMembers(value, *table, request))
        return false;
    // Must come before the commit and the loop below: an enclosing transaction can still roll back
    // after this commit, and the undo has to hold the object as it was.
    restoreOnRollback(transaction);
    if (!HL::respondIfFailed(transaction.commit(), request, "failed to commit client data")) return false;
    // Repeats in memory what the rows went through: {"name":"Lamp","icon":"x"} updated with
    // {"icon":null,"size":2} becomes {"name":"Lamp","size":2}.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (it->isNull()) HL::removeJsonMember(members(), it.name());
        else members()[it.name()] = *it;
    }
    return true;
}

// Reports no failure to its caller: when a step fails, memory stays as it was.
void ClientData::setText(HL::TemporaryStringView name, HL::TemporaryStringView text)
{
    const Queries* table = queries(component_);
    if (!database_ || !table) return;
    const Json::Value value(text.begin(), text.end());
    Transaction transaction(*database_);
    {
        // The inner block ends the statement handle's life before the commit.
        const CachedStatement upsert = database_->cachedStatement(table->upsert);
        Json::FastWriter writer;
        if (!transaction.isActive() || !upsert || !insert(*upsert, writer, owner_, name, value, nullptr)) return;
    }
    restoreOnRollback(transaction);
    if (transaction.commit()) members()[name.toString()] = value;
}

// The text is dropped when the reference is handed out, not when it is written through. Ask for it
// anew for each change: writing through one kept across a jsonText() call would leave the old text
// in use.
Json::Value& ClientData::members()
{
    textKept_ = false;
    return data_;
}

const std::string& ClientData::jsonText() const
{
    if (!textKept_) {
        text_.clear();
        // The text is appended, hence the clear before it.
        HL::appendJsonText(data_, text_);
        textKept_ = true;
    }
    return text_;
}
