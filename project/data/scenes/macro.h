#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include <json/value.h>

#include "data/store/DataInterfaces.h"
#include "data/database/Transaction.h"
#include "enums/Component.h"

class DataStorage;
class Database;
class Message;

namespace MessageInterfaces {
class Settable;
}

// Stored room and device settings that scenes, house modes and timers apply in one go: for
// some rooms a room settings object, for some devices a device settings object, each the
// param a set request of that room or device would carry. Every shortcut, house mode and
// timer owns one. The entries in memory always equal the macro's rows: a write reaches
// memory only after it was stored (and committed), a deleted room or device leaves every
// macro, and a rolled-back transaction that held the macro's writes puts back the entries
// memory had before them. Always made with make_shared; main thread only.
class Macro : public DataInterfaces::DeleteListener, public std::enable_shared_from_this<Macro> {
public:
    // The owner, told when one entry was set on its own (setEntry).
    class Listener {
    public:
        virtual void macroChanged() = 0;
        virtual ~Listener() = default;
    };

    // Entity id to settings, in ascending id: the order in which a run applies them.
    using ActionMap = std::map<int64_t, Json::Value>;

    // One pending change of one entry; empty settings remove it.
    struct UpdateEntry {
        ActionMap* map;
        Component component;
        int64_t id;
        Json::Value settings;
    };
    using UpdateList = std::vector<UpdateEntry>;

    // One action of an action object as the app wrote it; the id a 64-bit integer, the
    // settings an object or null.
    struct Action {
        Component component;
        Json::Value id;
        Json::Value settings;
    };
    using ActionList = std::vector<Action>;

    // The statements of one entry table.
    struct Queries {
        const char* selectAll;
        const char* insertOrReplace;
        const char* deleteOne;
        const char* deleteAll;
    };

    // Unless new, reads the macro's rows (room entries first) at once. The store is the one
    // whose rooms and devices the entries name; the macro listens to its deletions.
    Macro(DataStorage& store, std::shared_ptr<Database> database, int64_t id, Listener* listener, bool isNew);
    ~Macro() override;
    Macro(const Macro&) = delete;
    Macro& operator=(const Macro&) = delete;

    // A new row of the macro table and its empty macro; none when the row cannot be made.
    static std::shared_ptr<Macro> createRow(DataStorage& store, const std::shared_ptr<Database>& database);

    int64_t id() const { return id_; }
    void setListener(Listener* listener) { listener_ = listener; }

    // The entries of device and room; none for any other component.
    ActionMap* entries(Component component);
    const ActionMap* entries(Component component) const;
    static const Queries* queries(Component component);

    // Adds the component's rows to its map. Room entries keep only a "heating" object, without
    // its "power", that still has members: that is all a run applies of them.
    bool loadEntries(Component component);
    // Writes one entry in the open transaction, if any; empty settings delete its row.
    // Settings that are neither empty nor an object are refused. Memory is not touched.
    bool persistEntry(Component component, int64_t id, const Json::Value& settings);
    // Every change in order; the first failure answers "unable to update macro".
    bool persistEntries(const UpdateList& updates, Message* request);
    static void applyEntries(const UpdateList& updates);
    // Whether storing the settings under the id would change the map.
    static bool entryChanged(const ActionMap& map, int64_t id, const Json::Value& settings);
    // Takes one entry that a committed transaction stored (persistEntry) into memory, then tells
    // the owner.
    void takeStoredEntry(Component component, int64_t id, const Json::Value& settings);
    // Replaces every entry by the given ones (removals are not needed: everything goes first),
    // in a transaction of its own nested in the caller's; memory follows after its commit.
    bool replaceActions(const UpdateList& replacement, Message* request);
    // Deletes the macro row; the entry rows and the owner's row go with it by the schema.
    bool removeFromDatabase(Message* request);

    // --- action objects (macro_actions.cpp)
    // {"device": {"<id>": settings or null, ...}, "room": {...}}, checked member by member in
    // byte order of the names; the first fault answers the request and gives none.
    static std::unique_ptr<ActionList> parseAction(const Json::Value& action, Message* request);
    // The device or room an action names; none, with the request answered, when there is none.
    std::shared_ptr<MessageInterfaces::Settable> parseEntryId(Component component, const Json::Value& id,
                                                             Message* request) const;
    // Merges the actions into the stored entries: every target must exist and accept its
    // merged settings before anything is written; then all changes are stored in one
    // transaction and applied after its commit. False leaves the macro as it was.
    bool update(const ActionList& actions, Message* request);
    // The action object of the entries; a component without entries is left out.
    Json::Value toJson() const;

    // --- runs (macro_run.cpp)
    // Applies the room entries (unless skipped), then sends the device entries and the rooms'
    // heating commands through one plan; reports what failed in one error notification.
    bool execute(Message* request, bool skipRooms);
    // Brings the rooms of the room entries that are colder than their heating target to it.
    bool preheat();

    // The store that owns the macro; notifications of its owner go through it.
    DataStorage& store() const { return store_; }

    void onDelete(Component component, int64_t id) override;

private:
    // Before a change: a rollback of the transaction, or of one enclosing it, puts the entries
    // back as they are now (the file may not be readable while it rolls back).
    void restoreOnRollback(Transaction& transaction);

    DataStorage& store_;
    std::shared_ptr<Database> database_;
    int64_t id_;
    ActionMap deviceEntries_;
    ActionMap roomEntries_;
    Listener* listener_;
};
