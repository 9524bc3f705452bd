#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CachedStatement;
class Database;
class Transaction;

// The named properties of one device, room or area. Reads see the pending changes first,
// then the table; writes wait in a per-object cache and reach the table together with
// all other deferred writes, 60 seconds later, in one transaction.
class StoredProperties {
public:
    enum class Table { device = 0, room = 1, area = 2 };

    StoredProperties(std::shared_ptr<Database> database, Table table, std::int64_t id);
    ~StoredProperties();
    StoredProperties(StoredProperties&&) noexcept;
    StoredProperties& operator=(StoredProperties&&) noexcept;
    StoredProperties(const StoredProperties&) = delete;
    StoredProperties& operator=(const StoredProperties&) = delete;

    std::int64_t id() const { return id_; }
    const std::shared_ptr<Database>& database() const { return database_; }

    // The value, "" when the name has none.
    std::string get(HL::TemporaryStringView name);
    // True with "" for a name without a value; false only when the table cannot be read.
    bool getString(HL::TemporaryStringView name, std::string& out);
    // The typed reads leave `out` alone when they return false (getDouble excepted: it
    // stores what it converted before deciding).
    bool getDouble(HL::TemporaryStringView name, double& out);
    bool getInt(HL::TemporaryStringView name, std::int32_t& out);
    bool getBool(HL::TemporaryStringView name, bool& out, HL::TemporaryStringView trueWord = "true",
                 HL::TemporaryStringView falseWord = "false");
    bool getBlob(HL::TemporaryStringView name, std::vector<std::uint8_t>& out);

    // An empty value removes the property.
    void set(HL::TemporaryStringView name, HL::TemporaryStringView value);
    bool setDouble(HL::TemporaryStringView name, double value);
    bool setInt(HL::TemporaryStringView name, std::int32_t value);
    bool setBool(HL::TemporaryStringView name, bool value);
    void setBlob(HL::TemporaryStringView name, std::vector<std::uint8_t> bytes);
    void remove(HL::TemporaryStringView name);
    // Writes the text at once, in the caller's transaction when one is open, in place of a
    // change of the name still waiting: for a value that must be on disk before the process
    // acts on it. False, with the waiting change kept, when the row could not be written.
    bool setNow(HL::TemporaryStringView name, HL::TemporaryStringView value);
    // The same as a part of `transaction`, the change of a request answered by its commit: a
    // rollback has the value the name had, waiting or stored, wait again to be written.
    bool setNow(Transaction& transaction, HL::TemporaryStringView name, HL::TemporaryStringView value);
    // The same for a number, in setDouble's text.
    bool setNowDouble(Transaction& transaction, HL::TemporaryStringView name, double value);

    class Impl;

private:
    // The value as a view, valid until the select statement is returned or the name
    // changes; false for a name without a value.
    bool getView(CachedStatement& select, HL::TemporaryStringView name, HL::StringView& out);

    // Shared only so that an undo of its writes can tell whether it is still alive.
    std::shared_ptr<Impl> impl_;
    std::shared_ptr<Database> database_;
    Table table_;
    std::int64_t id_;
};
