#pragma once

class SQLStatement;

// A borrowed statement from a statement cache. Its end clears the bindings and resets
// the statement, ready for the next user. Null when the cache could not prepare it.
class CachedStatement {
public:
    explicit CachedStatement(SQLStatement* statement = nullptr) : statement_(statement) {}
    ~CachedStatement();
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    CachedStatement(CachedStatement&& other) noexcept : statement_(other.statement_) { other.statement_ = nullptr; }
    CachedStatement& operator=(CachedStatement&&) = delete;

    explicit operator bool() const { return statement_ != nullptr; }
    SQLStatement& operator*() const { return *statement_; }
    SQLStatement* operator->() const { return statement_; }
    bool step();

private:
    SQLStatement* statement_;
};
