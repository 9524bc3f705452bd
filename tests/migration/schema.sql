-- The schema of a newly migrated database, as sqlite_master holds it; compared by
-- tests/migration/SchemaTest.cpp, which says how to write this file anew.
PRAGMA user_version = 21;

CREATE TABLE Area (
	areaId INTEGER NOT NULL PRIMARY KEY,
	areaTypeId INTEGER NOT NULL REFERENCES AreaType(areaTypeId),
	areaName TEXT NOT NULL
);

CREATE TABLE AreaProperty (
	areaPropertyId INTEGER NOT NULL PRIMARY KEY,
	areaId INTEGER NOT NULL REFERENCES Area(areaId) ON DELETE CASCADE,
	propertyName TEXT NOT NULL,
	propertyValue TEXT NOT NULL,
	UNIQUE (areaId, propertyName)
);

CREATE TABLE AreaType (
	areaTypeId INTEGER NOT NULL PRIMARY KEY,
	areaTypeName TEXT NOT NULL,
	UNIQUE (areaTypeName)
);

CREATE TABLE backup_deviceproperty (
	devicePropertyId INTEGER NOT NULL PRIMARY KEY,
	deviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,
	propertyName TEXT NOT NULL,
	propertyValue TEXT NOT NULL,
	UNIQUE (deviceId, propertyName)
);

CREATE TABLE clientAreaData (
	clientAreaDataId INTEGER NOT NULL PRIMARY KEY,
	areaId INTEGER NOT NULL REFERENCES Area(areaId) ON DELETE CASCADE,
	dataName TEXT NOT NULL,
	dataValue TEXT NOT NULL,
	UNIQUE (areaId, dataName)
);

CREATE TABLE clientdevicedata (
	clientDeviceDataId INTEGER NOT NULL PRIMARY KEY,
	deviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,
	dataName TEXT NOT NULL,
	dataValue TEXT NOT NULL,
	UNIQUE (deviceId, dataName)
);

CREATE TABLE clientHubData (
	dataName TEXT NOT NULL PRIMARY KEY,
	dataValue TEXT NOT NULL
);

CREATE TABLE clientroomdata (
	clientRoomDataId INTEGER NOT NULL PRIMARY KEY,
	roomId INTEGER NOT NULL REFERENCES room(roomId) ON DELETE CASCADE,
	dataName TEXT NOT NULL,
	dataValue TEXT NOT NULL,
	UNIQUE (roomId, dataName)
);

CREATE TABLE clientshortcutdata (
	clientShortcutDataId INTEGER NOT NULL PRIMARY KEY,
	shortcutId INTEGER NOT NULL REFERENCES shortcut(shortcutId) ON DELETE CASCADE,
	dataName TEXT NOT NULL,
	dataValue TEXT NOT NULL,
	UNIQUE (shortcutId, dataName)
);

CREATE TABLE clienttimerdata (
	clientTimerDataId INTEGER NOT NULL PRIMARY KEY,
	timerId INTEGER NOT NULL REFERENCES timer(timerId) ON DELETE CASCADE,
	dataName TEXT NOT NULL,
	dataValue TEXT NOT NULL,
	UNIQUE (timerId, dataName)
);

CREATE TABLE "device" (
	deviceId INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
	model TEXT NOT NULL,
	funct TEXT DEFAULT NULL REFERENCES functionality(name) ON UPDATE CASCADE ON DELETE SET NULL,
	roomId INTEGER DEFAULT NULL REFERENCES room(roomId) ON DELETE SET NULL,
	thingId INTEGER DEFAULT NULL REFERENCES Thing(thingId) ON DELETE SET NULL,
	veskGroup TEXT DEFAULT NULL,
	deviceName TEXT DEFAULT NULL
);

CREATE TABLE deviceproperty (
	devicePropertyId INTEGER NOT NULL PRIMARY KEY,
	deviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,
	propertyName TEXT NOT NULL,
	propertyValue TEXT NOT NULL,
	UNIQUE (deviceId, propertyName)
);

CREATE TABLE DeviceStateAttribute (
	deviceStateAttributeId INTEGER NOT NULL PRIMARY KEY,
	deviceStateServiceId INTEGER NOT NULL REFERENCES DeviceStateService(deviceStateServiceId) ON DELETE CASCADE,
	attributeName TEXT NOT NULL, deviceStateStrategyId INTEGER REFERENCES DeviceStateStrategy(deviceStateStrategyId) DEFAULT NULL,
	UNIQUE (deviceStateServiceId, attributeName)
);

CREATE TABLE DeviceStateService (
	deviceStateServiceId INTEGER NOT NULL PRIMARY KEY,
	deviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,
	serviceAddr TEXT NOT NULL,
	serviceName TEXT NOT NULL,
	UNIQUE (deviceId, serviceAddr)
);

CREATE TABLE DeviceStateStrategy (
	deviceStateStrategyId INTEGER PRIMARY KEY,
	deviceStateStrategyName TEXT NOT NULL
);

CREATE TABLE DeviceStateValue (
	deviceStateValueId INTEGER NOT NULL PRIMARY KEY,
	deviceStateAttributeId INTEGER NOT NULL REFERENCES DeviceStateAttribute(deviceStateAttributeId) ON DELETE CASCADE,
	subAttribute TEXT NOT NULL,
	val TEXT NOT NULL,
	val_t TEXT NOT NULL,
	ts INTEGER NOT NULL,
	props TEXT NOT NULL,
	tags TEXT NOT NULL, clearTs INTEGER DEFAULT NULL,
	UNIQUE (deviceStateAttributeId, subAttribute)
);

CREATE TABLE functionality (
	name TEXT NOT NULL PRIMARY KEY
);

CREATE TABLE housemode (
	modeName TEXT NOT NULL PRIMARY KEY,
	macroId INTEGER NOT NULL REFERENCES macro(macroId) ON UPDATE RESTRICT ON DELETE RESTRICT
);

CREATE TABLE macro (
	macroId INTEGER NOT NULL PRIMARY KEY
);

CREATE TABLE macrodevicedata (
	macroDeviceDataId INTEGER NOT NULL PRIMARY KEY,
	macroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,
	deviceId INTEGER NOT NULL REFERENCES device(deviceId) ON DELETE CASCADE,
	setJSON TEXT NOT NULL,
	UNIQUE (macroId, deviceId)
);

CREATE TABLE macroroomdata (
	macroRoomDataId INTEGER NOT NULL PRIMARY KEY,
	macroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,
	roomId INTEGER NOT NULL REFERENCES room(roomId) ON DELETE CASCADE,
	setJSON TEXT NOT NULL,
	UNIQUE (macroId, roomId)
);

CREATE TABLE room (
	roomId INTEGER NOT NULL PRIMARY KEY,
	roomType TEXT DEFAULT NULL,
	outside INTEGER NOT NULL DEFAULT 0,
	areaId INTEGER DEFAULT NULL REFERENCES area(areaId) ON DELETE SET NULL
);

CREATE TABLE RoomMainSensor (
	roomMainSensorId INTEGER NOT NULL PRIMARY KEY,
	roomId INTEGER NOT NULL REFERENCES room(roomId) ON UPDATE CASCADE ON DELETE CASCADE,
	serviceName TEXT NOT NULL,
	serviceAddr TEXT NOT NULL,
	UNIQUE (roomId, serviceName)
);

CREATE TABLE roomproperty (
	roomPropertyId INTEGER NOT NULL PRIMARY KEY,
	roomId INTEGER NOT NULL REFERENCES room(roomId) ON DELETE CASCADE,
	propertyName TEXT NOT NULL,
	propertyValue TEXT NOT NULL,
	UNIQUE (roomId, propertyName)
);

CREATE TABLE Service (
	serviceName TEXT NOT NULL PRIMARY KEY,
	enabled INTEGER NOT NULL DEFAULT 1,
	lastTriggered INTEGER DEFAULT NULL
) WITHOUT ROWID;

CREATE TABLE ServiceProperty (
	servicePropertyId INTEGER NOT NULL PRIMARY KEY,
	serviceName TEXT NOT NULL REFERENCES Service(serviceName) ON UPDATE CASCADE ON DELETE CASCADE,
	propertyName TEXT NOT NULL,
	propertyValue TEXT DEFAULT NULL,
	UNIQUE (serviceName, propertyName)
);

CREATE TABLE ServicePropertyDeviceData (
	servicePropertyDeviceDataId INTEGER NOT NULL PRIMARY KEY,
	servicePropertyId INTEGER NOT NULL REFERENCES ServiceProperty(servicePropertyId) ON UPDATE CASCADE ON DELETE CASCADE,
	deviceId INTEGER NOT NULL REFERENCES Device(deviceId) ON UPDATE CASCADE ON DELETE CASCADE,
	deviceValue TEXT DEFAULT NULL,
	UNIQUE (servicePropertyId, deviceId)
);

CREATE TABLE ServicePropertyDeviceIsRestoreEnabled (
	servicePropertyDeviceIsRestoreEnabledId INTEGER NOT NULL PRIMARY KEY,
	servicePropertyId INTEGER NOT NULL REFERENCES ServiceProperty(servicePropertyId) ON UPDATE CASCADE ON DELETE CASCADE,
	deviceId INTEGER NOT NULL REFERENCES device(deviceId) ON UPDATE CASCADE ON DELETE CASCADE,
	restoreEnabled INTEGER NOT NULL,
	UNIQUE (servicePropertyId, deviceId)
);

CREATE TABLE setting (
	settingName TEXT PRIMARY KEY NOT NULL,
	settingValue TEXT NOT NULL
);

CREATE TABLE shortcut (
	shortcutId INTEGER NOT NULL PRIMARY KEY,
	macroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE
);

CREATE TABLE TechnologyAdapter (
	adapterId INTEGER NOT NULL PRIMARY KEY,
	adapterName TEXT NOT NULL
);

CREATE TABLE "Thing" (
	thingId INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
	adapterId INTEGER REFERENCES TechnologyAdapter(adapterId) ON DELETE SET NULL,
	address TEXT NOT NULL,
	inclusionTopic TEXT NOT NULL,
	inclusionReport TEXT NOT NULL,
	inclusionTime INTEGER NOT NULL,
	updateTime INTEGER NOT NULL,
	thingName TEXT DEFAULT NULL,
	roomId INTEGER DEFAULT NULL REFERENCES room(roomId) ON DELETE SET NULL,
	UNIQUE (adapterId, address)
);

CREATE TABLE ThingMainSensor (
	thingMainSensorId INTEGER NOT NULL PRIMARY KEY,
	thingId INTEGER NOT NULL REFERENCES Thing(thingId) ON UPDATE CASCADE ON DELETE CASCADE,
	serviceName TEXT NOT NULL,
	serviceAddr TEXT NOT NULL,
	UNIQUE (thingId, serviceName)
);

CREATE TABLE timer (
	timerId INTEGER NOT NULL PRIMARY KEY,
	enabled INTEGER NOT NULL,
	time TEXT DEFAULT NULL,
	pattern TEXT DEFAULT NULL,
	modeName TEXT DEFAULT NULL REFERENCES houseMode(modeName) ON UPDATE CASCADE ON DELETE SET NULL,
	shortcutId INTEGER DEFAULT NULL REFERENCES shortcut(shortcutId) ON DELETE SET NULL,
	macroId INTEGER NOT NULL REFERENCES macro(macroId) ON DELETE CASCADE,
	lastTriggered INTEGER,
	modeMask INTEGER DEFAULT NULL
);
