#pragma once

#include <memory>

class CallbackService;
class Database;
class EventHub;

// Placeholder: its subsystem fills it in.
class DataStorage {
public:
    // The deferred writes of the database are scheduled on `callbacks`; without one they
    // wait for an explicit flush.
    explicit DataStorage(EventHub& eventHub, CallbackService* callbacks = nullptr);
    DataStorage(const DataStorage&) = delete;
    DataStorage& operator=(const DataStorage&) = delete;
    bool load();
    void clear();

    // --- database: opening, open-time script and schema migration (DataStorageMigrate.cpp)
    // Brings an open database to the current schema version, creating the schema of an
    // empty one. False when the version is refused or a step fails.
    static bool migrate(Database& database);
    std::shared_ptr<Database> getDatabase() const { return database_; }
    // --- end database

private:
    // Opens the live file, configures it and migrates it; on failure the database stays
    // unopened or closed, and every later statement on it fails.
    void openDatabase(CallbackService* callbacks);

    EventHub& eventHub_;
    std::shared_ptr<Database> database_;
};
