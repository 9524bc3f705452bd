#pragma once

#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_session;

// The rows a transaction changes in a file, as SQLite records them: after a commit whose
// outcome the file could not tell, the record turns into the change's inverse, which takes it
// back out of a file that turns out to hold it. Recording costs a copy of each changed row's
// old values; nothing is read back unless the inverse is asked for.
class ChangeRecorder {
public:
    ChangeRecorder() = default;
    // Records every table of the connection's main database from now on; records nothing when
    // SQLite cannot begin (no memory).
    explicit ChangeRecorder(sqlite3* connection);
    ~ChangeRecorder();
    ChangeRecorder(ChangeRecorder&& other) noexcept;
    ChangeRecorder& operator=(ChangeRecorder&& other) noexcept;
    ChangeRecorder(const ChangeRecorder&) = delete;
    ChangeRecorder& operator=(const ChangeRecorder&) = delete;

    bool recording() const { return session_ != nullptr; }
    // The changeset that puts back what the recorded changes replaced, read against the rows as
    // the file holds them now (a change rolled back meanwhile contributes nothing); empty when the
    // file cannot be read. Recording ends with it: applying the inverse is no change to record.
    std::optional<std::vector<unsigned char>> takeInverse();
    // Puts the rows the inverse names back as it says, inside the connection's open transaction;
    // false when SQLite refuses (the storage) or a row cannot be put back as it was.
    static bool apply(sqlite3* connection, const std::vector<unsigned char>& inverse);

private:
    void end();

    sqlite3_session* session_ = nullptr;
};
