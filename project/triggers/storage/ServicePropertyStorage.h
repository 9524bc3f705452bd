#pragma once

#include <cstdint>
#include <string>

#include "util/StringView.h"

class Database;
class ServiceProperty;

// The row of one service property in table ServiceProperty, keyed by the service's and the
// property's names: read once when made, written by store. Made on the stack for one load
// or one write; its statements run inside whatever transaction is open on the database.
class ServicePropertyStorage {
public:
    enum class Status : int32_t {
        ok = 0,         // done; for the read: a row with a value was found
        noDatabase = 1, // the service has no database; nothing was read or written
        failed = 2,     // a statement failed, or a column was not of its type
        notFound = 3,   // no row for this service and property
        empty = 4,      // the row's value is an empty text (not NULL)
    };

    explicit ServicePropertyStorage(const ServiceProperty& property);
    ServicePropertyStorage(const ServicePropertyStorage&) = delete;
    ServicePropertyStorage& operator=(const ServicePropertyStorage&) = delete;

    // A row with a usable value is known (NULL reads as the empty text).
    bool hasValue() const { return hasValue_; }
    bool exists() const { return hasValue_; }
    const std::string& value() const { return value_; }
    // The row's servicePropertyId; -1 while no row is known.
    int64_t id() const { return id_; }
    Database* database() const { return database_; }
    Status status() const { return status_; }

    // Writes the text (the empty text as NULL): nothing when it is the stored one, an
    // update of the row when one was found, else an insert. On failure nothing changes.
    Status store(HL::TemporaryStringView text);
    // Deletes the row of the device in table ServicePropertyDeviceData.
    Status removeDeviceData(int64_t deviceId);

private:
    void read();
    Status insert(HL::TemporaryStringView text);
    Status update(HL::TemporaryStringView text);

    const ServiceProperty& property_;
    Database* database_;
    int64_t id_ = -1;
    std::string value_;
    Status status_ = Status::ok;
    bool hasValue_ = false;
    bool rowFound_ = false; // also a row whose value is the empty text
};
