#include "data/devicestates/DeviceStatesImpl.h"

#include "data/database/SQLStatement.h"
#include "util/Json.h"

using State = DeviceStates::State;

namespace {

// The columns of the load query.
enum Column {
    serviceAddr = 0,
    serviceName,
    attributeName,
    strategyName,
    subAttribute,
    val,
    val_t,
    ts,
    props,
    tags,
    clearTs,
};

// Services whose setpoints were once filed under another key than their setpoint type.
struct SetpointMigration {
    const char* serviceName;
    const char* oldKey;
};

constexpr SetpointMigration setpointMigrations[] = {
    {"water_heater", ""},
    {"thermostat", "type"},
};

// Empty props or tags are stored as the empty text, which stays a null value.
Json::Value parseStored(const std::string& text)
{
    return text.empty() ? Json::Value() : HL::parseJson(text);
}

// One row into the tree; false when its time columns are not integers.
bool readRow(State::Root& root, const SQLStatement& row)
{
    std::int64_t stamp = 0;
    std::int64_t cleared = 0;
    if (!row.getInt64(ts, stamp)) return false;
    const bool isCleared = !row.isNull(clearTs);
    if (isCleared && !row.getInt64(clearTs, cleared)) return false;

    std::string address, name, attribute, strategy, key, text;
    row.getText(serviceAddr, address);
    row.getText(attributeName, attribute);
    row.getText(strategyName, strategy);
    row.getText(subAttribute, key);

    State::Service* service = HL::findEntry(root, address);
    if (!service) {
        service = &root.emplace(std::move(address), State::Service()).first->second;
        row.getText(serviceName, service->name);
    }
    State::Attribute& stateAttribute = HL::findOrAdd(service->attributes, attribute);
    State::Value& value = HL::findOrAdd(stateAttribute.values, key);
    row.getText(val_t, value.val_t);
    row.getText(val, text);
    value.val = HL::parseJson(text);
    value.ts = TimeStamp{stamp};
    if (!stateAttribute.strategy && !strategy.empty()) stateAttribute.strategy = parseStorageStrategy(strategy);
    row.getText(props, text);
    value.props = parseStored(text);
    row.getText(tags, text);
    value.tags = parseStored(text);
    if (isCleared) value.clearTs = TimeStamp{cleared};
    return true;
}

// Rows written before strategies were stored get the strategy their keys show, to be
// written with the next report that names it.
void inferStrategies(State::Root& root)
{
    for (auto& [address, service] : root) {
        for (auto& [name, attribute] : service.attributes) {
            if (attribute.strategy || attribute.values.empty()) continue;
            bool keyed = false;
            for (const auto& [key, value] : attribute.values) keyed = keyed || !key.empty();
            attribute.strategy = keyed ? StorageStrategy::aggregate : StorageStrategy::single;
            attribute.strategyUnstored = true;
        }
    }
}

} // namespace

void DeviceStateLoad::readRows(State::Root& root, CachedStatement& statement)
{
    if (!statement) return;
    while (statement->next()) readRow(root, *statement);
}

void DeviceStateLoad::migrateSetpoints(State::Service& service, std::string_view oldKey)
{
    State::Attribute* setpoint = HL::findEntry(service.attributes, "setpoint");
    if (!setpoint) return;
    const auto old = setpoint->values.find(oldKey);
    if (old == setpoint->values.end()) return;
    State::Value& moved = old->second;
    // A val that is no object names no type: the value is dropped from memory.
    const std::string newKey = HL::jsonMemberStringView(moved.val, "type").toString();
    // A value already under the key it names stays as it is, with nothing stale.
    if (!newKey.empty() && newKey == oldKey) return;
    if (!newKey.empty()) {
        State::Value& target = HL::findOrAdd(setpoint->values, newKey);
        if (target.ts.seconds < moved.ts.seconds) {
            target.val_t = std::move(moved.val_t);
            target.val = std::move(moved.val);
            target.props = std::move(moved.props);
            target.tags = std::move(moved.tags);
            target.ts = moved.ts;
            target.clearTs = moved.clearTs;
        }
        target.staleKey = std::string(oldKey);
    }
    // Adding the target may have moved the buckets: the old entry is looked up again.
    setpoint->values.erase(setpoint->values.find(oldKey));
}

// Loading writes nothing: what it changes reaches the tables with the next write-back.
void DeviceStates::Impl::load()
{
    {
        CachedStatement rows = DeviceStateStore::statement(DeviceStateStatement::load, database);
        if (rows && rows->bindInt64(1, deviceId)) DeviceStateLoad::readRows(root, rows);
    }
    for (auto& [address, service] : root) {
        for (const SetpointMigration& migration : setpointMigrations) {
            if (service.name == migration.serviceName) DeviceStateLoad::migrateSetpoints(service, migration.oldKey);
        }
    }
    inferStrategies(root);
}
