/*
 * Turns the separate heating properties of each room into one desired temperature, reduces room
 * macro settings to their heating part, and rewrites client data values as JSON strings.
 * migrateRoomShortcuts runs these stages in one transaction and commits only after the last. The
 * old properties are read into HeatingProperties first, because the renaming deletes them; the new
 * temperatures and the macro rewrite both work from that copy.
 */
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "migration/DataSteps.h"

#include "util/Json.h"
#include <json/value.h>
#include <json/writer.h>

#include "util/Containers.h"
#include "util/Parse.h"

#include <array>
#include <map>
#include <string_view>

namespace Migration {

namespace {

// One classification serves three sources: property names in readHeatingProperties, mode texts in
// desiredTemperatures and macro modes in rewriteMacroText.
enum class HeatingClass { comfort, saving, freeze, mode, other };

struct HeatingName {
    std::string_view name;
    HeatingClass heatingClass;
};

// Both the old property names and the old heating mode texts.
constexpr std::array<HeatingName, 6> HEATING_NAMES = {{
    {"comf", HeatingClass::comfort},
    {"heatingComf", HeatingClass::comfort},
    {"save", HeatingClass::saving},
    {"heatingSave", HeatingClass::saving},
    {"freeze", HeatingClass::freeze},
    {"heatingMode", HeatingClass::mode},
}};

// The match is exact, with case. Any other text gives "other", which the switches of the callers
// pass over in their default branch.
HeatingClass heatingClassOf(std::string_view text)
{
    for (const auto& entry : HEATING_NAMES) {
        if (entry.name == text) return entry.heatingClass;
    }
    return HeatingClass::other;
}

using RoomTexts = std::map<std::int64_t, std::string>;

// The old values by room id, still as text; a room without the property has no entry. There is no
// map for freeze, whose temperature is fixed.
struct HeatingProperties {
    RoomTexts comfort;
    RoomTexts saving;
    RoomTexts mode;
};

// One row of macroroomdata. rewriteMacroEntries replaces setJSON in place, and an empty text then
// means that the row is not written back.
struct MacroEntry {
    std::int64_t macroId;
    std::int64_t roomId;
    std::string setJSON;
};

bool readHeatingProperties(Database& database, HeatingProperties& heating)
{
    SQLStatement statement(database, "SELECT roomId, propertyName, propertyValue FROM roomproperty;");
    if (!statement.isValid()) return false;
    while (statement.next()) {
        std::int64_t room = 0;
        std::string name;
        std::string value;
        // A row with an unreadable column is skipped here, while readMacroEntries fails on one.
        if (!statement.getInt64(0, room) || !statement.getText(1, name) || !statement.getText(2, value)) continue;
        switch (heatingClassOf(name)) {
        case HeatingClass::comfort: heating.comfort[room] = value; break;
        case HeatingClass::saving: heating.saving[room] = value; break;
        case HeatingClass::mode: heating.mode[room] = value; break;
        default: break;
        }
    }
    // The loop may also end on an error; isDone() tells that from having read the last row.
    return statement.isDone();
}

// Saving temperatures become "magnetHeat" unless the room keeps "false"; disabled motion
// settings become false flags; the old heating names go.
constexpr std::array<const char*, 6> RENAME_ROOM_PROPERTIES = {
    "DELETE FROM roomproperty WHERE propertyName = \"magnetHeat\" AND propertyValue != 'false';",
    "UPDATE OR IGNORE roomproperty SET propertyName = \"magnetHeat\" WHERE propertyName = \"heatingSave\";",
    "UPDATE OR IGNORE roomproperty SET propertyName = \"motionLight.all.enabled\", propertyValue = \"false\" "
    "WHERE propertyName = \"motionHome\" AND propertyValue = \"disabled\";",
    "UPDATE OR IGNORE roomproperty SET propertyName = \"motionLight.sleep.enabled\", propertyValue = \"false\" "
    "WHERE propertyName = \"motionSleep\" AND propertyValue = \"disabled\";",
    "UPDATE OR IGNORE roomproperty SET propertyName = \"motionLight.sleep.devices\" WHERE propertyName = \"motionSleep\";",
    "DELETE FROM roomproperty WHERE propertyName IN (\"heatingComf\", \"heatingSave\", \"heatingMode\", "
    "\"motionHome\", \"motionSleep\");",
};

// The order of the statements matters. Other "magnetHeat" rows go first, so that "heatingSave" can
// take the name; "motionSleep" rows that are "disabled" are renamed before the general
// "motionSleep" rename would turn them into device lists; the final delete removes what kept an
// old name. The double-quoted texts count as string literals only while SQLite is set to accept
// them so.
bool renameRoomProperties(Database& database)
{
    for (const char* sql : RENAME_ROOM_PROPERTIES) {
        if (!database.runStatement(sql)) return false;
    }
    return true;
}

RoomTexts desiredTemperatures(const HeatingProperties& heating)
{
    static const std::string savingDefault = "19.000000";
    static const std::string freezeDefault = "8.000000";
    // Comfort is the starting point and the mode overrides it. With comfort "21.000000", saving
    // "18.000000" and mode "save" the room gets "18.000000", or "19.000000" if it has no saving
    // value; "freeze" gives "8.000000". A comfort or unknown mode changes nothing, so a room
    // without a comfort value then gets no entry.
    RoomTexts desired = heating.comfort;
    for (const auto& [room, modeText] : heating.mode) {
        switch (heatingClassOf(modeText)) {
        case HeatingClass::saving: desired[room] = HL::findOrDefault(heating.saving, room, savingDefault); break;
        case HeatingClass::freeze: desired[room] = freezeDefault; break;
        default: break;
        }
    }
    return desired;
}

bool storeDesiredTemperatures(Database& database, const RoomTexts& desired)
{
    SQLStatement insert(database,
                        "INSERT OR REPLACE INTO roomproperty (roomId, propertyName, propertyValue) VALUES (?1, ?2, ?3);");
    // The property name is the same for each row, so it is bound once and has to survive the
    // reset() in the loop.
    if (!insert.isValid() || !insert.bindText(2, "heatingDesired", false)) return false;
    for (const auto& [room, text] : desired) {
        if (!insert.reset() || !insert.bindInt64(1, room) || !insert.bindTextTransient(3, text, false) ||
            !insert.step())
            return false;
    }
    return true;
}

// Reads the whole table into memory, because the caller empties it next. An unreadable column
// fails the read: a skipped row would be lost in that deletion.
bool readMacroEntries(Database& database, std::vector<MacroEntry>& entries)
{
    SQLStatement select(database, "SELECT macroId, roomId, setJSON FROM macroroomdata");
    if (!select.isValid()) return false;
    while (select.next()) {
        MacroEntry entry{};
        if (!select.getInt64(0, entry.macroId) || !select.getInt64(1, entry.roomId) ||
            !select.getText(2, entry.setJSON))
            return false;
        entries.push_back(std::move(entry));
    }
    return select.isDone();
}

// Moves the "sections" members into parts of their own: {"sections": {"heating": "comf"}}
// becomes {"heating": {"mode": "comf"}}. False for a text of the wrong shape.
bool unfoldSections(Json::Value& root)
{
    Json::Value sections;
    // Takes "sections" out of the root and hands its value over; without such a member the value
    // stays null and the parts are left as they are.
    root.removeMember("sections", &sections);
    if (sections.isNull()) return true;
    if (!sections.isObject()) return false;
    for (const auto& name : sections.getMemberNames()) {
        // A missing part is created as null here and becomes an object with the assignment below.
        // An existing object keeps its other members, but its "mode" is replaced; any other type
        // is refused, since it cannot take members.
        Json::Value& part = root[name];
        if (!part.isNull() && !part.isObject()) return false;
        part["mode"] = sections[name];
    }
    return true;
}

// known tells a real temperature from the 0.0 returned for a mode that has none.
double desiredOf(HeatingClass heatingClass, const std::string& comfort, const std::string& saving, bool& known)
{
    known = true;
    switch (heatingClass) {
    case HeatingClass::comfort: return HL::parseDouble(comfort.c_str(), 23.0);
    case HeatingClass::saving: return HL::parseDouble(saving.c_str(), 19.0);
    case HeatingClass::freeze: return 8.0;
    default: known = false; return 0.0;
    }
}

// The new text of one room macro, or "" when the row is to go: text that does not parse
// or has the wrong shape, or a setting without a heating part.
std::string rewriteMacroText(const MacroEntry& entry, const HeatingProperties& heating)
{
    static const std::string none;
    Json::Value root;
    if (!HL::parseJson(entry.setJSON, root) || !root.isObject() || !unfoldSections(root)) return {};
    if (!root.isMember("heating")) return {};
    Json::Value output(Json::objectValue);
    output["heating"].swap(root["heating"]);
    Json::Value& part = output["heating"];
    // A null part is let through: the removals below do nothing to it and the row is stored as
    // {"heating":null}.
    if (!part.isNull() && !part.isObject()) return {};
    part.removeMember("comf");
    part.removeMember("save");
    Json::Value mode;
    part.removeMember("mode", &mode);
    if (mode.isString()) {
        bool known = false;
        const double desired =
            desiredOf(heatingClassOf(mode.asString()), HL::findOrDefault(heating.comfort, entry.roomId, none),
                      HL::findOrDefault(heating.saving, entry.roomId, none), known);
        // With a comfort text of "21.5", {"sections":{"heating":"comf"}} is unfolded to
        // {"heating":{"mode":"comf"}} and ends as {"heating":{"desired":21.5}}. An unknown mode is
        // removed without a "desired" in its place.
        if (known) part["desired"] = desired;
    }
    // The written text has at least the heating member, so it cannot be mistaken for the "" that
    // drops a row.
    return Json::FastWriter().write(output);
}

bool rewriteMacroEntries(Database& database, const HeatingProperties& heating)
{
    std::vector<MacroEntry> entries;
    // The table is emptied and filled again, so a row that is to go is simply not inserted.
    if (!readMacroEntries(database, entries) || !database.runStatement("DELETE FROM macroroomdata;")) return false;
    for (auto& entry : entries) entry.setJSON = rewriteMacroText(entry, heating);
    SQLStatement insert(database, "INSERT INTO macroroomdata(macroId, roomId, setJSON) VALUES (?1, ?2, ?3)");
    if (!insert.isValid()) return false;
    for (const auto& entry : entries) {
        if (entry.setJSON.empty()) continue;
        if (!insert.reset() || !insert.bindInt64(1, entry.macroId) || !insert.bindInt64(2, entry.roomId) ||
            !insert.bindText(3, entry.setJSON, false) || !insert.step())
            return false;
    }
    return true;
}

// One row of a client data table; ownerId is the room id or the device id, depending on the
// statements passed in.
struct ClientEntry {
    std::int64_t ownerId;
    std::string dataName;
    std::string dataValue;
};

} // namespace

// The three statements must fit together: the SELECT gives owner id, name and value in this order,
// the DELETE empties the same table, and the INSERT takes the three as ?1 to ?3.
bool convertClientDataValues(Database& database, const char* selectSql, const char* deleteSql, const char* insertSql)
{
    std::vector<ClientEntry> entries;
    {
        // The inner block ends the SELECT before the table it reads is emptied.
        SQLStatement select(database, selectSql);
        if (!select.isValid()) return false;
        while (select.next()) {
            ClientEntry entry{};
            if (!select.getInt64(0, entry.ownerId) || !select.getText(1, entry.dataName) ||
                !select.getText(2, entry.dataValue))
                return false;
            entries.push_back(std::move(entry));
        }
        if (!select.isDone()) return false;
    }
    for (auto& entry : entries) {
        // The text on becomes "on" with its quotes, and quotes inside it are escaped. A second run
        // would quote the values again. An empty value stays empty, which is how the insert loop
        // knows to leave it out.
        if (!entry.dataValue.empty()) entry.dataValue = Json::valueToQuotedString(entry.dataValue.c_str());
    }
    if (!database.runStatement(deleteSql)) return false;
    SQLStatement insert(database, insertSql);
    if (!insert.isValid()) return false;
    for (const auto& entry : entries) {
        if (entry.dataValue.empty()) continue;
        // entries is declared before the statement and so outlives it, which keeps the bound texts
        // valid through each step.
        if (!insert.reset() || !insert.bindInt64(1, entry.ownerId) || !insert.bindText(2, entry.dataName, false) ||
            !insert.bindText(3, entry.dataValue, false) || !insert.step())
            return false;
    }
    return true;
}

bool migrateRoomShortcuts(Database& database)
{
    Transaction transaction(database);
    if (!transaction.isActive()) return false;
    HeatingProperties heating;
    if (!readHeatingProperties(database, heating) || !renameRoomProperties(database) ||
        !storeDesiredTemperatures(database, desiredTemperatures(heating)) || !rewriteMacroEntries(database, heating))
        return false;
    // The room and device tables differ only in their owner column, so one routine converts both.
    // A failure in the second also leaves the first uncommitted, as both share the transaction.
    if (!convertClientDataValues(database, "SELECT roomId, dataName, dataValue FROM clientroomdata",
                                 "DELETE FROM clientroomdata",
                                 "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (?1, ?2, ?3);") ||
        !convertClientDataValues(database, "SELECT deviceId, dataName, dataValue FROM clientdevicedata",
                                 "DELETE FROM clientdevicedata",
                                 "INSERT INTO clientdevicedata (deviceId, dataName, dataValue) VALUES (?1, ?2, ?3);"))
        return false;
    return transaction.commit();
}

} // namespace Migration
