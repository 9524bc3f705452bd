#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Database;

// The steps of the chain that rewrite stored rows with logic SQL alone cannot express.
// Each runs inside its step's transaction; false makes the step roll back.
namespace Migration {

// 1 -> 2: room heating properties become one desired temperature per room, room macro
// settings keep only their heating part, and app data of rooms and devices becomes JSON.
bool migrateRoomShortcuts(Database& database);

// Replaces every non-empty value of a client data table by its JSON string literal;
// rows with an empty value go.
bool convertClientDataValues(Database& database, const char* selectSql, const char* deleteSql, const char* insertSql);

// 4 -> 5: the device lists inside room macro settings become settings of the devices.
bool migrateActionsToDevices(Database& database);

struct ZwaveDevice {
    std::int64_t deviceId;
    int nodeNumber;
};

// 7 -> 9: every device with a Z-Wave node number becomes the device of a thing behind
// the "zwave-ad" adapter, its properties renamed and reduced to those still in use.
bool migrateZwaveNodes(Database& database);
bool migrateToVesk(Database& database, const std::vector<ZwaveDevice>& devices, std::int64_t adapterId);

} // namespace Migration
