/*
 * Keeps one macro's settings in two maps, one for devices and one for rooms, in step with two
 * tables of the same shape, so that one set of functions serves both by looking up the map and the
 * statements of a component. A change is written by persistEntry first and taken into the maps by
 * applyEntries afterwards. replaceActions runs that whole sequence in a transaction and prepares
 * the way back before it commits. Deleted rooms and devices arrive through onDelete, for which the
 * constructor registers and the destructor unregisters.
 */
#include "data/scenes/macro.h"

#include <array>

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "request/RequestError.h"
#include "util/Json.h"

namespace {

// Both tables take macro id, entity id and settings text as parameters 1 to 3, and loadEntries and
// persistEntry bind and read by position, so the two sets must keep the same order. INSERT OR
// REPLACE overwrites a row only where a uniqueness constraint covers the macro and entity ids.
constexpr Macro::Queries deviceQueries = {
    "SELECT deviceId, setJSON FROM macrodevicedata WHERE macroId=?1;",
    "INSERT OR REPLACE INTO macrodevicedata (macroId, deviceId, setJSON) VALUES (?1, ?2, ?3);",
    "DELETE FROM macrodevicedata WHERE macroId = ?1 AND deviceId = ?2;",
    "DELETE FROM macrodevicedata WHERE macroId = ?1",
};

constexpr Macro::Queries roomQueries = {
    "SELECT roomId, setJSON FROM macroroomdata WHERE macroId=?1;",
    "INSERT OR REPLACE INTO macroroomdata (macroId, roomId, setJSON) VALUES (?1, ?2, ?3);",
    "DELETE FROM macroroomdata WHERE macroId = ?1 AND roomId = ?2;",
    "DELETE FROM macroroomdata WHERE macroId = ?1;",
};

// The components a macro keeps entries of, in the order a replacement clears them.
constexpr std::array<Component, 2> macroComponents = {Component::device, Component::room};

// A room entry keeps only its heating target: the "heating" object without "power", when
// anything is left of it.
bool keepRoomEntry(Json::Value& settings)
{
    // isMember comes before the subscript because operator[] on a non-const value would insert a
    // null "heating".
    if (!settings.isObject() || !settings.isMember("heating")) return false;
    Json::Value& heating = settings["heating"];
    if (!heating.isObject()) return false;
    // Changes the parsed copy, not the row. {"heating": {"desired": 21, "power": 50}} keeps the
    // 21; {"heating": {"power": 50}} is left with nothing and is dropped.
    heating.removeMember("power");
    return !heating.empty();
}

void filterRoomEntries(Macro::ActionMap& entries)
{
    // The loop header has no increment: erase gives the following iterator, and the erased one
    // must not be advanced.
    for (auto entry = entries.begin(); entry != entries.end();)
        entry = keepRoomEntry(entry->second) ? std::next(entry) : entries.erase(entry);
}

} // namespace

Macro::Macro(DataStorage& store, std::shared_ptr<Database> database, int64_t id, Listener* listener, bool isNew)
    : store_(store)
    , database_(std::move(database))
    , id_(id)
    , listener_(listener)
{
    store_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
    // A new macro has no rows to read. For an existing one the database must not be null, as
    // loadEntries dereferences it.
    if (isNew) return;
    loadEntries(Component::room);
    loadEntries(Component::device);
}

Macro::~Macro()
{
    store_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
}

std::shared_ptr<Macro> Macro::createRow(DataStorage& store, const std::shared_ptr<Database>& database)
{
    if (!database) return nullptr;
    SQLStatement insert(*database, "INSERT INTO macro DEFAULT VALUES;");
    if (!insert.isValid() || !insert.step()) return nullptr;
    // The row id has to be read before anything else inserts on this connection. The listener
    // stays null until an owner calls setListener.
    return std::make_shared<Macro>(store, database, database->lastInsertRowId(), nullptr, true);
}

Macro::ActionMap* Macro::entries(Component component)
{
    // Casting const away is allowed here because this overload runs only on a non-const macro.
    return const_cast<ActionMap*>(std::as_const(*this).entries(component));
}

const Macro::ActionMap* Macro::entries(Component component) const
{
    switch (component) {
    case Component::device: return &deviceEntries_;
    case Component::room: return &roomEntries_;
    default: return nullptr;
    }
}

const Macro::Queries* Macro::queries(Component component)
{
    switch (component) {
    case Component::device: return &deviceQueries;
    case Component::room: return &roomQueries;
    default: return nullptr;
    }
}

bool Macro::loadEntries(Component component)
{
    const Queries* statements = queries(component);
    ActionMap* map = entries(component);
    if (!statements || !map) return false;
    SQLStatement select(*database_, statements->selectAll);
    if (!select.isValid() || !select.bindInt64(1, id_)) return false;
    // A row whose id or text cannot be read, or whose text is not JSON, is skipped and stays in
    // the table; the rest still load.
    while (select.next()) {
        int64_t entityId = 0;
        HL::StringView text;
        Json::Value settings;
        if (!select.getInt64(0, entityId) || !select.getTextView(1, text) || !HL::parseJson(text, settings)) continue;
        (*map)[entityId] = std::move(settings);
    }
    if (component == Component::room) filterRoomEntries(*map);
    return true;
}

bool Macro::persistEntry(Component component, int64_t id, const Json::Value& settings)
{
    const Queries* statements = queries(component);
    if (!statements) return false;
    // Null, {} and [] all count as empty and delete the row. Deleting a row that does not exist is
    // no error. A number or a string is not empty and is refused below.
    if (settings.empty()) {
        SQLStatement remove(*database_, statements->deleteOne);
        return remove.isValid() && remove.bindInt64(1, id_) && remove.bindInt64(2, id) && remove.step();
    }
    if (!settings.isObject()) return false;
    // Declared before the statement, so the text outlives the statement it is bound to.
    const std::string text = HL::toJsonText(settings);
    SQLStatement write(*database_, statements->insertOrReplace);
    return write.isValid() && write.bindInt64(1, id_) && write.bindInt64(2, id) && write.bindText(3, text, false)
        && write.step();
}

bool Macro::persistEntries(const UpdateList& updates, Message* request)
{
    // When one change fails, the earlier ones are already written. The callers therefore keep a
    // transaction open around this and return without committing.
    for (const UpdateEntry& update : updates)
        if (!persistEntry(update.component, update.id, update.settings))
            return HL::respondIfFailed(false, request, "unable to update macro");
    return true;
}

// Works on the map each change points to, while persistEntry goes by its component, so the two
// must name the same kind. With the same id twice, the later change wins, as in the table.
void Macro::applyEntries(const UpdateList& updates)
{
    for (const UpdateEntry& update : updates) {
        if (update.settings.empty())
            update.map->erase(update.id);
        else
            (*update.map)[update.id] = update.settings;
    }
}

bool Macro::entryChanged(const ActionMap& map, int64_t id, const Json::Value& settings)
{
    const auto stored = map.find(id);
    // Removing what is not there is no change. With nothing stored, {} gives false and {"heating":
    // {"desired": 20}} gives true; once that is stored, the same object gives false and {} gives
    // true.
    if (stored == map.end()) return !settings.empty();
    return settings.empty() || settings != stored->second;
}

void Macro::takeStoredEntry(Component component, int64_t id, const Json::Value& settings)
{
    ActionMap* map = entries(component);
    if (!map || !entryChanged(*map, id, settings)) return;
    // Memory is updated before the listener is told, because the listener may build its JSON from
    // these maps.
    applyEntries({{map, component, id, settings}});
    if (listener_) listener_->macroChanged();
}

bool Macro::replaceActions(const UpdateList& replacement, Message* request)
{
    constexpr const char* clearFailed = "unable to clear existing actions during replace";
    if (!HL::respondIfFailed(database_ != nullptr, request, clearFailed)) return false;
    Transaction transaction(database_.get());
    if (!HL::respondIfFailed(transaction.isActive(), request, clearFailed)) return false;
    for (const Component component : macroComponents) {
        // The result of queries needs no check: macroComponents holds just the two components that
        // have statements.
        SQLStatement clear(*database_, queries(component)->deleteAll);
        if (!HL::respondIfFailed(clear.isValid() && clear.bindInt64(1, id_) && clear.step(), request, clearFailed))
            return false;
    }
    if (!persistEntries(replacement, request)) return false;
    // Has to run while the maps still hold the old entries, since it copies them. It is needed
    // even though the commit comes next: an enclosing transaction can still roll back later.
    restoreOnRollback(transaction);
    if (!HL::respondIfFailed(transaction.commit(), request, "unable to commit transaction when replacing actions"))
        return false;
    // applyEntries only adds or removes what it is given. With devices 1 and 2 stored and 2 and 3
    // as the replacement, device 1 would stay in memory without this. Clearing leaves the maps in
    // place, so the map pointers in the replacement remain valid.
    for (const Component component : macroComponents) entries(component)->clear();
    applyEntries(replacement);
    return true;
}

bool Macro::removeFromDatabase(Message* request)
{
    SQLStatement statement(*database_, "DELETE FROM macro WHERE macroId = ?1;");
    return HL::respondIfFailed(statement.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(statement.bindInt64(1, id_), request, "failed to bind id")
        && HL::respondIfFailed(statement.step(), request, "failed to delete macro");
}

// The schema's cascades have removed the rows already.
void Macro::onDelete(Component component, int64_t id)
{
    // Components without a map are ignored, and erasing an id the macro does not hold does
    // nothing. The listener is not told.
    if (ActionMap* map = entries(component)) map->erase(id);
}

void Macro::restoreOnRollback(Transaction& transaction)
{
    // Holds copies of both maps and a weak pointer, so a macro dropped before the rollback is
    // neither kept alive nor touched.
    transaction.undoOnRollback([macro = weak_from_this(), devices = deviceEntries_, rooms = roomEntries_] {
        if (const std::shared_ptr<Macro> self = macro.lock()) {
            self->deviceEntries_ = devices;
            self->roomEntries_ = rooms;
        }
    });
}
