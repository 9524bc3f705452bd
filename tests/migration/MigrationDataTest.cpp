/*
 * Checks what the migration steps do to the data of existing homes. Each test builds a database at
 * an old version, adds rows typical or awkward for that version, runs the rest of the chain
 * through migrateToCurrent and compares the rows that result. SetUp first migrates an empty file
 * and keeps its schema and default rows as the reference, so every successful upgrade is also
 * measured against a new database. Rows must be inserted after atVersion and before the migration,
 * in the table layout of that old version.
 */
#include "migration/ForeignLessExec.h"
#include "migration/SchemaScripts.h"
#include "tests/migration/MigrationFixture.h"

namespace {

using namespace MigrationTesting;
using Strings = std::vector<std::string>;

// The rows that every database of the current version holds, whatever its age.
std::string defaultRowsOf(Database& db)
{
    // The order is by key where a table has several rows, because an upgraded database may have
    // gained them in another sequence than a new one. Tables that a home changes, such as room and
    // setting, are left out, and only adapter 1 is read since a home can have added others.
    std::string dump;
    for (const char* sql : {"SELECT * FROM functionality ORDER BY name;", "SELECT * FROM housemode ORDER BY modeName;",
                            "SELECT * FROM macro ORDER BY macroId;", "SELECT * FROM AreaType ORDER BY areaTypeId;",
                            "SELECT * FROM DeviceStateStrategy ORDER BY deviceStateStrategyId;",
                            "SELECT * FROM Service;", "SELECT * FROM TechnologyAdapter WHERE adapterId = 1;"}) {
        for (const auto& row : rows(db, sql)) dump += row + "\n";
    }
    return dump;
}

// Holds the reference taken from a new database before each test, and the helper that compares an
// upgraded one with it.
class OldDatabaseTest : public MigrationTest {
protected:
    void SetUp() override
    {
        auto fresh = open("fresh.sqlite");
        testing::internal::CaptureStdout();
        // Calls the chain directly instead of the fixture's migrate, so output and errors stay
        // empty for the test itself.
        ASSERT_TRUE(Migration::migrate(*fresh));
        testing::internal::GetCapturedStdout();
        freshSchema = schemaOf(*fresh);
        freshDefaults = defaultRowsOf(*fresh);
    }

    // Migrates the database and proves it has the schema of a new one.
    void migrateToCurrent(Database& db)
    {
        // A failed ASSERT leaves only this helper, and the calling test goes on with its own
        // checks; the captured lines are printed to show which step stopped.
        ASSERT_TRUE(migrate(db)) << output << errors;
        EXPECT_EQ(db.userVersion(), 21);
        // The comparison covers columns in their order, foreign keys and indexes as SQLite reports
        // them, so a rebuilt table with a column in another place fails even if its data is right.
        EXPECT_EQ(schemaOf(db), freshSchema);
        EXPECT_EQ(defaultRowsOf(db), freshDefaults);
        EXPECT_EQ(rows(db, "PRAGMA foreign_key_check;"), Strings{});
        EXPECT_EQ(rows(db, "PRAGMA integrity_check;"), Strings{"ok"});
    }

    std::string freshSchema;
    std::string freshDefaults;
};

TEST_F(OldDatabaseTest, Version1RoomHeatingBecomesDesiredTemperatures)
{
    auto db = atVersion(1);
    // The mode picks the temperature: room 1 in mode save takes its own 17, room 3 has no such
    // value and gets 19, and room 2 in mode freeze gets 8. Room 5 has no mode and so gets no
    // desired temperature. For magnetHeat, room 1 gains its saving temperature 17, room 5 keeps
    // false, and the 15 of room 2 is gone.
    exec(*db, "INSERT INTO roomproperty (roomId, propertyName, propertyValue) VALUES"
              " (1, 'heatingComf', '21'), (1, 'heatingSave', '17'), (1, 'heatingMode', 'save'),"
              " (2, 'heatingMode', 'freeze'), (3, 'heatingMode', 'save'), (3, 'motionSleep', 'dev1'),"
              " (5, 'magnetHeat', 'false'), (5, 'heatingSave', '16'), (5, 'motionHome', 'disabled'),"
              " (2, 'magnetHeat', '15');");
    migrateToCurrent(*db);
    EXPECT_EQ(rows(*db, "SELECT roomId, propertyName, propertyValue FROM roomproperty ORDER BY roomId, propertyName;"),
              (Strings{"1|heatingDesired|17", "1|magnetHeat|17", "2|heatingDesired|8.000000",
                       "3|heatingDesired|19.000000", "3|motionLight.sleep.devices|dev1",
                       "4|motionLight.sleep.enabled|false", "5|magnetHeat|false", "5|motionLight.all.enabled|false"}));
}

// Room macros keep their heating part, with the desired temperature of the room's old
// setting; rows that are not JSON, of the wrong shape or without heating go.
TEST_F(OldDatabaseTest, Version1RoomMacrosKeepOnlyTheirHeating)
{
    auto db = atVersion(1);
    // Version 1 already holds a row for each macro and room, so the cases are written as updates.
    // Macro 1 in room 1 is left alone and must take 21.5 from the room instead of the default 23.
    exec(*db, "INSERT INTO roomproperty (roomId, propertyName, propertyValue) VALUES (1, 'heatingComf', '21.5');"
              "UPDATE macroroomdata SET setJSON = 'not json' WHERE macroId = 2 AND roomId = 1;"
              "UPDATE macroroomdata SET setJSON = '[1, 2]' WHERE macroId = 3 AND roomId = 1;"
              "UPDATE macroroomdata SET setJSON = '{\"sections\": {\"heating\": \"comf\"}, \"heating\": 5}'"
              " WHERE macroId = 4 AND roomId = 1;"
              "UPDATE macroroomdata SET setJSON = '{\"sections\": \"comf\"}' WHERE macroId = 1 AND roomId = 2;"
              "UPDATE macroroomdata SET setJSON = '{\"sections\": {\"lighting\": \"on\"}}' WHERE macroId = 1 AND roomId = 3;"
              "UPDATE macroroomdata SET setJSON = '{\"heating\": {\"mode\": \"other\", \"comf\": 1, \"x\": 2}}'"
              " WHERE macroId = 1 AND roomId = 4;");
    migrateToCurrent(*db);
    // In room 4, macro 1 has an unknown mode: mode and comf are removed, x stays, and no desired
    // temperature is added. Macro 4 in room 1 goes because its heating is the number 5 and not an
    // object. Untouched rows get the defaults 19 for macros 2 and 3 and 8 for macro 4.
    EXPECT_EQ(rows(*db, "SELECT macroId, roomId, setJSON FROM macroroomdata WHERE roomId <= 4 ORDER BY macroId, roomId;"),
              (Strings{"1|1|{\"heating\":{\"desired\":21.5}}", "1|4|{\"heating\":{\"x\":2}}",
                       "2|2|{\"heating\":{\"desired\":19.0}}", "2|3|{\"heating\":{\"desired\":19.0}}",
                       "2|4|{\"heating\":{\"desired\":19.0}}", "3|2|{\"heating\":{\"desired\":19.0}}",
                       "3|3|{\"heating\":{\"desired\":19.0}}", "3|4|{\"heating\":{\"desired\":19.0}}",
                       "4|2|{\"heating\":{\"desired\":8.0}}", "4|3|{\"heating\":{\"desired\":8.0}}",
                       "4|4|{\"heating\":{\"desired\":8.0}}"}));
}

TEST_F(OldDatabaseTest, Version1ClientDataBecomesJsonText)
{
    auto db = atVersion(1);
    // Plain text turns into a JSON string: abc gains quotes, and the quotes inside a value are
    // escaped. The row with an empty value is dropped instead of becoming an empty string.
    exec(*db, "INSERT INTO device (deviceId, model, roomId) VALUES (1, 'eltako', 1);"
              "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES"
              " (1, 'name', 'abc'), (1, 'gone', ''), (2, 'quote', 'say \"hi\"');"
              "INSERT INTO clientdevicedata (deviceId, dataName, dataValue) VALUES (1, 'name', 'Lamp');");
    migrateToCurrent(*db);
    EXPECT_EQ(rows(*db, "SELECT roomId, dataName, dataValue FROM clientroomdata ORDER BY roomId;"),
              (Strings{"1|name|\"abc\"", "2|quote|\"say \\\"hi\\\"\""}));
    EXPECT_EQ(rows(*db, "SELECT deviceId, dataName, dataValue FROM clientdevicedata;"), (Strings{"1|name|\"Lamp\""}));
}

// Timers are numbered anew twice on their way, and keep their settings.
TEST_F(OldDatabaseTest, Version1TimersAndHouseModeSurvive)
{
    auto db = atVersion(1);
    // The mode work has to be renamed to away both in the setting and in the timer that uses it.
    // Timer 7 comes out as number 1, with its time, pattern, macro and last trigger 12345 kept.
    exec(*db, "UPDATE setting SET settingValue = 'work';"
              "INSERT INTO timer (timerId, time, pattern, modeName, macroId, lastTriggered) VALUES"
              " (7, '07:00', 'weekdays', 'work', 1, 12345);");
    migrateToCurrent(*db);
    EXPECT_EQ(rows(*db, "SELECT * FROM timer;"), (Strings{"1|1|07:00|weekdays|away|<null>|1|12345|<null>"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM setting;"), (Strings{"houseMode|away"}));
    // This insert must be accepted for the new number 1; it would fail if clienttimerdata still
    // referred to a table that was dropped while the timers were rebuilt.
    exec(*db, "INSERT INTO clienttimerdata (timerId, dataName, dataValue) VALUES (1, 'name', '\"t\"');");
}

TEST_F(OldDatabaseTest, Version4DeviceListsMoveToTheDevices)
{
    auto db = atVersion(4);
    // The default room rows are deleted first so that the result holds only these cases. The keys
    // x and 012 are not plain device numbers; reading 012 as 12 would give device 12 a second,
    // conflicting value.
    exec(*db, "INSERT INTO device (deviceId, model) VALUES (12, 'a'), (13, 'b'), (14, 'c');"
              "DELETE FROM macroroomdata;"
              "INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES"
              " (1, 1, '{\"heating\": {\"desired\": 21.0}, \"lighting\": {\"devices\": {\"12\": \"on\", \"13\": 40}},"
              " \"shading\": {\"devices\": {\"14\": \"down\", \"x\": \"up\", \"012\": 5}}}'),"
              " (1, 2, '{\"heating\": {\"desired\": 20.0}, \"lighting\": \"broken\"}'),"
              " (2, 1, '{\"lighting\": {\"devices\": {\"12\": \"off\", \"13\": 50}}}'),"
              " (2, 2, 'not json'),"
              " (3, 1, '[1]');"
              "INSERT INTO macrodevicedata (macroId, deviceId, setJSON) VALUES"
              " (1, 12, '{\"dimValue\": 10, \"color\": 3}'), (2, 13, '\"wrong shape\"'), (3, 14, '{}');");
    migrateToCurrent(*db);
    // Only heating may remain in a room row. Macro 2 in room 1 held nothing but lighting, so its
    // row goes once the devices have their values. The row with the broken lighting goes as a
    // whole, its heating included, while the array [1] stays as it is.
    EXPECT_EQ(rows(*db, "SELECT macroId, roomId, setJSON FROM macroroomdata ORDER BY macroId, roomId;"),
              (Strings{"1|1|{\"heating\":{\"desired\":21.0}}", "3|1|[1]"}));
    // Moved values are merged into rows that exist: device 12 loses dimValue 10 to the new power
    // state but keeps color 3. The JSON string stored for device 13 is not an object and is
    // replaced, and the empty object of device 14 under macro 3 disappears.
    EXPECT_EQ(rows(*db, "SELECT macroId, deviceId, setJSON FROM macrodevicedata ORDER BY macroId, deviceId;"),
              (Strings{"1|12|{\"color\":3,\"power\":\"on\"}", "1|13|{\"dimValue\":40}", "1|14|{\"moveState\":\"closing\"}",
                       "2|12|{\"power\":\"off\"}", "2|13|{\"dimValue\":50}"}));
}

TEST_F(OldDatabaseTest, Version6KeepsACopyOfTheStaleAlarmStates)
{
    auto db = atVersion(6);
    // One state is true and the other false, because both must be removed whatever their value;
    // battery shows that other properties stay.
    exec(*db, "INSERT INTO device (deviceId, model) VALUES (1, 'smoke');"
              "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES"
              " (1, 'smoke', 'true'), (1, 'leakage', 'false'), (1, 'battery', '80');");
    migrateToCurrent(*db);
    EXPECT_EQ(rows(*db, "SELECT propertyName FROM deviceproperty;"), (Strings{"battery"}));
    EXPECT_EQ(rows(*db, "SELECT propertyName FROM backup_deviceproperty ORDER BY propertyName;"),
              (Strings{"battery", "leakage", "smoke"}));
    // The backup is made after the step that clears these states, so it already contains the table
    // with all three saved rows.
    Database backup(HL::Paths::migrationBackup());
    EXPECT_EQ(backup.userVersion(), 7);
    EXPECT_EQ(rows(backup, "SELECT count(*) FROM backup_deviceproperty;"), Strings{"3"});
}

TEST_F(OldDatabaseTest, Version7ZwaveNodesBecomeThings)
{
    auto db = atVersion(7);
    // The node numbers probe the conversion: 7 and 0 are accepted, while 256, -1, 7a and the empty
    // text are not. Zero matters because it is a valid number that a careless check could take for
    // missing.
    exec(*db, "INSERT INTO device (deviceId, model, roomId) VALUES (1, 'zwave', 2), (2, 'zwave', NULL),"
              " (3, 'zwave', NULL), (4, 'zwave', NULL), (5, 'zwave', NULL), (6, 'zwave', 3);"
              "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES"
              " (1, 'zwaveNodeID', '7'), (1, 'position', '50'), (1, 'dimValue', '30'), (1, 'power', 'on'),"
              " (1, 'other', 'x'),"
              " (2, 'zwaveNodeID', '256'), (2, 'power', 'on'), (3, 'zwaveNodeID', '-1'), (4, 'zwaveNodeID', '7a'),"
              " (5, 'zwaveNodeID', ''),"
              " (6, 'zwaveNodeID', '0'), (6, 'openState', '1'), (6, 'target', '21'), (6, 'siren', 'on');");
    migrateToCurrent(*db);
    // The empty fields are empty texts, since NULL would show as "<null>". Each thing takes the
    // room of its device, 2 and 3.
    EXPECT_EQ(rows(*db, "SELECT thingId, adapterName, address, inclusionTopic, inclusionReport, inclusionTime,"
                        " updateTime, thingName, roomId FROM Thing NATURAL JOIN TechnologyAdapter ORDER BY thingId;"),
              (Strings{"1|zwave-ad|7|||0|0|<null>|2", "2|zwave-ad|0|||0|0|<null>|3"}));
    EXPECT_EQ(rows(*db, "SELECT deviceId, model, funct, thingId, veskGroup FROM device ORDER BY deviceId;"),
              (Strings{"1|vesk|other|1|ch_0", "2|zwave|other|<null>|<null>", "3|zwave|other|<null>|<null>",
                       "4|zwave|other|<null>|<null>", "5|zwave|other|<null>|<null>", "6|vesk|other|2|ch_0"}));
    // Device 1 has both position 50 and dimValue 30, and the level comes from dimValue. Its power
    // changes from on to true, whereas the siren of device 6 keeps the text on under a new name.
    // Properties without a counterpart are dropped for converted devices, while device 2 keeps its
    // rows unchanged.
    EXPECT_EQ(rows(*db, "SELECT deviceId, propertyName, propertyValue FROM deviceproperty"
                        " WHERE deviceId IN (1, 2, 6) ORDER BY deviceId, propertyName;"),
              (Strings{"1|multilevelSwitchLevel|30", "1|power|true", "2|power|on", "2|zwaveNodeID|256",
                       "6|openState|true", "6|sirenState|on", "6|targetTemperature|21"}));
}

TEST_F(OldDatabaseTest, Version7WithTwoDevicesOnOneNodeStaysAtVersion7)
{
    auto db = atVersion(7);
    exec(*db, "INSERT INTO device (deviceId, model) VALUES (1, 'zwave'), (2, 'zwave');"
              "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES"
              " (1, 'zwaveNodeID', '5'), (2, 'zwaveNodeID', '5');");
    EXPECT_FALSE(migrate(*db));
    EXPECT_EQ(db->userVersion(), 7);
    // The step must be undone as a whole: no Thing table is left, and neither device has been
    // given the new model.
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'Thing';"), Strings{"0"});
    EXPECT_EQ(rows(*db, "SELECT model FROM device;"), (Strings{"zwave", "zwave"}));
}

// The room table is rebuilt with foreign keys off; every other table must still refer to
// it by its own name afterwards, and the room type moves into the new column.
TEST_F(OldDatabaseTest, Version11RoomsKeepTheirReferencesAndTypes)
{
    auto db = atVersion(11);
    // Area 2 has an empty hNumber, which must yield no property row. Devices 1 and 2 are in room 6
    // and device 3 is in room 1, yet all belong to thing 1, which ends up in room 6.
    exec(*db, "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (1, 2, 'flat'), (2, 2, 'other');"
              "INSERT INTO ResidentialArea (areaId, hNumber, primaryResident) VALUES (1, 'H0101', 'A'), (2, '', 'B');"
              "INSERT INTO room (roomId, type, outside, areaId) VALUES (6, NULL, 1, 1);"
              "INSERT INTO device (deviceId, model, roomId) VALUES (1, 'vesk', 6), (2, 'vesk', 6), (3, 'vesk', 1);"
              "INSERT INTO TechnologyAdapter (adapterName) VALUES ('zigbee');"
              "INSERT INTO Thing (thingId, adapterId, address, inclusionReport) VALUES (1, 2, 'a1', '{}');"
              "UPDATE device SET thingId = 1;"
              "INSERT INTO roomproperty (roomId, propertyName, propertyValue) VALUES (6, 'p', 'v');");
    migrateToCurrent(*db);
    EXPECT_EQ(rows(*db, "SELECT * FROM room WHERE roomId IN (1, 6);"), (Strings{"1|living|0|<null>", "6|<null>|1|1"}));
    EXPECT_EQ(rows(*db, "SELECT areaId, propertyName, propertyValue FROM AreaProperty;"), (Strings{"1|hNumber|H0101"}));
    EXPECT_EQ(rows(*db, "SELECT roomId FROM Thing;"), (Strings{"6"}));
    // The deletion tests the references by their effect: the room's properties go with it, and its
    // devices stay with an empty room. Neither would happen if those tables still pointed to
    // another name.
    exec(*db, "DELETE FROM room WHERE roomId = 6;");
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM roomproperty WHERE roomId = 6;"), Strings{"0"});
    EXPECT_EQ(rows(*db, "SELECT deviceId, roomId FROM device ORDER BY deviceId;"),
              (Strings{"1|<null>", "2|<null>", "3|1"}));
}

// Without the legacy rename, this SQLite points the other tables at "room_old" and the
// rebuild's own consistency check refuses it: the chain must ask for the old behaviour.
TEST_F(OldDatabaseTest, Version11RoomRebuildNeedsTheLegacyRename)
{
    auto db = atVersion(11);
    testing::internal::CaptureStdout();
    // The script of this one step is run directly, without the settings the chain makes around it.
    EXPECT_FALSE(Migration::foreignLessExec(*db, Migration::Scripts::stepScript(11)));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(db->userVersion(), 11);
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'room_old';"), Strings{"0"});
    // The same database then passes the full chain, which proves that the failed attempt was
    // rolled back completely.
    migrateToCurrent(*db);
}

TEST_F(OldDatabaseTest, Version20ThingsAndDevicesKeepTheirIds)
{
    auto db = atVersion(20);
    // The ids 40 and 30 are far from 1, so a rebuild that numbers the rows anew would show.
    exec(*db, "INSERT INTO Thing (thingId, adapterId, address, inclusionReport, thingName) VALUES"
              " (40, 1, '9', '{\"r\":1}', 'boiler');"
              "INSERT INTO device (deviceId, model, funct, thingId, veskGroup, deviceName) VALUES"
              " (30, 'vesk', 'heating', 40, 'ch_0', 'dev');"
              "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (30, 'power', 'true');"
              "INSERT INTO ThingMainSensor (thingId, serviceName, serviceAddr) VALUES (40, 'sensor_temp', '/a');");
    migrateToCurrent(*db);
    EXPECT_EQ(rows(*db, "SELECT * FROM Thing;"), (Strings{"40|1|9||{\"r\":1}|0|0|boiler|<null>"}));
    EXPECT_EQ(rows(*db, "SELECT * FROM device;"), (Strings{"30|vesk|heating|<null>|40|ch_0|dev"}));
    // The row next gets 31 and is deleted, and after must get 32. A table rebuilt without
    // AUTOINCREMENT would hand out 31 again, because 30 is then the highest id present.
    exec(*db, "INSERT INTO device (model) VALUES ('next'); DELETE FROM device WHERE model = 'next';"
              "INSERT INTO device (model) VALUES ('after');");
    EXPECT_EQ(rows(*db, "SELECT deviceId FROM device WHERE model = 'after';"), Strings{"32"});
    // Deleting the thing removes its main sensor but only clears thingId in the device, which the
    // last deletion then removes together with its property.
    exec(*db, "DELETE FROM Thing WHERE thingId = 40;");
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM ThingMainSensor;"), Strings{"0"});
    EXPECT_EQ(rows(*db, "SELECT thingId FROM device WHERE deviceId = 30;"), Strings{"<null>"});
    exec(*db, "DELETE FROM device WHERE deviceId = 30;");
    EXPECT_EQ(rows(*db, "SELECT count(*) FROM deviceproperty;"), Strings{"0"});
}

} // namespace
