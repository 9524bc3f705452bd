// The device's own row of the device table.
#include "data/device.h"

#include "data/device/DeviceEnvironment.h"
#include "data/database/SQLStatement.h"
#include "data/room.h"
#include "property/PropertyList.h"

namespace {

constexpr const char* functionalitySql = "UPDATE device SET funct = ?1 WHERE deviceId = ?2;";
constexpr const char* deleteSql = "DELETE FROM device WHERE deviceId = ?1;";

} // namespace

// A device without a room is stored with SQL NULL instead of an id.
bool Device::bindRoomId(SQLStatement& statement, int index, const Room* room)
{
    return room ? statement.bindInt64(index, room->id()) : statement.bindNull(index);
}

bool bindFunctionality(SQLStatement& statement, int index, Functionality functionality)
{
    // invalid is refused, so it can not reach the table, while none is a legal value and is stored
    // as NULL. A functionality without a name fails below.
    if (functionality == Functionality::invalid) return false;
    if (functionality == Functionality::none) return statement.bindNull(index);
    const char* name = functionalityName(functionality);
    return name && statement.bindText(index, name, false);
}

bool Device::storeFunctionality(Functionality functionality)
{
    SQLStatement update(*database_, functionalitySql);
    // The indexes match ?1 and ?2 of the statement. The && chain keeps step from running with a
    // parameter left unbound. The functionality held in memory is not changed here.
    return update.isValid() && bindFunctionality(update, 1, functionality) && update.bindInt64(2, id_) &&
           update.step();
}

// Each stage has its own text, so the answer tells whether preparing, binding or running failed.
bool Device::deleteFromDatabase(Message* request)
{
    SQLStatement remove(*database_, deleteSql);
    if (!remove.isValid()) return respondErrorIfUnanswered(request, "failed to prepare statement");
    if (!remove.bindInt64(1, id_)) return respondErrorIfUnanswered(request, "failed to bind deviceId");
    return remove.step() || respondErrorIfUnanswered(request, "failed to delete device");
}

// Needs just an id and works without a loaded device; failures are returned, not answered.
bool Device::deleteRow(Database& database, int64_t id)
{
    SQLStatement remove(database, deleteSql);
    return remove.isValid() && remove.bindInt64(1, id) && remove.step();
}

// Takes the device out of the model in memory and leaves its row alone; deleting that is up to
// deleteFromDatabase or deleteRow.
void Device::leaveModel()
{
    environment_.removeOwnThing(*this);
    detach();
}

HL::StringView Device::name() const
{
    return clientData_.getString("name");
}
