#pragma once

#include <cstdint>
#include <memory>

struct sqlite3;

// The rows a transaction changes in a file, as SQLite shows them before each change (its
// pre-update hook): the row's key and the values it held and takes. After a commit whose outcome
// the file could not tell, the record takes the change back out of a file that turns out to hold
// it. Recording copies a changed row's values and reads nothing; the one recorder that records on
// a connection is the newest made on it.
class ChangeRecorder {
public:
    ChangeRecorder();
    // Records every change of the connection's main database from now on, until another recorder
    // is made on the connection or this one ends.
    explicit ChangeRecorder(sqlite3* connection);
    ~ChangeRecorder();
    ChangeRecorder(ChangeRecorder&&) noexcept;
    ChangeRecorder& operator=(ChangeRecorder&&) noexcept;
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;

    // Whether it recorded a change to take back.
    bool recordedChanges() const;
    // Puts every recorded row back as it was before the changes, newest first, inside the
    // connection's open transaction, whose foreign keys it defers to its commit; false when
    // SQLite refuses a step (the storage) or the rows are no longer those the changes left.
    bool takeBack() const;

    struct Log;

private:
    void stopRecording();

    std::unique_ptr<Log> log_;
};
