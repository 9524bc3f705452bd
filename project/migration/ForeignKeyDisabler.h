#pragma once

class Database;

// Turns foreign-key enforcement back on when it ends while its flag is set.
class ForeignKeyDisabler {
public:
    explicit ForeignKeyDisabler(Database& database) : database_(database) {}
    ~ForeignKeyDisabler();
    ForeignKeyDisabler(const ForeignKeyDisabler&) = delete;
    ForeignKeyDisabler& operator=(const ForeignKeyDisabler&) = delete;

    void setMustRestore(bool mustRestore) { mustRestore_ = mustRestore; }

private:
    Database& database_;
    bool mustRestore_ = false;
};
