/*
 * Keeps the states of one device behind a thin public class that hands its calls to a shared Impl.
 * The constructor loads what is there before the first event can arrive; events and typed reports
 * then go into Impl, and toJson reads the result. Clearing empties the memory first and the stored
 * rows afterwards, inside a transaction. Storage strategies are translated to and from their names
 * through one table.
 */
#include "data/devicestates/DeviceStates.h"

#include "data/devicestates/DeviceStatesImpl.h"
#include "data/database/Transaction.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "util/LogTags.h"
#include "util/StringMap.h"

namespace {

// In the order names are compared; the value is the strategy's id.
constexpr HL::string_map<StorageStrategy, 4> strategyNames{{
    {"single", StorageStrategy::single},
    {"aggregate", StorageStrategy::aggregate},
    {"skip", StorageStrategy::skip},
    {"split", StorageStrategy::split},
}};

} // namespace

// An unknown name gives nullopt, which leaves the choice of a fallback to the caller.
std::optional<StorageStrategy> parseStorageStrategy(HL::TemporaryStringView name)
{
    if (const StorageStrategy* strategy = strategyNames.find(name)) return *strategy;
    return std::nullopt;
}

// A value that is not in the table gives an empty view.
HL::StringView toString(StorageStrategy strategy)
{
    const HL::StringView* name = strategyNames.nameOf(strategy);
    return name ? *name : HL::StringView();
}

// Returns false so that a caller can log and fail in one return statement.
bool logDeviceStatesError(HL::TemporaryStringView text)
{
    HL::log(HL::LogLevel::error, HL::LogTag::deviceStates, text);
    return false;
}

DeviceStates::Impl::Impl(std::int64_t deviceId, std::shared_ptr<Database> database, HL::WallClock clock)
    : deviceId(deviceId), database(std::move(database)), clock(clock)
{
}

// The device's rows go with its service rows, through the schema's cascades. A write-back
// still pending finds nothing left to write.
void DeviceStates::Impl::clear()
{
    // Memory is emptied before anything can fail. Without a database this is the entire work, and
    // after a database error the states are gone here while their rows may remain.
    changes.clear();
    root.clear();
    if (!database) return;
    Transaction transaction(database.get());
    if (!transaction.isActive()) {
        logDeviceStatesError("failed to start a transaction to clear the device states");
        return;
    }
    CachedStatement remove = DeviceStateStore::statement(DeviceStateStatement::clearDevice, database);
    // The first failure ends the chain, and the return below leaves without a commit.
    if (!remove || !remove->bindInt64(1, deviceId) || !remove.step()) {
        logDeviceStatesError("failed to clear the stored device states");
        return;
    }
    if (!transaction.commit()) logDeviceStatesError("failed to commit clearing the stored device states");
}

// The database may be null, as clear() checks for it. Loading is a separate step that runs once
// Impl is fully constructed.
DeviceStates::DeviceStates(std::int64_t deviceId, std::shared_ptr<Database> database, HL::WallClock clock)
    : impl_(std::make_shared<Impl>(deviceId, std::move(database), clock))
{
    impl_->load();
}

DeviceStates::~DeviceStates() = default;

void DeviceStates::onEvent(const VeskService& service, HL::TemporaryStringView type, HL::TemporaryStringView payload)
{
    impl_->onEvent(service, type, payload);
}

void DeviceStates::onEvent(const VeskService& service, HL::TemporaryStringView type, const VeskMessage& message)
{
    impl_->onEvent(service, type, message);
}

void DeviceStates::onReport(const VeskService& service, const TypedReport& report)
{
    impl_->onReport(service, report);
}

Json::Value DeviceStates::toJson() const
{
    return impl_->toJson();
}

bool DeviceStates::markCleared(Client& client, const VeskService& service, HL::TemporaryStringView event,
                               const VeskCommand* command)
{
    return impl_->markCleared(client, service, std::string_view(event), command);
}

void DeviceStates::clear()
{
    impl_->clear();
}
