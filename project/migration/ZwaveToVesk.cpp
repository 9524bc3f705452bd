/*
 * Moves devices that carry a 'zwaveNodeID' property onto the "vesk" model, as the data part of the
 * schema step from version 7 to 9. The devices are first read into a list, then the adapter row is
 * found or added, and last each device gets a Thing row and has its properties rewritten. One set
 * of prepared statements serves all devices, so the binding order matters: a value bound once
 * stays in force across later resets. Every stage reports failure by returning false, which ends
 * the run at that point; nothing here rolls back what was already written.
 */
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "migration/DataSteps.h"

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

namespace Migration {

namespace {

// A node number is a whole decimal number from 0 to 255.
std::optional<int> parseNodeNumber(const std::string& text)
{
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The cast turns a negative number into a huge one, so a single comparison rejects both -1 and
    // 256. Text left over after the digits, as in "12a", is refused through end.
    if (errno != 0 || *end != '\0' || static_cast<unsigned long>(value) > 255) return std::nullopt;
    return static_cast<int>(value);
}

// Collects everything before any write, because the later steps change and delete rows of the very
// table this select walks.
bool readZwaveDevices(Database& database, std::vector<ZwaveDevice>& devices)
{
    SQLStatement select(database,
                        "SELECT deviceId, propertyValue FROM deviceproperty WHERE propertyName = 'zwaveNodeID';");
    if (!select.isValid()) return false;
    while (select.next()) {
        std::int64_t deviceId = 0;
        std::string value;
        if (!select.getInt64(0, deviceId) || !select.getText(1, value)) return false;
        // A device whose node number does not parse is skipped without failing the step, and so
        // keeps its old model and properties.
        if (auto node = parseNodeNumber(value)) devices.push_back({deviceId, *node});
    }
    // The loop also ends when next() fails, so only a select that ran to its end counts as
    // success.
    return select.isDone();
}

// The "zwave-ad" adapter's id, adding the adapter when it is missing.
bool findOrAddAdapter(Database& database, std::int64_t& adapterId)
{
    {
        // The inner block ends this select's lifetime before the insert below runs.
        SQLStatement select(database, "SELECT adapterId from TechnologyAdapter WHERE adapterName = 'zwave-ad';");
        if (select.isValid() && select.next() && select.getInt64(0, adapterId)) return true;
    }
    if (!database.runStatement("INSERT INTO TechnologyAdapter(adapterName) VALUES ('zwave-ad');") ||
        database.changes() != 1)
        return false;
    adapterId = database.lastInsertRowId();
    return true;
}

struct Rename {
    const char* from;
    const char* to;
};

// Applied in this order: of "position" and "dimValue", the later one wins.
constexpr std::array<Rename, 4> PROPERTY_RENAMES = {{
    {"position", "multilevelSwitchLevel"},
    {"dimValue", "multilevelSwitchLevel"},
    {"target", "targetTemperature"},
    {"siren", "sirenState"},
}};

struct ValueChange {
    const char* name;
    const char* from;
    const char* to;
};

constexpr std::array<ValueChange, 4> VALUE_CHANGES = {{
    {"power", "on", "true"},
    {"power", "off", "false"},
    {"openState", "1", "true"},
    {"openState", "0", "false"},
}};

// The five statements of the step, finalized together when it ends.
struct MigrationStatements {
    // ?1 is the device id in every statement but insertThing, where it is the adapter id.
    explicit MigrationStatements(Database& database)
        : insertThing(database, "INSERT INTO Thing(adapterId, address, inclusionReport) VALUES (?1, ?2, '');"),
          updateDevice(database,
                       "UPDATE device SET model = 'vesk', veskGroup = 'ch_0', thingId = ?2 WHERE deviceId = ?1;"),
          renameProperty(database,
                         "UPDATE OR REPLACE deviceproperty SET propertyName = ?3 WHERE deviceId = ?1 AND propertyName = ?2;"),
          changeValue(database, "UPDATE OR REPLACE deviceproperty SET propertyValue = ?4 WHERE deviceId = ?1 AND "
                                "propertyName = ?2 AND propertyValue = ?3;"),
          dropOthers(database,
                     "DELETE FROM deviceproperty WHERE deviceId = ?1 AND propertyName NOT IN ('autoLock', "
                     "'batteryLevel', 'batteryPercentage', 'color', 'lockState', 'multilevelSwitchLevel', 'openState', "
                     "'power', 'sirenState', 'targetTemperature', 'thermostatMode');")
    {
    }

    bool valid() const
    {
        return insertThing.isValid() && updateDevice.isValid() && renameProperty.isValid() && changeValue.isValid() &&
               dropOthers.isValid();
    }

    SQLStatement insertThing;
    SQLStatement updateDevice;
    SQLStatement renameProperty;
    SQLStatement changeValue;
    SQLStatement dropOthers;
};

// Expects the device id to be bound to ?1 already; reset() must leave that binding in place. A
// device without the old property matches no row, which still counts as success.
bool changePropertyName(SQLStatement& statement, const char* from, const char* to)
{
    return statement.reset() && statement.bindText(2, from, false) && statement.bindText(3, to, false) &&
           statement.step();
}

bool changePropertyValue(SQLStatement& statement, const char* name, const char* from, const char* to)
{
    return statement.reset() && statement.bindText(2, name, false) && statement.bindText(3, from, false) &&
           statement.bindText(4, to, false) && statement.step();
}

bool addThing(Database& database, SQLStatement& insertThing, int nodeNumber, std::int64_t& thingId)
{
    const std::string address = std::to_string(nodeNumber);
    if (!insertThing.reset() || !insertThing.bindTextTransient(2, address, false) || !insertThing.step() ||
        database.changes() != 1)
        return false;
    // Must be read before any other insert on this connection, or it would name a different row.
    thingId = database.lastInsertRowId();
    return true;
}

bool migrateDevice(Database& database, MigrationStatements& statements, const ZwaveDevice& device)
{
    std::int64_t thingId = 0;
    if (!addThing(database, statements.insertThing, device.nodeNumber, thingId)) return false;
    SQLStatement& update = statements.updateDevice;
    if (!update.reset() || !update.bindInt64(1, device.deviceId) || !update.bindInt64(2, thingId) || !update.step())
        return false;
    SQLStatement& rename = statements.renameProperty;
    if (!rename.reset() || !rename.bindInt64(1, device.deviceId)) return false;
    // Renames come before the delete: 'position', 'dimValue', 'target' and 'siren' are not on its
    // keep list and would be lost. With position 40 and dimValue 70, the level is first 40, then
    // replaced by 70.
    for (const auto& entry : PROPERTY_RENAMES) {
        if (!changePropertyName(rename, entry.from, entry.to)) return false;
    }
    SQLStatement& change = statements.changeValue;
    if (!change.reset() || !change.bindInt64(1, device.deviceId)) return false;
    for (const auto& entry : VALUE_CHANGES) {
        if (!changePropertyValue(change, entry.name, entry.from, entry.to)) return false;
    }
    // This also deletes 'zwaveNodeID', so from here on the node number survives only as the
    // Thing's address.
    SQLStatement& drop = statements.dropOthers;
    return drop.reset() && drop.bindInt64(1, device.deviceId) && drop.step();
}

} // namespace

bool migrateToVesk(Database& database, const std::vector<ZwaveDevice>& devices, std::int64_t adapterId)
{
    MigrationStatements statements(database);
    // The adapter is the same for all devices, so it is bound once here and addThing() binds only
    // the address.
    if (!statements.valid() || !statements.insertThing.bindInt64(1, adapterId)) return false;
    for (const auto& device : devices) {
        if (!migrateDevice(database, statements, device)) return false;
    }
    return true;
}

bool migrateZwaveNodes(Database& database)
{
    std::vector<ZwaveDevice> devices;
    std::int64_t adapterId = 0;
    // The order is fixed by the data passed along, and the adapter row is added even when no
    // device was found.
    return readZwaveDevices(database, devices) && findOrAddAdapter(database, adapterId) &&
           migrateToVesk(database, devices, adapterId);
}

} // namespace Migration
