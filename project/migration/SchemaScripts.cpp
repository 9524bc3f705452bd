/*
 * Builds the SQL that creates a version 1 database and the SQL that moves a database from one
 * version to the next. Table definitions kept as strings are joined with each step's own
 * statements, and stepScript() finds the finished text through the rows of STEPS. The finished
 * texts are built on first use and then kept; that first use must come after this file's namespace
 * strings are constructed, so not from another file's static initializer. Since a new database
 * also runs the whole chain, an edit to an early script changes what later scripts find. Statement
 * order inside a script matters, because rows are copied before their old table is dropped.
 */
#include "migration/SchemaScripts.h"

#include "migration/SchemaSteps.h"

#include <array>

namespace Migration::Scripts {

namespace {

// Tables that several steps create in the same form, each written once.
const std::string roomproperty =
    "CREATE TABLE roomproperty (\n"
    "\troomPropertyId INTEGER NOT NULL PRIMARY KEY,\n"
    "\troomId INTEGER NOT NULL REFERENCES room(roomId) ON DELETE CASCADE,\n"
    "\tpropertyName TEXT NOT NULL,\n"
    "\tpropertyValue TEXT NOT NULL,\n"
    "\tUNIQUE (roomId, propertyName)\n"
    ");\n";

// The name itself is the key, and device.funct stores that name. A device can therefore use a new
// value only after a step has inserted it here, when foreign keys are enforced.
const std::string functionality =
    "CREATE TABLE functionality (\n"
    "\tname TEXT NOT NULL PRIMARY KEY\n"
    ");\n";

// Gives deviceproperty and its backup copy in step 6 the same columns and the same uniqueness
// rule, so rows copied from one to the other cannot collide. The name goes into the SQL unquoted
// and must be a plain identifier.
std::string devicePropertyTable(const char* name)
{
    return std::string("CREATE TABLE ") + name +
           " (\n"
           "\tdevicePropertyId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tdeviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,\n"
           "\tpropertyName TEXT NOT NULL,\n"
           "\tpropertyValue TEXT NOT NULL,\n"
           "\tUNIQUE (deviceId, propertyName)\n"
           ");\n";
}

// Values are plain text with no foreign key. The houseMode setting repeats a housemode name, so
// renaming a mode must update this table separately, as step 1 does.
const std::string setting =
    "CREATE TABLE setting (\n"
    "\tsettingName TEXT PRIMARY KEY NOT NULL,\n"
    "\tsettingValue TEXT NOT NULL\n"
    ");\n";

// At most one value per room and name, removed together with the room. The client data tables for
// devices, timers and shortcuts follow the same pattern with their own owner.
const std::string clientroomdata =
    "CREATE TABLE clientroomdata (\n"
    "\tclientRoomDataId INTEGER NOT NULL PRIMARY KEY,\n"
    "\troomId INTEGER NOT NULL REFERENCES room(roomId) ON DELETE CASCADE,\n"
    "\tdataName TEXT NOT NULL,\n"
    "\tdataValue TEXT NOT NULL,\n"
    "\tUNIQUE (roomId, dataName)\n"
    ");\n";

const std::string clientdevicedata =
    "CREATE TABLE clientdevicedata (\n"
    "\tclientDeviceDataId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tdeviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,\n"
    "\tdataName TEXT NOT NULL,\n"
    "\tdataValue TEXT NOT NULL,\n"
    "\tUNIQUE (deviceId, dataName)\n"
    ");\n";

// A macro is just an id. What it sets is stored as JSON in macroroomdata and macrodevicedata,
// whose rows disappear with the macro.
const std::string macro =
    "CREATE TABLE macro (\n"
    "\tmacroId INTEGER NOT NULL PRIMARY KEY\n"
    ");\n";

// RESTRICT makes deleting a macro fail while a mode still uses it, unlike the other tables here
// that refer to a macro, where the delete cascades.
const std::string housemode =
    "CREATE TABLE housemode (\n"
    "\tmodeName TEXT NOT NULL PRIMARY KEY,\n"
    "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON UPDATE RESTRICT ON DELETE RESTRICT\n"
    ");\n";

const std::string macroroomdata =
    "CREATE TABLE macroroomdata (\n"
    "\tmacroRoomDataId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,\n"
    "\troomId INTEGER NOT NULL REFERENCES room(roomId) ON DELETE CASCADE,\n"
    "\tsetJSON TEXT NOT NULL,\n"
    "\tUNIQUE (macroId, roomId)\n"
    ");\n";

const std::string macrodevicedata =
    "CREATE TABLE macrodevicedata (\n"
    "\tmacroDeviceDataId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,\n"
    "\tdeviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,\n"
    "\tsetJSON TEXT NOT NULL,\n"
    "\tUNIQUE (macroId, deviceId)\n"
    ");\n";

// Used by step 1 and again by step 5, which drops the table and creates it anew around the rebuild
// of timer.
const std::string clienttimerdata =
    "CREATE TABLE clienttimerdata (\n"
    "\tclientTimerDataId INTEGER NOT NULL PRIMARY KEY,\n"
    "\ttimerId INTEGER NOT NULL REFERENCES timer(timerId) ON DELETE CASCADE,\n"
    "\tdataName TEXT NOT NULL,\n"
    "\tdataValue TEXT NOT NULL,\n"
    "\tUNIQUE (timerId, dataName)\n"
    ");\n";

// Deleting a macro deletes its shortcuts, and through them their clientshortcutdata rows. A timer
// that used such a shortcut stays, with its shortcutId set to NULL, unless it belongs to the same
// macro.
const std::string shortcut =
    "CREATE TABLE shortcut (\n"
    "\tshortcutId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE\n"
    ");\n";

const std::string clientshortcutdata =
    "CREATE TABLE clientshortcutdata (\n"
    "\tclientShortcutDataId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tshortcutId INTEGER NOT NULL REFERENCES shortcut(shortcutId) ON DELETE CASCADE,\n"
    "\tdataName TEXT NOT NULL,\n"
    "\tdataValue TEXT NOT NULL,\n"
    "\tUNIQUE (shortcutId, dataName)\n"
    ");\n";

// The form step 5 gives the table. Here enabled has no default, unlike the column step 3 adds, so
// every insert must supply it. The reference to houseMode finds housemode because SQLite compares
// table names without regard to case.
const std::string timerFinal =
    "CREATE TABLE timer (\n"
    "\ttimerId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tenabled INTEGER NOT NULL,\n"
    "\ttime TEXT DEFAULT NULL,\n"
    "\tpattern TEXT DEFAULT NULL,\n"
    "\tmodeName TEXT DEFAULT NULL REFERENCES houseMode(modeName) ON UPDATE CASCADE ON DELETE SET NULL,\n"
    "\tshortcutId INTEGER DEFAULT NULL REFERENCES shortcut(shortcutId) ON DELETE SET NULL,\n"
    "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,\n"
    "\tlastTriggered INTEGER,\n"
    "\tmodeMask INTEGER DEFAULT NULL\n"
    ");\n";

const std::string technologyAdapter =
    "CREATE TABLE TechnologyAdapter (\n"
    "\tadapterId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tadapterName TEXT NOT NULL\n"
    ");\n";

const std::string areaType =
    "CREATE TABLE AreaType (\n"
    "\tareaTypeId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tareaTypeName TEXT NOT NULL,\n"
    "\tUNIQUE (areaTypeName)\n"
    ");\n";

// The type reference has no ON DELETE action, so with foreign keys enforced a type cannot be
// deleted while an area uses it.
const std::string area =
    "CREATE TABLE Area (\n"
    "\tareaId INTEGER NOT NULL PRIMARY KEY,\n"
    "\tareaTypeId INTEGER NOT NULL REFERENCES AreaType(areaTypeId),\n"
    "\tareaName TEXT NOT NULL\n"
    ");\n";

std::string withVersion(std::string script, int version)
{
    return script + "PRAGMA user_version = " + std::to_string(version) + ";\n";
}

// Creates the tables and also the rows other rows depend on. Macros 1 to 5 are inserted before
// housemode and devicecustom, whose rows refer to them: 1 to 4 serve the four modes and 5 serves
// devicecustom. The version is not set here; create() sets it after the default rows are in.
std::string version1TablesScript()
{
    return "CREATE TABLE roomtype (\n"
           "\tname TEXT NOT NULL PRIMARY KEY\n"
           ");\n"
           "CREATE TABLE room (\n"
           "\troomId INTEGER NOT NULL PRIMARY KEY,\n"
           "\ttype TEXT DEFAULT NULL REFERENCES roomtype(name) ON UPDATE CASCADE ON DELETE SET NULL\n"
           ");\n" +
           roomproperty + functionality +
           "CREATE TABLE device (\n"
           "\tdeviceId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tmodel TEXT NOT NULL,\n"
           "\tfunct TEXT DEFAULT NULL REFERENCES functionality(name) ON UPDATE CASCADE ON DELETE SET NULL,\n"
           "\troomId INTEGER DEFAULT NULL REFERENCES room(roomId) ON DELETE SET NULL\n"
           ");\n" +
           devicePropertyTable("deviceproperty") + setting + clientroomdata + clientdevicedata + macro +
           housemode + macroroomdata + macrodevicedata +
           "CREATE TABLE devicecustom (\n"
           "\tdeviceCustomId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON UPDATE RESTRICT ON DELETE RESTRICT\n"
           ");\n"
           "CREATE TABLE timer (\n"
           "\ttimerId INTEGER NOT NULL PRIMARY KEY,\n"
           "\ttime TEXT DEFAULT NULL,\n"
           "\tpattern TEXT DEFAULT NULL,\n"
           "\tmodeName TEXT DEFAULT NULL REFERENCES houseMode(modeName) ON DELETE SET NULL,\n"
           "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,\n"
           "\tlastTriggered INTEGER\n"
           ");\n"
           "INSERT INTO roomtype(name) VALUES ('living'), ('kitchen'), ('bath'), ('bed'), ('entrance');\n"
           "INSERT INTO functionality(name) VALUES ('appliance'), ('heating'), ('lighting'), ('security'), "
           "('shading');\n"
           "INSERT INTO macro(macroId) VALUES (1), (2), (3), (4), (5);\n"
           "INSERT INTO housemode(modeName, macroId) VALUES ('home', 1), ('work', 2), ('sleep', 3), "
           "('vacation', 4);\n"
           "INSERT INTO devicecustom(deviceCustomId, macroId) VALUES (1, 5);\n"
           "INSERT INTO setting(settingName, settingValue) VALUES ('houseMode', 'home');\n";
}

// Must run after the version 1 tables script, because its rows refer to the room types and macros
// inserted there.
std::string version1RowsScript()
{
    // The index is the macro id minus one, following the housemode rows: home, work, sleep,
    // vacation. The texts are placed between single quotes in the SQL, so they must not contain
    // one.
    static constexpr std::array<const char*, 4> macroTexts = {
        R"({"sections":{"heating":"comf","lighting":"on","shading":"up"}})",
        R"({"sections":{"heating":"save","lighting":"off","shading":"down"}})",
        R"({"sections":{"heating":"save","lighting":"off","shading":"down"}})",
        R"({"sections":{"heating":"freeze","lighting":"off","shading":"down"}})",
    };
    std::string script =
        "INSERT INTO room(roomId, type) VALUES (1, 'living'), (2, 'kitchen'), (3, 'bath'), (4, 'bed'), "
        "(5, 'entrance');\n";
    // Five rooms times four macros gives 20 rows. Room 3 with macro 1 takes macroTexts[0], the
    // home text, and yields a row starting (1, 3, ...), macro id first.
    for (int room = 1; room <= 5; ++room) {
        for (int macro = 1; macro <= 4; ++macro) {
            script += "INSERT INTO macroroomdata(macroId, roomId, setJSON) VALUES (" + std::to_string(macro) + ", " +
                      std::to_string(room) + ", '" + macroTexts[macro - 1] + "');\n";
        }
    }
    // Room 4 is the bedroom inserted above.
    script += "INSERT INTO roomproperty(roomPropertyId, roomId, propertyName, propertyValue) "
              "VALUES (1, 4, 'motionSleep', 'disabled');\n";
    return script;
}

} // namespace

// Rebuilds timer to add shortcutId and to let modeName follow a renamed mode. The rebuild comes
// before 'work' becomes 'away', because the version 1 table has no ON UPDATE CASCADE and a timer
// on 'work' would block the rename when foreign keys are enforced. The copy leaves out timerId, so
// timers are numbered afresh: ids 2 and 5 become 1 and 2.
std::string step1Script()
{
    // clienttimerdata is created while the old timer table still has its name. Its reference must
    // go on saying timer through the rename, which holds with foreign keys off and the legacy
    // rename behaviour that migrateTo() asks for.
    return clienttimerdata + shortcut + clientshortcutdata +
           "ALTER TABLE timer RENAME TO timer_old;\n"
           "CREATE TABLE timer (\n"
           "\ttimerId INTEGER NOT NULL PRIMARY KEY,\n"
           "\ttime TEXT DEFAULT NULL,\n"
           "\tpattern TEXT DEFAULT NULL,\n"
           "\tmodeName TEXT DEFAULT NULL REFERENCES houseMode(modeName) ON UPDATE CASCADE ON DELETE SET NULL,\n"
           "\tshortcutId INTEGER DEFAULT NULL REFERENCES shortcut(shortcutId) ON DELETE SET NULL,\n"
           "\tmacroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,\n"
           "\tlastTriggered INTEGER\n"
           ");\n"
           "INSERT INTO timer(time, pattern, modeName, shortcutId, macroId, lastTriggered) "
           "SELECT time, pattern, modeName, NULL, macroId, lastTriggered FROM timer_old;\n"
           "DROP TABLE timer_old;\n"
           "UPDATE housemode SET modeName = \"away\" WHERE modeName = \"work\";\n"
           "UPDATE setting SET settingValue = \"away\" WHERE settingName = \"houseMode\" AND settingValue = \"work\";\n"
           "CREATE TABLE controlpanel (\n"
           "\tdeviceId INTEGER NOT NULL PRIMARY KEY REFERENCES device(deviceId) ON DELETE CASCADE,\n"
           "\tvalue TEXT NOT NULL\n"
           ");\n";
}

std::string step2Script()
{
    return "INSERT INTO functionality(name) VALUES (\"input\");\n";
}

// SQLite accepts a NOT NULL column in ADD COLUMN only with a non-null default, so existing timers
// become enabled. Their modeMask stays NULL. The fireAlarm row likewise starts enabled through its
// column default.
std::string step3Script()
{
    // The last insert names no columns and so relies on functionality having exactly one.
    return "ALTER TABLE timer ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;\n"
           "ALTER TABLE timer ADD COLUMN modeMask INTEGER DEFAULT NULL;\n"
           "CREATE TABLE Service (\n"
           "\tserviceName TEXT NOT NULL PRIMARY KEY,\n"
           "\tenabled INTEGER NOT NULL DEFAULT 1,\n"
           "\tlastTriggered INTEGER DEFAULT NULL\n"
           ") WITHOUT ROWID;\n"
           "CREATE TABLE ServiceProperty (\n"
           "\tservicePropertyId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tserviceName TEXT NOT NULL REFERENCES Service(serviceName) ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\tpropertyName TEXT NOT NULL,\n"
           "\tpropertyValue TEXT DEFAULT NULL,\n"
           "\tUNIQUE (serviceName, propertyName)\n"
           ");\n"
           "CREATE TABLE ServicePropertyDeviceData (\n"
           "\tservicePropertyDeviceDataId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tservicePropertyId INTEGER NOT NULL REFERENCES ServiceProperty(servicePropertyId) "
           "ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\tdeviceId INTEGER NOT NULL REFERENCES Device(deviceId) ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\tdeviceValue TEXT DEFAULT NULL,\n"
           "\tUNIQUE (servicePropertyId, deviceId)\n"
           ");\n"
           "INSERT INTO Service(serviceName) VALUES ('fireAlarm');\n"
           "INSERT INTO functionality VALUES ('siren'), ('gasValve'), ('waterValve');\n";
}

// devicecustom goes first because its row refers to macro 5 with RESTRICT, which would make the
// delete fail while foreign keys are enforced. With them enforced, the delete also removes
// whatever depends on macro 5 by cascade.
std::string step4Script()
{
    return "DROP TABLE devicecustom;\n"
           "DELETE FROM macro WHERE macroId=5;\n"
           "DROP TABLE controlpanel;\n";
}

// Rebuilds timer in its final column order and without the default on enabled. The copy omits
// timerId, so timers get new ids, and clienttimerdata comes back empty: rows keyed by the old ids
// could point at a different timer. Dropping it first also means it holds no reference to timer
// during the rename.
std::string step5Script()
{
    return "DROP TABLE clienttimerdata;\n"
           "ALTER TABLE timer RENAME TO timer_old;\n" +
           timerFinal +
           "INSERT INTO timer(enabled, time, pattern, modeName, shortcutId, macroId, lastTriggered, modeMask) "
           "SELECT enabled, time, pattern, modeName, shortcutId, macroId, lastTriggered, modeMask FROM timer_old;\n"
           "DROP TABLE timer_old;\n" +
           clienttimerdata;
}

// Copies every device property before deleting the leakage and smoke rows, so these remain
// readable in backup_deviceproperty. The copied rows get new devicePropertyId values; deviceId and
// propertyName identify them.
std::string step6Script()
{
    return devicePropertyTable("backup_deviceproperty") +
           "INSERT INTO backup_deviceproperty(deviceId, propertyName, propertyValue) "
           "SELECT deviceId, propertyName, propertyValue FROM deviceproperty;\n"
           "DELETE FROM deviceproperty WHERE propertyName IN (\"leakage\", \"smoke\");\n";
}

// Existing devices start without a thing. The new reference column defaults to NULL, which SQLite
// demands of an added REFERENCES column while foreign keys are on. Deleting an adapter sets
// adapterId to NULL, and since SQLite treats NULLs as distinct in a UNIQUE constraint, things left
// without an adapter may share an address.
std::string step7Script()
{
    return technologyAdapter +
           "CREATE TABLE Thing (\n"
           "\tthingId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tadapterId INTEGER REFERENCES TechnologyAdapter(adapterId) ON DELETE SET NULL,\n"
           "\taddress TEXT NOT NULL,\n"
           "\tinclusionReport TEXT NOT NULL,\n"
           "\tUNIQUE (adapterId, address)\n"
           ");\n"
           "ALTER TABLE device ADD COLUMN thingId INTEGER DEFAULT NULL REFERENCES Thing(thingId) ON DELETE SET NULL;\n"
           "ALTER TABLE device ADD COLUMN veskGroup TEXT DEFAULT NULL;\n";
}

// ResidentialArea uses the area's id as its own key, so an area has at most one such row and loses
// it when deleted. Existing rooms become inside rooms without an area.
std::string step9Script()
{
    return areaType + "INSERT INTO AreaType(areaTypeName) VALUES ('common'), ('residential');\n" + area +
           "CREATE TABLE ResidentialArea (\n"
           "\tareaId INTEGER NOT NULL PRIMARY KEY REFERENCES Area(areaId) ON DELETE CASCADE,\n"
           "\thNumber TEXT NOT NULL,\n"
           "\tprimaryResident TEXT NOT NULL\n"
           ");\n"
           "ALTER TABLE room ADD COLUMN outside INTEGER NOT NULL DEFAULT 0;\n"
           "ALTER TABLE room ADD COLUMN areaId INTEGER DEFAULT NULL REFERENCES Area(areaId) ON DELETE SET NULL;\n";
}

// clientHubData has no owner column, so a name occurs once in the whole database, while
// clientAreaData allows it once per area.
std::string step10Script()
{
    return "INSERT INTO AreaType(areaTypeName) VALUES ('sdu');\n"
           "CREATE TABLE clientAreaData (\n"
           "\tclientAreaDataId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tareaId INTEGER NOT NULL REFERENCES Area(areaId) ON DELETE CASCADE,\n"
           "\tdataName TEXT NOT NULL,\n"
           "\tdataValue TEXT NOT NULL,\n"
           "\tUNIQUE (areaId, dataName)\n"
           ");\n"
           "CREATE TABLE clientHubData (\n"
           "\tdataName TEXT NOT NULL PRIMARY KEY,\n"
           "\tdataValue TEXT NOT NULL\n"
           ");\n";
}

// Turns the room type into free text by rebuilding room without its reference to roomtype, which
// can then be dropped once room_old, which still refers to it, is gone. Room ids are copied
// because devices, properties and macro data refer to them.
std::string step11Script()
{
    // Here "type" in double quotes is a real column of room_old, not text. With foreign keys on,
    // the rename would make other tables refer to room_old, and dropping that would delete or
    // clear their rows.
    return "ALTER TABLE room RENAME TO room_old;\n"
           "CREATE TABLE room (\n"
           "\troomId INTEGER NOT NULL PRIMARY KEY,\n"
           "\troomType TEXT DEFAULT NULL,\n"
           "\toutside INTEGER NOT NULL DEFAULT 0,\n"
           "\tareaId INTEGER DEFAULT NULL REFERENCES area(areaId) ON DELETE SET NULL\n"
           ");\n"
           "INSERT INTO room(roomId, roomType, outside, areaId) SELECT roomId, \"type\", outside, areaId FROM room_old;\n"
           "DROP TABLE room_old;\n"
           "DROP TABLE roomtype;\n";
}

// Moves house numbers into general area properties: area 3 with number 12 becomes the row (3,
// 'hNumber', '12'). Areas with a blank number get no row, and primaryResident is not carried over.
// The copy must come before the drop.
std::string step12Script()
{
    return "CREATE TABLE AreaProperty (\n"
           "\tareaPropertyId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tareaId INTEGER NOT NULL REFERENCES Area(areaId) ON DELETE CASCADE,\n"
           "\tpropertyName TEXT NOT NULL,\n"
           "\tpropertyValue TEXT NOT NULL,\n"
           "\tUNIQUE (areaId, propertyName)\n"
           ");\n"
           "INSERT INTO AreaProperty(areaId, propertyName, propertyValue)\n"
           "SELECT areaId, 'hNumber', hNumber FROM ResidentialArea\n"
           "WHERE hNumber != '';\n"
           "DROP TABLE ResidentialArea;\n";
}

// Gives each existing thing the room that most of its devices are in. Devices in rooms 2, 2 and 5
// give room 2. Devices without a room do not count, and a thing with none left gets NULL. On a tie
// the query does not define which room wins.
std::string step13Script()
{
    return "ALTER TABLE device ADD COLUMN deviceName TEXT DEFAULT NULL;\n"
           "ALTER TABLE Thing ADD COLUMN thingName TEXT DEFAULT NULL;\n"
           "ALTER TABLE Thing ADD COLUMN roomId INTEGER DEFAULT NULL REFERENCES room(roomId) ON DELETE SET NULL;\n"
           "UPDATE Thing SET roomId = (SELECT device.roomId FROM device WHERE device.roomId IS NOT NULL "
           "AND device.thingId=Thing.thingId GROUP BY device.roomId ORDER BY count(*) DESC LIMIT 1);\n";
}

// A device's state is a tree of services, attributes and values, and deleting the device removes
// it through the cascades. The unique keys allow one value per attribute and subAttribute, so a
// table row holds a single value, not a history.
std::string step14Script()
{
    return "CREATE TABLE DeviceStateService (\n"
           "\tdeviceStateServiceId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tdeviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,\n"
           "\tserviceAddr TEXT NOT NULL,\n"
           "\tserviceName TEXT NOT NULL,\n"
           "\tUNIQUE (deviceId, serviceAddr)\n"
           ");\n"
           "CREATE TABLE DeviceStateAttribute (\n"
           "\tdeviceStateAttributeId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tdeviceStateServiceId INTEGER NOT NULL REFERENCES DeviceStateService(deviceStateServiceId) "
           "ON DELETE CASCADE,\n"
           "\tattributeName TEXT NOT NULL,\n"
           "\tUNIQUE (deviceStateServiceId, attributeName)\n"
           ");\n"
           "CREATE TABLE DeviceStateValue (\n"
           "\tdeviceStateValueId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tdeviceStateAttributeId INTEGER NOT NULL REFERENCES DeviceStateAttribute(deviceStateAttributeId) "
           "ON DELETE CASCADE,\n"
           "\tsubAttribute TEXT NOT NULL,\n"
           "\tval TEXT NOT NULL,\n"
           "\tval_t TEXT NOT NULL,\n"
           "\tts INTEGER NOT NULL,\n"
           "\tprops TEXT NOT NULL,\n"
           "\ttags TEXT NOT NULL,\n"
           "\tUNIQUE (deviceStateAttributeId, subAttribute)\n"
           ");\n";
}

// The name must exist before devices refer to it. The funct column itself still allows NULL, and
// deleting a functionality sets it back to NULL, so readers cannot rely on a value being there.
std::string step15Script()
{
    return "INSERT INTO functionality(name) VALUES ('other');\n"
           "UPDATE device SET funct = \"other\" WHERE funct IS NULL;\n";
}

std::string step16Script()
{
    return "ALTER TABLE DeviceStateValue ADD COLUMN clearTs INTEGER DEFAULT NULL;\n";
}

// Holds at most one flag per service property and device, the same pair that identifies a row in
// ServicePropertyDeviceData. Deleting either the property or the device removes the flag.
std::string step17Script()
{
    return "CREATE TABLE ServicePropertyDeviceIsRestoreEnabled (\n"
           "\tservicePropertyDeviceIsRestoreEnabledId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tservicePropertyId INTEGER NOT NULL REFERENCES ServiceProperty(servicePropertyId) "
           "ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\tdeviceId INTEGER NOT NULL REFERENCES device(deviceId) ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\trestoreEnabled INTEGER NOT NULL,\n"
           "\tUNIQUE (servicePropertyId, deviceId)\n"
           ");\n";
}

// Allows one main sensor per service name in a room and one in a thing. serviceName and
// serviceAddr are plain text without a reference to DeviceStateService, so an entry can outlive
// the service it names.
std::string step18Script()
{
    return "CREATE TABLE RoomMainSensor (\n"
           "\troomMainSensorId INTEGER NOT NULL PRIMARY KEY,\n"
           "\troomId INTEGER NOT NULL REFERENCES room(roomId) ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\tserviceName TEXT NOT NULL,\n"
           "\tserviceAddr TEXT NOT NULL,\n"
           "\tUNIQUE (roomId, serviceName)\n"
           ");\n"
           "CREATE TABLE ThingMainSensor (\n"
           "\tthingMainSensorId INTEGER NOT NULL PRIMARY KEY,\n"
           "\tthingId INTEGER NOT NULL REFERENCES Thing(thingId) ON UPDATE CASCADE ON DELETE CASCADE,\n"
           "\tserviceName TEXT NOT NULL,\n"
           "\tserviceAddr TEXT NOT NULL,\n"
           "\tUNIQUE (thingId, serviceName)\n"
           ");\n";
}

// The ids 0 to 3 are written out because attributes store them; changing one would change the
// meaning of stored rows. Existing attributes get NULL, which is distinct from strategy 0.
std::string step19Script()
{
    return "CREATE TABLE DeviceStateStrategy (\n"
           "\tdeviceStateStrategyId INTEGER PRIMARY KEY,\n"
           "\tdeviceStateStrategyName TEXT NOT NULL\n"
           ");\n"
           "INSERT INTO DeviceStateStrategy(deviceStateStrategyId, deviceStateStrategyName) VALUES (0, \"single\");\n"
           "INSERT INTO DeviceStateStrategy(deviceStateStrategyId, deviceStateStrategyName) VALUES (1, \"aggregate\");\n"
           "INSERT INTO DeviceStateStrategy(deviceStateStrategyId, deviceStateStrategyName) VALUES (2, \"split\");\n"
           "INSERT INTO DeviceStateStrategy(deviceStateStrategyId, deviceStateStrategyName) VALUES (3, \"skip\");\n"
           "ALTER TABLE DeviceStateAttribute ADD COLUMN deviceStateStrategyId INTEGER "
           "REFERENCES DeviceStateStrategy(deviceStateStrategyId) DEFAULT NULL;\n";
}

// Rebuilds Thing and device because SQLite cannot add AUTOINCREMENT to an existing table. With it,
// the id of a deleted row is not given out again. The copy keeps the ids, since other tables refer
// to them, and numbering continues after the largest: if that is 7, the next is 8.
std::string step20Script()
{
    // Each new table is filled under a temporary name and takes the old name after the drop, so
    // references elsewhere keep naming Thing and device. Foreign keys must be off: otherwise each
    // drop would first delete the old rows and so clear or remove the rows that refer to them.
    return "CREATE TABLE new_Thing (\n"
           "\tthingId INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
           "\tadapterId INTEGER REFERENCES TechnologyAdapter(adapterId) ON DELETE SET NULL,\n"
           "\taddress TEXT NOT NULL,\n"
           "\tinclusionTopic TEXT NOT NULL,\n"
           "\tinclusionReport TEXT NOT NULL,\n"
           "\tinclusionTime INTEGER NOT NULL,\n"
           "\tupdateTime INTEGER NOT NULL,\n"
           "\tthingName TEXT DEFAULT NULL,\n"
           "\troomId INTEGER DEFAULT NULL REFERENCES room(roomId) ON DELETE SET NULL,\n"
           "\tUNIQUE (adapterId, address)\n"
           ");\n"
           "INSERT INTO new_Thing(thingId, adapterId, address, inclusionTopic, inclusionReport, inclusionTime, "
           "updateTime, thingName, roomId)\n"
           "SELECT thingId, adapterId, address, \"\", inclusionReport, 0, 0, thingName, roomId FROM Thing;\n"
           "DROP TABLE Thing;\n"
           "ALTER TABLE new_Thing RENAME TO Thing;\n"
           "CREATE TABLE new_device (\n"
           "\tdeviceId INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,\n"
           "\tmodel TEXT NOT NULL,\n"
           "\tfunct TEXT DEFAULT NULL REFERENCES functionality(name) ON UPDATE CASCADE ON DELETE SET NULL,\n"
           "\troomId INTEGER DEFAULT NULL REFERENCES room(roomId) ON DELETE SET NULL,\n"
           "\tthingId INTEGER DEFAULT NULL REFERENCES Thing(thingId) ON DELETE SET NULL,\n"
           "\tveskGroup TEXT DEFAULT NULL,\n"
           "\tdeviceName TEXT DEFAULT NULL\n"
           ");\n"
           "INSERT INTO new_device(deviceId, model, funct, roomId, thingId, veskGroup, deviceName)\n"
           "SELECT deviceId, model, funct, roomId, thingId, veskGroup, deviceName FROM device;\n"
           "DROP TABLE device;\n"
           "ALTER TABLE new_device RENAME TO device;\n";
}

namespace {

// The steps that rewrite data set their version themselves, after the rewrite.
std::string scriptOf(const Step& step)
{
    // A row without a script function yields an empty text, which keeps the results in step with
    // the rows of STEPS.
    if (!step.script) return {};
    // runWithData() runs the script, then the data rewrite, then sets the version, so a version
    // line here would come too early.
    return step.form == Form::withData ? step.script() : withVersion(step.script(), step.to);
}

} // namespace

// The text is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::string& version1Tables()
{
    static const std::string script = version1TablesScript();
    return script;
}

// Run after version1Tables() and in the same transaction, as create() does, so that a failure here
// leaves no half-built version 1.
const std::string& version1Rows()
{
    static const std::string script = version1RowsScript();
    return script;
}

// Looks up a text by the version it leaves, not by its position in STEPS.
const std::string& stepScript(int fromVersion)
{
    // Builds every text once, on the first call. Entry n belongs to STEPS[n], which lets the
    // search below use one index for both.
    static const auto scripts = [] {
        std::array<std::string, STEPS.size()> all;
        for (std::size_t row = 0; row < STEPS.size(); ++row) all[row] = scriptOf(STEPS[row]);
        return all;
    }();
    // Gives the function something lasting to refer to when no row matches, since it returns a
    // reference.
    static const std::string none;
    for (std::size_t row = 0; row < STEPS.size(); ++row) {
        // A row without a script is passed over and the search goes on, so another row for the
        // same version that has one is still found.
        if (STEPS[row].from == fromVersion && STEPS[row].script) return scripts[row];
    }
    return none;
}

} // namespace Migration::Scripts
