/*
 * Keeps named values of one device, room or area, with a write-behind cache in front of the table.
 * Setters leave a change in the cache, where a newer one for the same name replaces it, and one
 * delayed flush writes them together. Getters ask the cache first and the file second, since the
 * file lags behind until the flush. The immediate writes go straight to the row and drop the
 * waiting change they overtake. Both ways of writing can register an undo with a transaction, so
 * that a rollback puts the changes back in the cache.
 */
#include "data/database/StoredProperties.h"

#include "callback/CallbackPromise.h"
#include "data/database/CachedStatement.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "util/Containers.h"
#include "util/LogTags.h"

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace {

// Changes wait this long for more changes to join them.
constexpr int FLUSH_DELAY_SECONDS = 60;

// The values index the inner arrays of QUERIES, so they must follow the order of the statements
// there.
enum Query { selectOne = 0, upsert = 1, deleteOne = 2 };

// One row for each table, found by the numeric value of StoredProperties::Table, whose order the
// rows must follow. The statements of a row share their numbering: ?1 the id, ?2 the name, ?3 the
// value. ON CONFLICT needs a unique index over the id and the name; SQLite refuses to prepare the
// upsert without one.
constexpr std::array<std::array<HL::CStringLiteralView, 3>, 3> QUERIES = {{
    {"SELECT propertyValue FROM deviceproperty WHERE deviceId=?1 AND propertyName=?2;",
     "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (?1, ?2, ?3) "
     "ON CONFLICT (deviceId, propertyName) DO UPDATE SET propertyValue = excluded.propertyValue;",
     "DELETE FROM deviceproperty WHERE deviceId = ?1 AND propertyName = ?2;"},
    {"SELECT propertyValue FROM roomproperty WHERE roomId=?1 AND propertyName=?2;",
     "INSERT INTO roomproperty (roomId, propertyName, propertyValue) VALUES (?1, ?2, ?3) "
     "ON CONFLICT (roomId, propertyName) DO UPDATE SET propertyValue = excluded.propertyValue;",
     "DELETE FROM roomproperty WHERE roomId = ?1 AND propertyName = ?2;"},
    {"SELECT propertyValue FROM AreaProperty WHERE areaId=?1 AND propertyName=?2;",
     "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (?1, ?2, ?3) "
     "ON CONFLICT (areaId, propertyName) DO UPDATE SET propertyValue = excluded.propertyValue;",
     "DELETE FROM AreaProperty WHERE areaId = ?1 AND propertyName = ?2;"},
}};

// Kept prepared by the database itself, so that they close with it.
CachedStatement statement(const std::shared_ptr<Database>& database, StoredProperties::Table table, Query query)
{
    return database->cachedStatement(QUERIES[static_cast<std::size_t>(table)][query]);
}

} // namespace

namespace {

// A waiting removal needs a mark of its own: a name merely absent from the cache sends the getters
// to the file, where the old row still stands.
struct Deleted {};
using Bytes = std::vector<std::uint8_t>;
// A change not yet written: the row is to go, or to hold a text or a blob.
using DeferredValue = std::variant<Deleted, std::string, Bytes>;

std::string_view key(HL::TemporaryStringView name)
{
    return std::string_view(name);
}

// Not for a Deleted value, on which std::get throws. The view points into the variant and ends
// when that change is replaced or erased.
HL::StringView viewOf(const DeferredValue& value)
{
    if (const auto* text = std::get_if<std::string>(&value)) return HL::StringView(text->data(), text->size());
    const auto& bytes = std::get<Bytes>(value);
    return HL::StringView(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace

// Shared ownership lets the undos hold a weak reference and find out whether the object still
// exists when a rollback comes.
class StoredProperties::Impl : public std::enable_shared_from_this<StoredProperties::Impl> {
public:
    Impl(std::shared_ptr<Database> database, Table table, std::int64_t id)
        : database_(std::move(database)), table_(table), id_(id)
    {
    }

    CachedStatement statement(Query query) { return ::statement(database_, table_, query); }

    // The change still waiting for the name, or null.
    const DeferredValue* pending(HL::TemporaryStringView name) const
    {
        auto it = cache_.find(key(name));
        return it == cache_.end() ? nullptr : &it->second;
    }

    // Runs the select for the name; true when it stepped (onto a row or the end).
    bool select(CachedStatement& select, HL::TemporaryStringView name)
    {
        // True does not mean that a value was found: a name without a row steps to the end, which
        // callers tell by isDone. The name is bound without a copy, so it must last through the
        // step.
        return select && select->bindInt64(1, id_) && select->bindText(2, name, false) && select->step();
    }

    void write(HL::TemporaryStringView name, DeferredValue value)
    {
        scheduleFlush();
        auto it = cache_.find(key(name));
        if (it == cache_.end()) cache_.emplace(name.toString(), std::move(value));
        else it->second = std::move(value);
    }

    // The row goes first and the waiting change after it: a failed write leaves that change in
    // place, and after a successful one the next flush cannot put the older value over the newer
    // row.
    bool writeNow(HL::TemporaryStringView name, HL::TemporaryStringView value)
    {
        if (!writeText(name.toString(), value.toString())) return false;
        if (const auto waiting = cache_.find(key(name)); waiting != cache_.end()) cache_.erase(waiting);
        return true;
    }

    // A change dropped by a row written now, given back by its rollback; one made since stays.
    void giveBackDropped(const std::string& name, DeferredValue dropped)
    {
        // When the name is taken, try_emplace changes nothing, and the change already there has
        // scheduled its own flush.
        if (cache_.try_emplace(name, std::move(dropped)).second) scheduleFlush();
    }

private:
    void scheduleFlush()
    {
        // Later changes join the registration already held instead of restarting the delay, so a
        // steady stream of them cannot put the flush off for ever.
        if (flushRegistration_) return;
        flushRegistration_ =
            database_->deferredActions().add(FLUSH_DELAY_SECONDS, HL::Function<void(Database&)>(this, &Impl::flush));
    }

    // The changes go to the writes; until those are stored for good (this batch's transaction
    // or one it runs in may yet roll back), an undo holds them to give them back.
    void flush(Database& database)
    {
        for (const auto& [name, value] : cache_) {
            if (!writeValue(name, value)) {
                HL::log(HL::LogLevel::error, HL::LogTag::database, "could not store the property '", name, "' of id ",
                        id_);
            }
        }
        // The swap empties the cache, so that changes made from here on are told apart from those
        // just written. Without an open transaction the written ones are simply dropped at the
        // end.
        HL::TextMap<DeferredValue> written;
        written.swap(cache_);
        if (Transaction* batch = database.innermostTransaction()) {
            batch->undoOnRollback([owner = weak_from_this(), written = std::move(written)]() mutable {
                if (const std::shared_ptr<Impl> self = owner.lock()) self->giveBack(written);
            });
        }
    }

    // A change made since the writes stays; the others wait again.
    void giveBack(HL::TextMap<DeferredValue>& written)
    {
        // If 1 was flushed for a name and 2 set before the rollback, the cache keeps 2, and the 1
        // held by the undo is discarded.
        for (auto& [name, value] : written) cache_.try_emplace(name, std::move(value));
        if (!cache_.empty()) scheduleFlush();
    }

    bool writeValue(const std::string& name, const DeferredValue& value)
    {
        if (std::holds_alternative<Deleted>(value)) return deleteRow(name);
        if (const auto* text = std::get_if<std::string>(&value)) return writeText(name, *text);
        return writeBlob(name, std::get<Bytes>(value));
    }

    bool deleteRow(const std::string& name)
    {
        CachedStatement remove = statement(deleteOne);
        return remove && remove->bindInt64(1, id_) && remove->bindText(2, name, false) && remove->step();
    }

    bool writeText(const std::string& name, const std::string& text)
    {
        // An empty text is stored as no row at all; getString gives an empty text for a missing
        // row, so it reads back the same.
        if (text.empty()) return deleteRow(name);
        CachedStatement insert = statement(upsert);
        return insert && insert->bindInt64(1, id_) && insert->bindText(2, name, false) &&
               insert->bindText(3, text, false) && insert->step();
    }

    bool writeBlob(const std::string& name, const Bytes& bytes)
    {
        CachedStatement insert = statement(upsert);
        // The bytes are bound without a copy; the caller's reference keeps them alive until the
        // step has run.
        return insert && insert->bindInt64(1, id_) && insert->bindText(2, name, false) &&
               insert->bindBlob(3, bytes.data(), bytes.size()) && insert->step();
    }

    std::shared_ptr<Database> database_;
    Table table_;
    std::int64_t id_;
    // The registered callback holds a plain `this`, so the registration must not outlive this
    // object.
    CallbackPromise flushRegistration_;
    HL::TextMap<DeferredValue> cache_;
};

// Members are initialised in the order of their declaration, so `impl_` has to come before
// `database_` there: the other way round, Impl would be given a pointer already moved from.
StoredProperties::StoredProperties(std::shared_ptr<Database> database, Table table, std::int64_t id)
    : impl_(std::make_shared<Impl>(database, table, id)), database_(std::move(database)), table_(table), id_(id)
{
}

StoredProperties::~StoredProperties() = default;
// A move hands over the pointer and leaves Impl at its address, so a registered flush and the
// undos still reach it.
StoredProperties::StoredProperties(StoredProperties&&) noexcept = default;
StoredProperties& StoredProperties::operator=(StoredProperties&&) noexcept = default;

// A missing row, a waiting removal and a failed read all give an empty text; getString tells the
// failure apart.
std::string StoredProperties::get(HL::TemporaryStringView name)
{
    std::string value;
    return getString(name, value) ? value : std::string();
}

bool StoredProperties::getString(HL::TemporaryStringView name, std::string& out)
{
    if (const DeferredValue* value = impl_->pending(name)) {
        if (std::holds_alternative<Deleted>(*value)) out.clear();
        else out = viewOf(*value).toString();
        return true;
    }
    CachedStatement select = impl_->statement(selectOne);
    // Only a failed read returns false, and it leaves `out` as it was; a missing row is a success
    // with an empty text.
    if (!impl_->select(select, name)) return false;
    if (select->isDone()) out.clear();
    else select->getText(0, out);
    return true;
}

// The caller supplies the statement because the view may point into its current row: it must be
// kept, and not stepped or reset, while the view is in use. False covers a missing row, a NULL, a
// waiting removal and a failure alike.
bool StoredProperties::getView(CachedStatement& select, HL::TemporaryStringView name, HL::StringView& out)
{
    if (const DeferredValue* value = impl_->pending(name)) {
        if (std::holds_alternative<Deleted>(*value)) return false;
        out = viewOf(*value);
        return true;
    }
    return impl_->select(select, name) && !select->isDone() && select->getTextView(0, out);
}

bool StoredProperties::getDouble(HL::TemporaryStringView name, double& out)
{
    CachedStatement select = impl_->statement(selectOne);
    HL::StringView view;
    if (!getView(select, name, view) || view.empty()) return false;
    const std::string text = view.toString();
    char* end = nullptr;
    // strtod reports a range error through errno but never clears it, so an older error would
    // otherwise be taken for this one. The end check refuses text with a remainder, such as
    // "1.5x".
    errno = 0;
    out = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0';
}

bool StoredProperties::getInt(HL::TemporaryStringView name, std::int32_t& out)
{
    CachedStatement select = impl_->statement(selectOne);
    HL::StringView view;
    if (!getView(select, name, view) || view.empty()) return false;
    const std::string text = view.toString();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // Where long has 64 bits, "3000000000" parses without an error and only the comparison with
    // INT32_MAX refuses it; where it has 32, errno already does.
    if (errno != 0 || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

bool StoredProperties::getBool(HL::TemporaryStringView name, bool& out, HL::TemporaryStringView trueWord,
                               HL::TemporaryStringView falseWord)
{
    CachedStatement select = impl_->statement(selectOne);
    HL::StringView view;
    // A value that cannot be read counts as empty text, so a caller passing an empty word gets
    // that word's result for a property not stored.
    if (!getView(select, name, view)) view = HL::StringView();
    if (view == trueWord) out = true;
    else if (view == falseWord) out = false;
    else return false;
    return true;
}

bool StoredProperties::getBlob(HL::TemporaryStringView name, std::vector<std::uint8_t>& out)
{
    if (const DeferredValue* value = impl_->pending(name)) {
        if (std::holds_alternative<Deleted>(*value)) return false;
        // A waiting text is handed out as its bytes too.
        const HL::StringView bytes = viewOf(*value);
        out.assign(bytes.begin(), bytes.end());
        return true;
    }
    CachedStatement select = impl_->statement(selectOne);
    return impl_->select(select, name) && !select->isDone() && select->getBlob(0, out);
}

void StoredProperties::set(HL::TemporaryStringView name, HL::TemporaryStringView value)
{
    // An empty text waits as a removal, matching what writeText does with one.
    if (value.empty()) return remove(name);
    impl_->write(name, value.toString());
}

namespace {

// A number's stored text, "%.17g", without the formatted printing: states are stored by the
// thousand a second.
struct DoubleText {
    // 17 significant digits are enough for a double to read back exactly: 0.1 becomes
    // "0.10000000000000001".
    explicit DoubleText(double value)
        : size(static_cast<std::size_t>(
              std::to_chars(std::begin(text), std::end(text), value, std::chars_format::general, 17).ptr - text))
    {
    }
    HL::TemporaryStringView view() const { return HL::TemporaryStringView(text, size); }

    // The longest result, such as "-1.7976931348623157e+308", takes 24 characters. No terminating
    // zero is written, so the text is only usable together with `size`.
    char text[32];
    std::size_t size;
};

} // namespace

bool StoredProperties::setDouble(HL::TemporaryStringView name, double value)
{
    set(name, DoubleText(value).view());
    return true;
}

bool StoredProperties::setNowDouble(Transaction& transaction, HL::TemporaryStringView name, double value)
{
    // The temporary DoubleText lives until the call returns, and the value is copied on the way to
    // the row.
    return setNow(transaction, name, DoubleText(value).view());
}

bool StoredProperties::setInt(HL::TemporaryStringView name, std::int32_t value)
{
    // The longest value, "-2147483648", takes 11 characters, so the conversion cannot run out of
    // room.
    char text[16];
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    set(name, HL::TemporaryStringView(text, static_cast<std::size_t>(written.ptr - text)));
    return true;
}

bool StoredProperties::setBool(HL::TemporaryStringView name, bool value)
{
    set(name, value ? "true" : "false");
    return true;
}

// Unlike an empty text, an empty blob is not turned into a removal.
void StoredProperties::setBlob(HL::TemporaryStringView name, std::vector<std::uint8_t> bytes)
{
    impl_->write(name, std::move(bytes));
}

void StoredProperties::remove(HL::TemporaryStringView name)
{
    impl_->write(name, Deleted{});
}

// Registers no undo: a waiting change dropped here is not given back by a rollback. The overload
// taking a transaction does that.
bool StoredProperties::setNow(HL::TemporaryStringView name, HL::TemporaryStringView value)
{
    return impl_->writeNow(name, value);
}

bool StoredProperties::setNow(Transaction& transaction, HL::TemporaryStringView name, HL::TemporaryStringView value)
{
    // Written now, the row drops a change of it still waiting to be written; a rollback gives that
    // change back to wait again. The row's own value goes back with the file (rolled back, or the
    // change taken back out of it): the undo writes nothing, as the file may hold the new value
    // until then.
    const DeferredValue* waiting = impl_->pending(name);
    // Copied before the write, which erases the entry `waiting` points to. With 5 waiting and 7
    // written now, a rollback makes 5 wait again.
    std::optional<DeferredValue> dropped = waiting ? std::optional<DeferredValue>(*waiting) : std::nullopt;
    if (!setNow(name, value)) return false;
    if (!dropped) return true;
    transaction.undoOnRollback(
        [owner = std::weak_ptr<Impl>(impl_), name = name.toString(), dropped = std::move(*dropped)]() mutable {
            if (const std::shared_ptr<Impl> self = owner.lock()) self->giveBackDropped(name, std::move(dropped));
        });
    return true;
}
