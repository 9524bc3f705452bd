#pragma once

// The inside of DeviceStates, shared by its source files and its tests.

#include "callback/CallbackPromise.h"
#include "data/database/CachedStatement.h"
#include "data/devicestates/DeviceStates.h"
#include "enums/TimeStamp.h"
#include "util/Containers.h"

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The current states: service address -> attribute name -> sub-attribute key -> value.
struct DeviceStates::State {
    struct Value {
        std::string val_t;
        Json::Value val;
        Json::Value props;
        Json::Value tags;
        TimeStamp ts;                        // when it was recorded; unset in a value never written
        std::optional<TimeStamp> clearTs;    // when an alarm value was marked cleared
        std::optional<std::string> staleKey; // a key whose stored row the next write-back deletes
    };
    struct Attribute {
        HL::TextMap<Value> values;
        std::optional<StorageStrategy> strategy;
        // Inferred while loading from rows that carry no strategy, and not marked for writing yet.
        bool strategyUnstored = false;
    };
    struct Service {
        std::string name; // the service's name when the entry was made; never updated
        HL::TextMap<Attribute> attributes;
    };
    using Root = HL::TextMap<Service>;
};

// What the next write-back writes, keyed like the states. The links point into the states
// of the same device; whatever removes states removes the marks that may point to them first.
struct DeviceStates::Changes {
    struct Value {
        const State::Value* value = nullptr; // the row to write; null when only a clear time waits
        std::optional<TimeStamp> clearTs;
        std::optional<std::string> staleKey;
    };
    struct Attribute {
        State::Attribute* attribute = nullptr; // null for marks made only to carry a clear time
        HL::TextMap<Value> values;
        bool dropValues = false;      // every stored value goes before the marked ones are written
        bool strategyChanged = false; // the attribute's strategy is to be written
    };
    struct Service {
        std::string name; // for a service row that does not exist yet; empty inserts none
        HL::TextMap<Attribute> attributes;
    };
    using Root = HL::TextMap<Service>;
};

// The statements of all device-state SQL, prepared once per process on the database they
// serve and shared by every device.
enum class DeviceStateStatement : std::size_t {
    load,
    selectService,
    insertService,
    selectStrategy,
    insertStrategy,
    selectAttribute,
    insertAttribute,
    updateStrategy,
    writeValue,
    dropValues,
    dropValue,
    updateClearTs,
    clearDevice,
    count,
};

class DeviceStates::Impl : public std::enable_shared_from_this<DeviceStates::Impl> {
public:
    // One attribute of one service, as a report addresses it.
    struct AttributeRef {
        const VeskService& service;
        std::string_view attribute;
    };

    Impl(std::int64_t deviceId, std::shared_ptr<Database> database, HL::WallClock clock);

    // Reports (DeviceStates_record.cpp).
    void onEvent(const VeskService& service, HL::TemporaryStringView type, HL::TemporaryStringView payload);
    void onEvent(const VeskService& service, HL::TemporaryStringView type, const VeskMessage& message);
    void onReport(const VeskService& service, const TypedReport& report);
    // Files a report whose type names the attribute; message is the whole report, or null
    // when it could not be read.
    void record(const VeskService& service, std::string_view attribute, Json::Value& message);
    // val_t: the report's "val_t" when it is a text, else empty.
    template <typename Tree>
    void recordReport(const VeskService& service, std::string_view attribute, Tree& message,
                      std::string_view val_t);
    State::Attribute& stateAttribute(const AttributeRef& ref);
    Changes::Attribute& changedAttribute(const AttributeRef& ref);
    // Files a value under the key with its type and time and marks it for writing; the
    // caller then sets its val, props and tags. marks: what setStrategy gave for the
    // service's attribute, so that a report looks its attribute up once.
    State::Value& storeValue(Changes::Attribute& marks, const VeskService& service, std::string_view key,
                             std::string_view val_t, TimeStamp ts);
    // The attribute's marks, with the strategy set.
    Changes::Attribute& setStrategy(const AttributeRef& ref, StorageStrategy strategy);
    void clear();

    // The report and alarm clearing (DeviceStates_report.cpp).
    Json::Value toJson() const;
    bool markCleared(Client& client, const VeskService& service, std::string_view event, const VeskCommand* command);

    // The database (DeviceStates_store.cpp).
    void scheduleStore(std::int32_t delaySeconds);
    void store(Database& database);
    // Marks every state for the next write-back, as it is in memory, in place of what the
    // stored rows hold: after a write-back that was rolled back.
    void markAllForRewrite();

    // Loading (DeviceStates_load.cpp).
    void load();

    State::Root root;
    Changes::Root changes;
    std::int64_t deviceId;
    std::shared_ptr<Database> database;
    HL::WallClock clock;
    CallbackPromise pendingWrite;
    std::int32_t pendingDelay = 0; // seconds; 0 when no write-back is requested

private:
    void storeService(const std::string& address, Changes::Service& service);
    void storeAttribute(std::int64_t serviceRowId, const std::string& name, const Changes::Attribute& attribute);
    void storeStrategy(std::int64_t attributeRowId, const Changes::Attribute& attribute);
};

namespace DeviceStateStore {

// The statement of the slot, prepared on the database if needed; null when that fails.
// Asking on another database than the last one finalizes every statement of the cache.
CachedStatement statement(DeviceStateStatement slot, const std::shared_ptr<Database>& database);
// Column 0 of the first row when it is an integer.
std::optional<std::int64_t> selectId(CachedStatement& statement);
// The new row's id.
std::optional<std::int64_t> insertRow(Database& database, CachedStatement& statement);

} // namespace DeviceStateStore

namespace DeviceStateLoad {

void readRows(DeviceStates::State::Root& root, CachedStatement& statement);
// Moves a setpoint value filed under oldKey to the key its val names.
void migrateSetpoints(DeviceStates::State::Service& service, std::string_view oldKey);

} // namespace DeviceStateLoad

// One line at error level under "Device states"; false, so that a caller gives up by
// returning it.
bool logDeviceStatesError(HL::TemporaryStringView text);
