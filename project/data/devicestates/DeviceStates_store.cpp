#include "data/devicestates/DeviceStatesImpl.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "util/Json.h"
#include "util/LogTags.h"

#include <array>

using State = DeviceStates::State;
using Changes = DeviceStates::Changes;
using Statement = DeviceStateStatement;

namespace {

// A write-back rolled back after its batch was stored waits this long before it is written again.
constexpr std::int32_t rewriteDelaySeconds = 60;

constexpr std::array<HL::CStringLiteralView, static_cast<std::size_t>(Statement::count)> statementTexts{
    "SELECT serviceAddr, serviceName, attributeName, deviceStateStrategyName, subAttribute, val, val_t, ts, props, "
    "tags, clearTs FROM DeviceStateService NATURAL JOIN DeviceStateAttribute NATURAL JOIN DeviceStateValue LEFT JOIN "
    "DeviceStateStrategy ON DeviceStateAttribute.deviceStateStrategyId = DeviceStateStrategy.deviceStateStrategyId "
    "WHERE deviceId = ?1;",
    "SELECT deviceStateServiceId FROM DeviceStateService WHERE deviceId = ?1 AND serviceAddr = ?2;",
    "INSERT INTO DeviceStateService(deviceId, serviceAddr, serviceName) VALUES(?1,?2,?3);",
    "SELECT deviceStateStrategyId FROM DeviceStateStrategy WHERE deviceStateStrategyName = ?1;",
    "INSERT INTO DeviceStateStrategy(deviceStateStrategyName) VALUES(?1);",
    "SELECT deviceStateAttributeId FROM DeviceStateAttribute WHERE deviceStateServiceId = ?1 AND attributeName = ?2;",
    "INSERT INTO DeviceStateAttribute(deviceStateServiceId, attributeName) VALUES(?1,?2);",
    "UPDATE DeviceStateAttribute SET deviceStateStrategyId = ?1 WHERE deviceStateAttributeId = ?2;",
    "INSERT OR REPLACE INTO DeviceStateValue(deviceStateAttributeId, subAttribute, val, val_t, ts, props, tags) "
    "VALUES(?1,?2,?3,?4,?5,?6,?7);",
    "DELETE FROM DeviceStateValue WHERE deviceStateAttributeId = ?1;",
    "DELETE FROM DeviceStateValue WHERE deviceStateAttributeId = ?1 AND subAttribute = ?2;",
    "UPDATE DeviceStateValue SET clearTs = ?1 WHERE deviceStateAttributeId = ?2 AND subAttribute = ?3 AND clearTs IS "
    "NULL;",
    "DELETE FROM DeviceStateService WHERE deviceId = ?1;",
};

// The stored form of props and tags: the compact text of a non-empty object or array, else "".
std::string storedText(const Json::Value& value, Json::ValueType type)
{
    return value.type() == type && !value.empty() ? HL::toJsonText(value) : std::string();
}

bool bindParameter(CachedStatement& statement, int index, std::int64_t value)
{
    return statement->bindInt64(index, value);
}

// Texts are bound as they are, the empty text too: the columns are NOT NULL.
bool bindParameter(CachedStatement& statement, int index, std::string_view text)
{
    return statement->bindText(index, HL::TemporaryStringView(text), false);
}

// The statement with its parameters bound in order; null when the first binding that
// fails has released it.
template <typename... Parameters>
CachedStatement bound(const std::shared_ptr<Database>& database, Statement slot, const Parameters&... parameters)
{
    CachedStatement statement = DeviceStateStore::statement(slot, database);
    int index = 0;
    if (statement && !(bindParameter(statement, ++index, parameters) && ...)) return CachedStatement();
    return statement;
}

template <typename... Parameters>
bool run(const std::shared_ptr<Database>& database, Statement slot, const Parameters&... parameters)
{
    CachedStatement statement = bound(database, slot, parameters...);
    return statement.step();
}

// The id the select finds, else the id of the row the insert adds.
template <typename... Parameters>
std::optional<std::int64_t> findOrInsert(const std::shared_ptr<Database>& database, Statement select, Statement insert,
                                         const Parameters&... parameters)
{
    {
        CachedStatement query = bound(database, select, parameters...);
        if (const std::optional<std::int64_t> id = DeviceStateStore::selectId(query)) return id;
    }
    CachedStatement add = bound(database, insert, parameters...);
    return DeviceStateStore::insertRow(*database, add);
}

} // namespace

// Kept prepared by the database itself, so that they close with it.
CachedStatement DeviceStateStore::statement(Statement slot, const std::shared_ptr<Database>& database)
{
    if (!database) return CachedStatement();
    return database->cachedStatement(statementTexts[static_cast<std::size_t>(slot)]);
}

std::optional<std::int64_t> DeviceStateStore::selectId(CachedStatement& statement)
{
    std::int64_t id = 0;
    if (!statement.step() || statement->isDone() || !statement->getInt64(0, id)) return std::nullopt;
    return id;
}

std::optional<std::int64_t> DeviceStateStore::insertRow(Database& database, CachedStatement& statement)
{
    if (!statement.step()) return std::nullopt;
    return database.lastInsertRowId();
}

void DeviceStates::Impl::scheduleStore(std::int32_t delaySeconds)
{
    // A write-back already due as soon or sooner stays: requests only ever bring it forward.
    if (!database || (pendingDelay != 0 && pendingDelay <= delaySeconds)) return;
    pendingDelay = delaySeconds;
    pendingWrite = database->deferredActions().add(delaySeconds, HL::Function<void(Database&)>(this, &Impl::store));
}

// Runs inside the transaction of the database's deferred writes. A failed statement is
// logged by the statement layer; one the storage failed keeps the batch from committing, and
// the rollback marks every state to be written again. The marks themselves point into states
// that may change before a rollback of an enclosing transaction, so they are not kept.
void DeviceStates::Impl::store(Database& database)
{
    pendingDelay = 0;
    for (auto& [address, service] : changes) storeService(address, service);
    changes.clear();
    if (Transaction* batch = database.innermostTransaction()) {
        batch->undoOnRollback([owner = weak_from_this()] {
            if (const std::shared_ptr<Impl> self = owner.lock()) self->markAllForRewrite();
        });
    }
}

void DeviceStates::Impl::markAllForRewrite()
{
    for (auto& [address, service] : root) {
        Changes::Service& serviceMarks = HL::findOrAdd(changes, std::string_view(address));
        if (serviceMarks.name.empty()) serviceMarks.name = service.name;
        for (auto& [name, attribute] : service.attributes) {
            Changes::Attribute& marks = HL::findOrAdd(serviceMarks.attributes, std::string_view(name));
            marks.attribute = &attribute;
            marks.dropValues = true;
            marks.strategyChanged = attribute.strategy.has_value();
            marks.values.clear();
            for (auto& [key, value] : attribute.values) {
                Changes::Value& mark = HL::findOrAdd(marks.values, std::string_view(key));
                if (value.ts.isSet()) mark.value = &value;
                mark.clearTs = value.clearTs;
            }
        }
    }
    // A batch that could not be stored keeps this write-back queued, and its retry comes when
    // the batch's back-off says; only a write-back already stored is queued anew.
    if (!changes.empty() && !pendingWrite) scheduleStore(rewriteDelaySeconds);
}

void DeviceStates::Impl::storeService(const std::string& address, Changes::Service& service)
{
    std::optional<std::int64_t> rowId;
    {
        CachedStatement query = bound(database, Statement::selectService, deviceId, std::string_view(address));
        rowId = DeviceStateStore::selectId(query);
    }
    if (!rowId && !service.name.empty()) {
        CachedStatement add = bound(database, Statement::insertService, deviceId, std::string_view(address),
                                    std::string_view(service.name));
        rowId = DeviceStateStore::insertRow(*database, add);
    }
    if (!rowId) return;
    for (const auto& [name, attribute] : service.attributes) storeAttribute(*rowId, name, attribute);
}

void DeviceStates::Impl::storeAttribute(std::int64_t serviceRowId, const std::string& name,
                                        const Changes::Attribute& attribute)
{
    const std::optional<std::int64_t> rowId = findOrInsert(database, Statement::selectAttribute,
                                                           Statement::insertAttribute, serviceRowId,
                                                           std::string_view(name));
    if (!rowId) return;
    if (attribute.strategyChanged) storeStrategy(*rowId, attribute);
    if (attribute.dropValues) run(database, Statement::dropValues, *rowId);
    for (const auto& [key, mark] : attribute.values) {
        const std::string_view subAttribute(key);
        if (mark.staleKey) run(database, Statement::dropValue, *rowId, std::string_view(*mark.staleKey));
        if (const State::Value* value = mark.value) {
            run(database, Statement::writeValue, *rowId, subAttribute, std::string_view(HL::toJsonText(value->val)),
                std::string_view(value->val_t), value->ts.seconds,
                std::string_view(storedText(value->props, Json::objectValue)),
                std::string_view(storedText(value->tags, Json::arrayValue)));
        }
        if (mark.clearTs) run(database, Statement::updateClearTs, mark.clearTs->seconds, *rowId, subAttribute);
    }
}

void DeviceStates::Impl::storeStrategy(std::int64_t attributeRowId, const Changes::Attribute& attribute)
{
    if (!attribute.attribute) {
        logDeviceStatesError("failed to store storage strategy - missing link to attribute");
        return;
    }
    if (!attribute.attribute->strategy) {
        logDeviceStatesError("failed to store storage strategy - attribute has unknown strategy");
        return;
    }
    const std::string_view name(toString(*attribute.attribute->strategy));
    if (name.empty()) {
        logDeviceStatesError("cannot store attribute strategy - unsupported strategy");
        return;
    }
    const std::optional<std::int64_t> strategyId =
        findOrInsert(database, Statement::selectStrategy, Statement::insertStrategy, name);
    if (!strategyId) {
        logDeviceStatesError("cannot store attribute strategy - failed to get strategyId");
        return;
    }
    run(database, Statement::updateStrategy, *strategyId, attributeRowId);
}
