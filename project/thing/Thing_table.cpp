// The Thing table: loading, storing, editing and deleting things.
#include "thing/Thing.h"

#include "data/database/FluentDB.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "request/Message.h"
#include "request/RequestError.h"
#include "thing/VeskThing.h"
#include "util/EnumSet.h"
#include "util/Json.h"
#include "util/LogTags.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace {

// readThingRow reads these columns by position, from thingId at 0 to updateTime at 8, so both must
// change together. The join drops a thing whose adapter has no row.
constexpr const char* loadThingsSql =
    "SELECT thingId, thingName, roomId, adapterName, address, inclusionTopic, "
    "inclusionReport, inclusionTime, updateTime FROM Thing NATURAL JOIN TechnologyAdapter;";
constexpr const char* adapterLookupSql = "SELECT adapterId from TechnologyAdapter WHERE adapterName = ?1;";
// A name that already exists is no error here but inserts nothing, which adapterId detects by the
// change count.
constexpr const char* adapterCreateSql = "INSERT OR IGNORE INTO TechnologyAdapter(adapterName) VALUES (?1);";
constexpr const char* insertSql = "INSERT INTO Thing(adapterId, address, inclusionTopic, inclusionReport, "
                                  "inclusionTime, updateTime, thingName, roomId) VALUES(?1,?2,?3,?4,?5,?6,?7,?8);";
constexpr const char* renameSql = "UPDATE Thing SET thingName = ?1 WHERE thingId = ?2;";
constexpr const char* moveSql = "UPDATE Thing SET roomId = ?1 WHERE thingId = ?2;";
constexpr const char* deleteSql = "DELETE FROM thing WHERE thingId = ?1;";
constexpr const char* deleteDeviceSql = "DELETE FROM device WHERE deviceId = ?1;";

struct ThingRow {
    int64_t id = 0;
    std::string name;
    std::optional<int64_t> roomId;
    std::string adapter;
    std::string address;
    std::string topic;
    std::string report;
    int32_t inclusionTime = 0;
    int32_t updateTime = 0;
};

// The id, the two times and a room id that is present must be readable, or the row is rejected.
// The results of the text reads are not checked. On failure the id may still be 0, which is then
// what the log shows.
bool readThingRow(const SQLStatement& row, ThingRow& out)
{
    if (!row.getInt64(0, out.id)) return false;
    row.getText(1, out.name);
    // NULL is a valid value: the thing is in no room and roomId stays empty.
    if (!row.isNull(2)) {
        int64_t roomId = 0;
        if (!row.getInt64(2, roomId)) return false;
        out.roomId = roomId;
    }
    row.getText(3, out.adapter);
    row.getText(4, out.address);
    row.getText(5, out.topic);
    row.getText(6, out.report);
    return row.getInt(7, out.inclusionTime) && row.getInt(8, out.updateTime);
}

// Rows from before inclusion times were recorded hold 0.
TimeStamp recordedTime(int32_t seconds)
{
    // So 0 becomes -1, while 1700000000 stays as it is.
    return TimeStamp{seconds == 0 ? -1 : seconds};
}

// Finds the adapter's row or creates it. It opens no transaction itself: insertRow does so first,
// so that a new adapter is not kept when the thing's own insert fails.
std::optional<int64_t> adapterId(Database& database, HL::TemporaryStringView adapter)
{
    FluentDB lookup(database);
    int64_t id = 0;
    if (lookup.prepare(adapterLookupSql).bind(1, adapter).fetch(id).ok()) return id;
    FluentDB create(database);
    // After an ignored insert the last row id would belong to some earlier insert, so it is used
    // only when a row was really added.
    if (create.prepare(adapterCreateSql).exec(adapter).ok() && database.changes() > 0)
        return database.lastInsertRowId();
    return std::nullopt;
}

enum class EditField : uint32_t { name = 0, room = 1 };

// The changes an edit asks for, gathered before anything is written.
struct EditParam {
    std::string name;
    // Null together with room in changed takes the thing out of its room; without that mark the
    // value is not written.
    std::shared_ptr<Room> room;
    HL::EnumSet<EditField> changed;
};

// Null or the default name removes the user's name, so that name() shows again. With current
// "Lamp" and default "Plug", "Plug" clears the name, "Lamp" changes nothing, "Desk" renames, and
// an empty text or a number is answered with an error.
bool readThingName(const Json::Value& value, HL::StringView current, HL::StringView defaultName, EditParam& param,
                   Message* request)
{
    // The test for an empty text matters when the default name is empty too: "" then still reaches
    // the error below instead of counting as a reset.
    if (value.isNull() || (value.isString() && !value.asString().empty() && HL::jsonStringView(value) == defaultName)) {
        if (!current.empty()) {
            param.name.clear();
            param.changed.insert(EditField::name);
        }
        return true;
    }
    if (!value.isString() || value.asString().empty()) return Thing::respondError(request, "invalid param.name");
    if (HL::jsonStringView(value) != current) {
        param.name = value.asString();
        param.changed.insert(EditField::name);
    }
    return true;
}

bool readThingRoom(const DataStorage& store, const Json::Value& value, const std::shared_ptr<Room>& current,
                   EditParam& param, Message* request)
{
    if (value.isNull()) {
        if (current) {
            param.room = nullptr;
            param.changed.insert(EditField::room);
        }
        return true;
    }
    // A value that is no integer and an id without a room end in the same error.
    std::shared_ptr<Room> room = value.isInt64() ? store.getRoom(value.asInt64()) : nullptr;
    if (!room) return Thing::respondError(request, "param.room not found");
    if (room != current) {
        param.room = std::move(room);
        param.changed.insert(EditField::room);
    }
    return true;
}

} // namespace

namespace ThingFactory {

std::vector<std::shared_ptr<Thing>> loadAll(const std::shared_ptr<Database>& database, const DataStorage& store)
{
    std::vector<std::shared_ptr<Thing>> things;
    if (!database) return things;
    SQLStatement statement(*database, loadThingsSql);
    while (statement.next()) {
        ThingRow row;
        if (!readThingRow(statement, row)) {
            HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Skipping unreadable Thing row with thingId=",
                    row.id);
            continue;
        }
        // Rooms have to be in the store before things are loaded: a room that is not found leaves
        // the thing without one.
        std::weak_ptr<Room> room;
        if (row.roomId) room = store.getRoom(*row.roomId);
        // One thing that cannot be built is left out with its devices; the rest still loads.
        try {
            // The texts are moved out of the row, but the id is copied, so the handler below can
            // still log it.
            things.push_back(std::make_shared<VeskThing>(
                row.id, std::move(row.name), std::move(row.topic),
                ThingAddress(std::move(row.adapter), std::move(row.address)), std::move(room), database,
                VeskThing::parseReportText(row.report), recordedTime(row.inclusionTime),
                recordedTime(row.updateTime)));
        } catch (const std::exception& error) {
            HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "cannot load thing ", row.id, ": ", error.what());
        }
    }
    return things;
}

} // namespace ThingFactory

std::optional<int64_t> Thing::insertRow(Database& database, HL::TemporaryStringView name, const ThingAddress& address,
                                        std::optional<int64_t> roomId, HL::TemporaryStringView topic,
                                        HL::TemporaryStringView report, TimeStamp time)
{
    // Opened before the adapter lookup, so each early return also gives up an adapter row created
    // on the way.
    Transaction transaction(database);
    const std::optional<int64_t> adapter = adapterId(database, address.adapter());
    if (!adapter) return std::nullopt;
    const auto seconds = static_cast<int32_t>(time.seconds);
    FluentDB insert(database);
    // The time is bound twice: a new thing's update time equals its inclusion time.
    insert.prepare(insertSql).bindAll(*adapter, address.address(), topic, report, seconds, seconds, name, roomId).step();
    if (!insert.ok() || !transaction.commit()) return std::nullopt;
    // The thing's insert comes after any adapter insert, so the last row id is the thing's.
    return database.lastInsertRowId();
}

// Works in three steps: read all members into pending, write the changes in one transaction, then
// update memory and notify. One bad member therefore rejects the whole edit, even if a valid name
// came before it.
bool Thing::edit(Message* request, const DataStorage& store)
{
    if (!request) return false;
    const Json::Value param = request->param();
    if (!param.isObject()) return respondError(request, "param must be an object");
    const std::shared_ptr<Room> currentRoom = room();
    EditParam pending{thingName_, currentRoom, {}};
    for (auto member = param.begin(); member != param.end(); ++member) {
        const HL::StringView key = HL::jsonKeyView(member);
        bool ok = false;
        if (key == "name") {
            // Passes the stored user name, which may be empty, and name() as the default, not the
            // name shown in the JSON.
            ok = readThingName(*member, HL::StringView(thingName_), name(), pending, request);
        } else if (key == "room") {
            ok = readThingRoom(store, *member, currentRoom, pending, request);
        } else {
            ok = HL::unexpectedParameter(request, key);
        }
        if (!ok) return false;
    }
    // Repeating the current values succeeds without a write or a notification.
    if (pending.changed.empty()) return true;
    // Checked only after parsing, so an edit that changes nothing succeeds for these things too.
    // When both name and room change, the answer speaks of the name.
    if (id_ < 0) {
        return respondError(request, pending.changed.contains(EditField::name) ? "EnOcean things cannot be renamed yet"
                                                                              : "EnOcean things cannot be moved yet");
    }
    Transaction transaction(database_.get());
    if (pending.changed.contains(EditField::name) &&
        !FluentDB(*database_).prepare(renameSql).bindAll(pending.name, id_).step().ok())
        return respondError(request, "failed to store new name persistently");
    // An empty optional stands for no room, matching the NULL that readThingRow accepts.
    const std::optional<int64_t> roomId = pending.room ? std::optional<int64_t>(pending.room->id()) : std::nullopt;
    // A failure here returns before the commit, so a rename done just above is not kept either.
    if (pending.changed.contains(EditField::room) &&
        !FluentDB(*database_).prepare(moveSql).bindAll(roomId, id_).step().ok())
        return respondError(request, "failed to store new room persistently");
    if (!transaction.commit()) return respondError(request, "failed to commit transaction");
    // Memory follows only after the commit, and before notifyChanged, whose JSON is built from
    // these members.
    if (pending.changed.contains(EditField::name)) thingName_ = std::move(pending.name);
    if (pending.changed.contains(EditField::room)) room_ = pending.room;
    notifyChanged(store);
    return true;
}

bool Thing::deleteRow(Database& database) const
{
    return FluentDB(database).prepare(deleteSql).bind(1, id_).step().ok();
}

// One transaction also for the thing alone: only its commit tells whether the file holds the
// deletion.
bool Thing::deleteWithDevices(Database& database)
{
    // A copy, because devices detach themselves and detachDevice would change devices_ during the
    // loop at the end.
    const std::vector<Device*> devices = devices_;
    Transaction transaction(database);
    if (!transaction.isActive()) return false;
    FluentDB deleteDevice(database);
    // Prepared once and run again for each device id.
    deleteDevice.prepare(deleteDeviceSql);
    for (Device* device : devices) {
        // Compares the database objects themselves: a device held in another one lies outside this
        // transaction, so nothing is deleted.
        if (device->database().get() != &database) return false;
        if (!deleteDevice.exec(device->id()).ok()) return false;
    }
    if (!deleteRow(database) || !transaction.commit()) return false;
    // Reached only after the commit; on any earlier return the devices stay attached.
    for (Device* device : devices) device->detach();
    devices_.clear();
    return true;
}
