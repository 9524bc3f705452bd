// The session interface of SQLite is compiled into the system's library but declared only on
// request.
#define SQLITE_ENABLE_SESSION
#define SQLITE_ENABLE_PREUPDATE_HOOK

#include "data/database/ChangeRecorder.h"

#include "util/LogTags.h"
#include "util/log.h"

#include <sqlite3.h>

#include <utility>

namespace {

// The inverse runs on a file that nothing wrote since the change: a row that differs from what
// the change left, or is gone, can only be one the change's own cascade touched, and the inverse
// makes it what it was. A constraint or a foreign key the old rows no longer meet is no state
// the file held: the inverse is given up whole.
int onConflict(void*, int conflict, sqlite3_changeset_iter*)
{
    switch (conflict) {
    case SQLITE_CHANGESET_DATA:
    case SQLITE_CHANGESET_CONFLICT:
        return SQLITE_CHANGESET_REPLACE;
    case SQLITE_CHANGESET_NOTFOUND:
        return SQLITE_CHANGESET_OMIT;
    default:
        return SQLITE_CHANGESET_ABORT;
    }
}

} // namespace

ChangeRecorder::ChangeRecorder(sqlite3* connection)
{
    if (sqlite3session_create(connection, "main", &session_) != SQLITE_OK) {
        session_ = nullptr;
        return;
    }
    // Every table, attached as it is first changed.
    if (sqlite3session_attach(session_, nullptr) != SQLITE_OK) end();
}

ChangeRecorder::~ChangeRecorder()
{
    end();
}

ChangeRecorder::ChangeRecorder(ChangeRecorder&& other) noexcept : session_(std::exchange(other.session_, nullptr)) {}

ChangeRecorder& ChangeRecorder::operator=(ChangeRecorder&& other) noexcept
{
    if (this != &other) {
        end();
        session_ = std::exchange(other.session_, nullptr);
    }
    return *this;
}

void ChangeRecorder::end()
{
    if (session_) sqlite3session_delete(std::exchange(session_, nullptr));
}

std::optional<std::vector<unsigned char>> ChangeRecorder::takeInverse()
{
    if (!session_) return std::nullopt;
    int size = 0;
    void* changes = nullptr;
    if (sqlite3session_changeset(session_, &size, &changes) != SQLITE_OK) return std::nullopt;
    int inverseSize = 0;
    void* inverse = nullptr;
    const int inverted = sqlite3changeset_invert(size, changes, &inverseSize, &inverse);
    sqlite3_free(changes);
    if (inverted != SQLITE_OK) return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(inverse);
    std::vector<unsigned char> taken(bytes, bytes + inverseSize);
    sqlite3_free(inverse);
    end();
    return taken;
}

bool ChangeRecorder::apply(sqlite3* connection, const std::vector<unsigned char>& inverse)
{
    // SQLite takes the changeset as writable memory but only reads it.
    auto* bytes = const_cast<unsigned char*>(inverse.data());
    const int result = sqlite3changeset_apply(connection, static_cast<int>(inverse.size()), bytes, nullptr,
                                              &onConflict, nullptr);
    if (result == SQLITE_OK) return true;
    HL::log(HL::LogLevel::error, HL::LogTag::database, "the change cannot be taken back out of the file: ",
            sqlite3_errstr(result));
    return false;
}
