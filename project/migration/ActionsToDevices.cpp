/*
 * Moves the device actions stored inside the room settings of each macro into that macro's device
 * settings. Per macro, both tables are loaded into maps, the lighting and shading lists of the
 * rooms are merged into the device map, and both maps are written back. A failure does not stop
 * the work: it is carried in a flag to the result, and the surrounding transaction has to undo
 * what was written by then.
 */
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "migration/DataSteps.h"
#include "migration/RowLoop.h"

#include "util/Json.h"
#include <json/value.h>
#include <json/writer.h>

#include "util/Parse.h"

#include <unordered_map>

namespace Migration {

namespace {

// The settings of one macro, by room or device id.
using MacroMap = std::unordered_map<std::int64_t, Json::Value>;

// The step writes every stored setting with the same writer.
Json::FastWriter& writer()
{
    static Json::FastWriter instance;
    return instance;
}

// Handles one row for forEachRow. A column that cannot be read clears ok and leaves the map as it
// was.
void readMacroMapRow(MacroMap* map, SQLStatement& statement, bool& ok)
{
    std::int64_t id = 0;
    std::string text;
    ok = statement.getInt64(0, id) && statement.getText(1, text);
    if (!ok) return;
    Json::Value value;
    // Text that does not parse counts as an empty setting, whose row the store deletes.
    if (!HL::parseJson(text, value)) value = Json::Value(Json::objectValue);
    (*map)[id] = std::move(value);
}

// The SELECT must give the id as its first column and the JSON text as its second, the order in
// which readMacroMapRow reads them, and take the macro id as ?1.
bool loadMacroMap(Database& database, const char* sql, std::int64_t macroId, MacroMap& map)
{
    SQLStatement select(database, sql);
    if (!select.isValid() || !select.bindInt64(1, macroId)) return false;
    return forEachRow(select, RowCallback(&map, &readMacroMapRow));
}

// Null, {} and [] count as empty. A plain value such as 0, false or "" does not, so its row is
// kept.
bool isEmptySetting(const Json::Value& value)
{
    return value.isNull() || ((value.isObject() || value.isArray()) && value.empty());
}

// Both statements get the macro id once, before the loop, which relies on reset() leaving bindings
// in place as sqlite3_reset does. Rows whose ids are not in the map are not touched.
bool storeMacroMap(Database& database, std::int64_t macroId, const MacroMap& map, const char* upsertSql,
                   const char* deleteSql)
{
    SQLStatement upsert(database, upsertSql);
    SQLStatement remove(database, deleteSql);
    if (!upsert.isValid() || !remove.isValid() || !upsert.bindInt64(1, macroId) || !remove.bindInt64(1, macroId))
        return false;
    for (const auto& [id, value] : map) {
        if (isEmptySetting(value)) {
            if (!remove.reset() || !remove.bindInt64(2, id) || !remove.step()) return false;
            continue;
        }
        std::string text = writer().write(value);
        // FastWriter ends its text with a line feed, which is cut off before storing.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (!upsert.reset() || !upsert.bindInt64(2, id) || !upsert.bindTextTransient(3, text, false) ||
            !upsert.step())
            return false;
    }
    return true;
}

// The device's setting, made an object; a stored setting of the wrong shape starts anew.
Json::Value& deviceSetting(MacroMap& devices, std::int64_t id)
{
    Json::Value& setting = devices[id];
    if (!setting.isObject()) setting = Json::Value(Json::objectValue);
    return setting;
}

// Power and dim level exclude each other, so setting one removes the other: {"dimValue":40} merged
// with "on" becomes {"power":"on"}. A value of another type is passed over before deviceSetting
// could create an entry for the device.
void moveLightingDevice(std::int64_t id, const Json::Value& value, MacroMap& devices)
{
    if (value.isString()) {
        Json::Value& setting = deviceSetting(devices, id);
        setting.removeMember("dimValue");
        setting["power"] = value;
    } else if (value.isInt()) {
        Json::Value& setting = deviceSetting(devices, id);
        setting.removeMember("power");
        setting["dimValue"] = value;
    }
}

// A whole number is a position and replaces "moveState"; "up" and "down" become "opening" and
// "closing" and replace "position". Other texts are dropped.
void moveShadingDevice(std::int64_t id, const Json::Value& value, MacroMap& devices)
{
    if (value.isInt()) {
        Json::Value& setting = deviceSetting(devices, id);
        setting.removeMember("moveState");
        setting["position"] = value;
    } else if (value.isString() && (value.asString() == "up" || value.asString() == "down")) {
        Json::Value& setting = deviceSetting(devices, id);
        setting.removeMember("position");
        setting["moveState"] = value.asString() == "up" ? "opening" : "closing";
    }
}

using MoveDevice = void (*)(std::int64_t, const Json::Value&, MacroMap&);

// The member names are device ids written as text; a name that does not parse as an id is passed
// over.
void forEachIdMember(const Json::Value& object, MoveDevice move, MacroMap& devices)
{
    for (const auto& name : object.getMemberNames()) {
        if (auto id = HL::parseid(name)) move(*id, object[name], devices);
    }
}

// The "devices" of a part of a room setting; false when the part has the wrong shape.
bool partDevices(const Json::Value& room, const char* partName, const Json::Value*& devices)
{
    devices = nullptr;
    const Json::Value* part = room.find(partName, partName + std::char_traits<char>::length(partName));
    if (!part || part->isNull()) return true;
    if (!part->isObject()) return false;
    devices = part->find("devices", "devices" + 7);
    // A list of the wrong shape counts as no list while its part stays valid:
    // {"lighting":{"devices":[]}} moves nothing, yet the heating part is still kept.
    if (devices && !devices->isObject()) devices = nullptr;
    return true;
}

// Moves the device lists of one room's setting to the devices; the room keeps its
// heating part only.
void moveRoomActions(Json::Value& room, MacroMap& devices)
{
    const Json::Value* lighting = nullptr;
    const Json::Value* shading = nullptr;
    Json::Value kept(Json::objectValue);
    // A part of the wrong shape makes the whole setting count as unreadable.
    if (partDevices(room, "lighting", lighting) && partDevices(room, "shading", shading)) {
        // Both parts have been checked by now, so a bad shading part cannot leave the lighting
        // already moved.
        if (lighting) forEachIdMember(*lighting, &moveLightingDevice, devices);
        if (shading) forEachIdMember(*shading, &moveShadingDevice, devices);
        if (room.isMember("heating")) kept["heating"] = room["heating"];
    }
    // A room with {"lighting":{"devices":{"7":"on"}}} gives device 7 {"power":"on"} and ends as
    // {}, so storeMacroMap deletes its row. With a heating part, the row would stay with that part
    // alone.
    room = std::move(kept);
}

bool migrateMacro(Database& database, std::int64_t macroId)
{
    MacroMap rooms;
    MacroMap devices;
    bool ok = loadMacroMap(database, "SELECT roomId, setJSON FROM macroroomdata WHERE macroId=?1;", macroId, rooms);
    // The call stands before "&& ok" so that it runs even when the step before it failed; the two
    // stores below do the same.
    ok = loadMacroMap(database, "SELECT deviceId, setJSON FROM macrodevicedata WHERE macroId=?1;", macroId, devices) &&
         ok;
    for (auto& [id, room] : rooms) {
        // Rooms are merged after the device settings are loaded, so a moved action overrides a
        // stored one but keeps its unrelated members. A room setting that is not an object is not
        // searched for actions.
        if (room.isObject()) moveRoomActions(room, devices);
    }
    ok = storeMacroMap(database, macroId, rooms,
                       "INSERT OR REPLACE INTO macroroomdata (macroId, roomId, setJSON) VALUES (?1,?2,?3);",
                       "DELETE FROM macroroomdata WHERE macroId = ?1 AND roomId = ?2;") &&
         ok;
    ok = storeMacroMap(database, macroId, devices,
                       "INSERT OR REPLACE INTO macrodevicedata (macroId, deviceId, setJSON) VALUES (?1,?2,?3);",
                       "DELETE FROM macrodevicedata WHERE macroId = ?1 AND deviceId = ?2;") &&
         ok;
    return ok;
}

} // namespace

bool migrateActionsToDevices(Database& database)
{
    std::vector<std::int64_t> macroIds;
    SQLStatement select(database, "SELECT macroId FROM macro;");
    bool ok = forEachRow(select, RowCallback(&macroIds, &readInt64Column));
    // The remaining macros are still migrated after one fails, but a single failure makes the
    // result false.
    for (std::int64_t macroId : macroIds) ok = migrateMacro(database, macroId) && ok;
    return ok;
}

} // namespace Migration
