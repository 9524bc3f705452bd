#pragma once

#include <cstdint>
#include <memory>

struct sqlite3;

// The rows a transaction changes in a file, each as the file held it before the transaction: the
// first image SQLite shows of a row (its pre-update hook), or that the row was not there. A row's
// later changes, and those a savepoint or a statement SQLite aborted rolled back, add nothing:
// whatever happened to it within the transaction, the file held that first image before it. After
// a commit whose outcome the file could not tell, the record takes the change back out of a file
// that turns out to hold it. Recording copies a changed row's values once and reads nothing but,
// once for each table it meets, the table's columns. Main thread only.
class ChangeRecorder {
public:
    ChangeRecorder();
    ~ChangeRecorder();
    ChangeRecorder(ChangeRecorder&&) noexcept;
    ChangeRecorder& operator=(ChangeRecorder&&) noexcept;
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;

    // Drops what was recorded and records every change of the connection's main database from now
    // on, until `stop`; the one recorder that records on a connection is the last started on it.
    void start(sqlite3* connection);
    // Ends the recording; what was recorded stays.
    void stop();
    // The tables' columns, as read when first met, may have changed (a script ran, the file was
    // replaced): they are read again when next met.
    void forgetTables();

    // The transaction changed what no row shows (a script wrote the schema): the record cannot take
    // it back.
    void missedChanges();

    // Whether it recorded a change to take back.
    bool recordedChanges() const;
    // Puts every recorded row back as the file held it before the transaction, on `connection`
    // inside its open transaction: a row that was not there is deleted if the file holds it; one
    // that was is written back whole, with its rowid, over what the file holds. The caller turns
    // foreign keys and triggers off: the rows a cascade or a trigger changed are recorded too.
    // SQLite's result: SQLITE_OK when every row is back; the step's failure, logged, else, and
    // SQLITE_ERROR when the record could not describe a change (a table it could not read).
    int takeBack(sqlite3* connection) const;

    struct Log;

private:
    std::unique_ptr<Log> log_;
};
