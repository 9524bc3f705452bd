/*
 * Reads and writes one property's row in table ServiceProperty and deletes device rows that refer
 * to it. The constructor runs the select at once and leaves the outcome in the status, the row id
 * and two flags; store uses the flags to choose between no write, an update and an insert.
 * Deleting device data relies on the id that the read or an insert left. The status keeps the
 * outcome of the read, while later calls return their own.
 */
#include "triggers/storage/ServicePropertyStorage.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "triggers/interfaces/ServiceProperty.h"
#include "triggers/interfaces/ServiceValue.h"

namespace {

constexpr const char* selectSql =
    "SELECT servicePropertyId, propertyValue FROM ServiceProperty WHERE serviceName = ?1 AND propertyName = ?2;";
constexpr const char* updateSql = "UPDATE ServiceProperty SET propertyValue = ?1 WHERE servicePropertyId = ?2";
constexpr const char* insertSql =
    "INSERT INTO ServiceProperty(serviceName, propertyName, propertyValue) VALUES (?1, ?2, ?3);";
constexpr const char* removeDeviceSql =
    "DELETE FROM ServicePropertyDeviceData WHERE servicePropertyId = ?1 AND deviceId = ?2;";

} // namespace

ServicePropertyStorage::ServicePropertyStorage(const ServiceProperty& property)
    : property_(property), database_(property.service().database())
{
    if (!database_) {
        status_ = Status::noDatabase;
        return;
    }
    read();
}

void ServicePropertyStorage::read()
{
    SQLStatement select(*database_, selectSql);
    // The step also succeeds when there is no row, so a failed statement and an absent row stay
    // apart; isDone tells the latter.
    if (!select.isValid() || !select.bindText(1, property_.service().name(), false) ||
        !select.bindText(2, property_.name(), false) || !select.step()) {
        status_ = Status::failed;
        return;
    }
    if (select.isDone()) {
        status_ = Status::notFound;
        return;
    }
    if (!select.getInt64(0, id_)) {
        status_ = Status::failed;
        return;
    }
    // Set before the value is judged, so that store updates a row holding an empty text instead of
    // inserting a second one.
    rowFound_ = true;
    select.getText(1, value_);
    // NULL passes this test and counts as a value, read as the empty text.
    if (!select.isNull(1) && value_.empty()) {
        status_ = Status::empty;
        return;
    }
    hasValue_ = true;
}

ServicePropertyStorage::Status ServicePropertyStorage::store(HL::TemporaryStringView text)
{
    if (!database_) return Status::noDatabase;
    // A row found with an empty text has hasValue_ false, so storing the empty text there still
    // writes, turning it into NULL.
    if (hasValue_ && HL::TemporaryStringView(value_) == text) return Status::ok;
    const Status result = rowFound_ ? update(text) : insert(text);
    if (result != Status::ok) return result;
    // The members follow only after a successful write, so a failed one leaves them matching what
    // was read.
    value_ = text.toString();
    hasValue_ = true;
    rowFound_ = true;
    return Status::ok;
}

ServicePropertyStorage::Status ServicePropertyStorage::update(HL::TemporaryStringView text)
{
    SQLStatement statement(*database_, updateSql);
    const bool written = statement.isValid() && statement.bindTextTransient(1, text, true) &&
                         statement.bindInt64(2, id_) && statement.step();
    return written ? Status::ok : Status::failed;
}

ServicePropertyStorage::Status ServicePropertyStorage::insert(HL::TemporaryStringView text)
{
    SQLStatement statement(*database_, insertSql);
    const bool written = statement.isValid() && statement.bindText(1, property_.service().name(), false) &&
                         statement.bindText(2, property_.name(), false) &&
                         statement.bindTextTransient(3, text, true) && statement.step();
    if (!written) return Status::failed;
    // Taken right after the insert, before another one on this database can replace it; a later
    // store then updates this row.
    id_ = database_->lastInsertRowId();
    return Status::ok;
}

ServicePropertyStorage::Status ServicePropertyStorage::removeDeviceData(int64_t deviceId)
{
    if (!database_) return Status::noDatabase;
    if (!exists()) return Status::notFound;
    // A device leaves its class also outside a request: the removal commits in a transaction of its
    // own, nested in the one open.
    Transaction transaction(database_);
    SQLStatement statement(*database_, removeDeviceSql);
    // The commit comes last and is reached only when the delete went through. A device without a
    // row also gives ok, as the number of deleted rows is not looked at.
    const bool removed = transaction.isActive() && statement.isValid() && statement.bindInt64(1, id_) &&
                         statement.bindInt64(2, deviceId) && statement.step() && transaction.commit();
    return removed ? Status::ok : Status::failed;
}
