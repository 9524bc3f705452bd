#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <json/value.h>

#include "util/StringView.h"
#include "util/Time.h"

class Client;
class Database;
class VeskMessage;
class VeskService;
struct TypedReport;
struct VeskCommand;

// How an attribute files its reported values. The numbers are the ids of the strategy
// table.
enum class StorageStrategy : std::int32_t {
    single = 0,    // one value, under the empty sub-attribute key
    aggregate = 1, // one value per sub-attribute key, which each report names
    split = 2,     // one value per member of the report's val object
    skip = 3,      // nothing
};

// Exact, case-sensitive; none for any other name.
std::optional<StorageStrategy> parseStorageStrategy(HL::TemporaryStringView name);
// The name of the strategy table; the empty view for a value outside it.
HL::StringView toString(StorageStrategy strategy);

// The last value that each service of one device reported, per attribute and sub-attribute,
// with the marks of what the database does not hold yet. Nothing is written when a report
// arrives: one deferred write-back per device takes every change, 60 s after it (600 s for
// meter and sensor services), inside the database's batch of deferred writes. Main thread
// only.
class DeviceStates {
public:
    // Reads what the database holds for the device. Reports are stamped with `clock`.
    DeviceStates(std::int64_t deviceId, std::shared_ptr<Database> database, HL::WallClock clock = &HL::currentTime);
    // Drops the changes not written yet: whoever needs them flushes the deferred writes first.
    ~DeviceStates();
    DeviceStates(const DeviceStates&) = delete;
    DeviceStates& operator=(const DeviceStates&) = delete;

    // Records one event of one of the device's services: `type` is the message's type,
    // `payload` the whole message as received. Messages other than reports are ignored;
    // a report with a malformed "storage" member is logged and dropped.
    void onEvent(const VeskService& service, HL::TemporaryStringView type, HL::TemporaryStringView payload);
    // The same for a message parsed already: its text is not read again.
    void onEvent(const VeskService& service, HL::TemporaryStringView type, const VeskMessage& message);
    // The same for a report of one of the hub's own drivers, filed as the text of its event
    // would be, without that text.
    void onReport(const VeskService& service, const TypedReport& report);

    // {"id", "services": [{"addr", "name", "attributes": [{"name", "values": [...]}]}]}
    Json::Value toJson() const;

    // Marks the service's active alarm value of the event cleared and announces it with
    // "evt.alarm.marked_cleared", its "corid" the command's uid. False, silently, when the
    // service is not an alarm service or holds no active, uncleared value for the event.
    bool markCleared(Client& client, const VeskService& service, HL::TemporaryStringView event,
                     const VeskCommand* command);

    // Forgets every state of the device, in memory and in the database.
    void clear();

    struct State;
    struct Changes;
    class Impl;

private:
    // Shared only so that an undo of its write-back can tell whether it is still alive.
    std::shared_ptr<Impl> impl_;
};
