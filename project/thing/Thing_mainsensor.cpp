// The main temperature sensor of a thing: loaded with the thing, chosen once the model is
// loaded or a thing is added, moved or cleared by the user.
#include "thing/Thing.h"

#include "data/database/FluentDB.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/device.h"

namespace {

constexpr HL::CStringLiteralView temperatureService = "sensor_temp";
constexpr HL::CStringLiteralView loadMainSensorSql =
    "SELECT serviceAddr FROM ThingMainSensor WHERE thingId = ?1 AND serviceName = ?2;";
constexpr const char* storeSql =
    "INSERT OR REPLACE INTO ThingMainSensor (thingId, serviceName, serviceAddr) VALUES (?1, ?2, ?3);";

bool isTemperatureService(const VeskService& service)
{
    return service.kind() == VeskServiceKind::sensor_temp;
}

} // namespace

void Thing::loadMainSensor()
{
    mainSensor_ = MainThingSensor();
    if (!database_) return;
    // Every thing of the home asks this at start: the statement is prepared once.
    CachedStatement select = database_->cachedStatement(loadMainSensorSql);
    if (!select || !select->bindInt64(1, id_) || !select->bindText(2, temperatureService, false) || !select->step())
        return;
    if (select->isDone()) {
        mainSensor_.undecided = true;
        return;
    }
    select->getText(0, mainSensor_.serviceAddr);
}

bool Thing::isMainSensor(const VeskService& service) const
{
    return !mainSensor_.serviceAddr.empty() && isTemperatureService(service) &&
           service.address() == HL::TemporaryStringView(mainSensor_.serviceAddr);
}

// In a transaction of its own (nested in the caller's, when one is open): only its commit tells
// whether the file holds the role, and the thing changes in memory only when it does.
bool Thing::storeMainSensor(Database* database, int64_t thingId, HL::TemporaryStringView serviceName,
                            HL::TemporaryStringView serviceAddr)
{
    if (!database) return false;
    Transaction transaction(database);
    SQLStatement insert(*database, storeSql);
    return transaction.isActive() && insert.isValid() && insert.bindInt64(1, thingId) &&
           insert.bindText(2, serviceName, false) && insert.bindText(3, serviceAddr, false) && insert.step() &&
           transaction.commit();
}

bool Thing::setMainSensor(const VeskService& service)
{
    if (!isTemperatureService(service)) return false;
    if (!storeMainSensor(database_.get(), id_, service.name(), service.address())) return false;
    if (!mainSensor_.serviceAddr.empty()) {
        const std::string previous = std::move(mainSensor_.serviceAddr);
        mainSensor_ = MainThingSensor();
        for (const VeskService& candidate : services_) {
            if (candidate.address() != HL::TemporaryStringView(previous)) continue;
            if (Device* device = deviceOfService(candidate, devices_)) announceDevice(*device);
            break;
        }
    }
    mainSensor_.serviceAddr = service.address().toString();
    mainSensor_.undecided = false;
    return true;
}

bool Thing::clearMainSensor(const VeskService& service)
{
    if (!isMainSensor(service)) return false;
    if (!storeMainSensor(database_.get(), id_, service.name(), "")) return false;
    mainSensor_ = MainThingSensor();
    return true;
}

bool Thing::chooseMainSensors(bool quiet)
{
    // A thing of negative id has no Thing row for its main-sensor row to reference: the store
    // would fail on every start. Only the user's role edit reaches it, and is refused.
    if (id_ < 0) return true;
    if (mainSensor_.serviceAddr.empty() && !mainSensor_.undecided) return true;
    if (!mainSensor_.serviceAddr.empty()) {
        for (const VeskService& service : services_) {
            if (service.address() == HL::TemporaryStringView(mainSensor_.serviceAddr) && service.isEnabled())
                return true;
        }
    }
    for (const VeskService& service : services_) {
        if (!isTemperatureService(service) || !service.isEnabled()) continue;
        Device* device = deviceOfService(service, devices_);
        if (!device) continue;
        if (!setMainSensor(service)) return false;
        if (quiet) {
            device->servicesJson();
        } else {
            announceDevice(*device);
        }
        return true;
    }
    return true;
}
