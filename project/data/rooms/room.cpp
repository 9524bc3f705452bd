// The room's model: construction from its row and stored properties, loading and removal.
#include "data/room.h"

#include "data/database/SQLStatement.h"
#include "data/rooms/area.h"
#include "data/database.h"
#include "data/device.h"
#include "request/RequestError.h"
#include "util/Parse.h"
#include "vesk/VeskService.h"

namespace {

constexpr double defaultDesired = 23.0;

double storedDesired(StoredProperties& properties)
{
    // The temporary string lives until the end of the full expression, so its pointer is valid
    // during the parse. A room with no usable stored value starts at the default.
    return HL::parseDouble(properties.get("heatingDesired").c_str(), defaultDesired);
}

std::optional<double> knownTemperature(double value)
{
    // Temperatures of -500 and below mean unknown. Zero and ordinary negative readings pass: -12.5
    // is returned as it is.
    if (value > -500.0) return value;
    return std::nullopt;
}

std::optional<bool> knownTriState(int value)
{
    // -1 is unknown, 0 is false and any other value is true, so callers can tell "no" from "no
    // reading".
    if (value == -1) return std::nullopt;
    return value != 0;
}

} // namespace

// Members are initialized in the order the class declares them, not in the order of this list.
// database_ must come before properties_ and client_, which use the member because the parameter
// was moved from, and properties_ before the members that read stored values. The heating target
// starts as the desired temperature until initialize() takes it from magnetHeat_.
Room::Room(std::shared_ptr<Database> database, int64_t id, HL::RoomType type, bool outside, std::weak_ptr<Area> area,
           bool isNew, RoomEnvironment& environment)
    : database_(std::move(database))
    , id_(id)
    , type_(type)
    , outside_(outside)
    , area_(std::move(area))
    , environment_(environment)
    , properties_(database_, StoredProperties::Table::room, id)
    , client_(database_, Component::room, id, isNew)
    , mainTemperatureSensor_(properties_, "main_sensor_temp_v0", temperatureSensors_,
                             static_cast<int>(VeskServiceKind::sensor_temp))
    , heatingDesired_(storedDesired(properties_))
    , heatingTarget_(heatingDesired_)
    , heatingPower_(powerOfStoredText(properties_.get("heatingPower")))
    , motionLight_(*this)
    , magnetHeat_(*this)
{
}

Room::~Room() = default;

std::vector<std::shared_ptr<Room>> Room::loadAll(const std::shared_ptr<Database>& database, const Areas& areas,
                                                  RoomEnvironment& environment)
{
    std::vector<std::shared_ptr<Room>> rooms;
    SQLStatement statement(*database, "SELECT roomId, roomType, outside, areaId FROM room;");
    while (statement.next()) {
        int64_t id = 0;
        int64_t outside = 0;
        int64_t areaId = 0;
        const bool hasArea = !statement.isNull(3);
        // A NULL area id is valid and means a room without an area. Only an id that is present but
        // unreadable skips the row, as an unreadable room id or outside flag does.
        if (!statement.getInt64(0, id) || !statement.getInt64(2, outside) || (hasArea && !statement.getInt64(3, areaId)))
            continue;
        std::string type;
        statement.getText(1, type);
        // An id that is not among the loaded areas also ends as a room without an area, so the
        // room is kept. The areas must therefore be loaded before the rooms.
        const auto area = hasArea ? areas.find(areaId) : areas.end();
        rooms.push_back(std::make_shared<Room>(database, id, HL::RoomType::fromText(type), outside != 0,
                                               area == areas.end() ? nullptr : area->second, false, environment));
    }
    return rooms;
}

bool Room::removeFromDatabase(Message* request)
{
    // Only the row is deleted; the object, its devices and its pending callbacks are left to the
    // caller.
    SQLStatement statement(*database_, "DELETE FROM room WHERE roomId = ?1;");
    return HL::respondIfFailed(statement.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(statement.bindInt64(1, id_), request, "failed to bind roomId")
        && HL::respondIfFailed(statement.step(), request, "failed to delete room");
}

HL::StringView Room::alias() const
{
    HL::StringView name = client_.getString("name");
    // An unnamed room is shown under its type's display name, so callers needn't handle the empty
    // name.
    if (!name.empty()) return name;
    return type_.displayName();
}

std::optional<double> Room::temperature() const
{
    return knownTemperature(currentTemperature_);
}

std::optional<double> Room::desiredTemperature() const
{
    return knownTemperature(heatingDesired_);
}

std::optional<double> Room::targetTemperature() const
{
    return knownTemperature(heatingTarget_);
}

std::optional<bool> Room::presence() const
{
    return knownTriState(currentPresence_);
}

std::optional<bool> Room::openState() const
{
    return knownTriState(currentOpenState_);
}

std::optional<bool> Room::smoke() const
{
    return knownTriState(currentSmoke_);
}

std::optional<bool> Room::waterLeakage() const
{
    return knownTriState(currentWaterLeakage_);
}

std::optional<double> Room::illuminance() const
{
    // Unknown is any negative value here, unlike the -500 limit for temperatures; 0.0 is a real
    // reading of darkness.
    if (currentIlluminance_ >= 0.0) return currentIlluminance_;
    return std::nullopt;
}

std::optional<double> Room::humidity() const
{
    if (currentHumidity_ >= 0) return double(currentHumidity_);
    return std::nullopt;
}
