/*
 * Checks that a ClientData object and its table rows agree through loading, updates, refusals and
 * rollbacks. The tests work on in-memory databases: they build an object for one component and id,
 * change it with update() or setText(), and compare json() with the rows or with a second object
 * loaded from them. update() gets a Message where the error answer matters and a null pointer
 * elsewhere. Where a Transaction of the test encloses the change and ends without a commit, the
 * object has to go back together with the table.
 */
#include "data/database/ClientData.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "request/Message.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/RequestCapture.h"
#include "tests/support/UnreadableTable.h"
#include "util/Json.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// Only the room and device tables are made here; the refusal cases depend on the timer table being
// absent. The UNIQUE constraint allows one row per owner and member name, so a changed member
// cannot simply be added as a second row.
const char* const CLIENT_TABLES =
    "CREATE TABLE clientroomdata (clientRoomDataId INTEGER NOT NULL PRIMARY KEY, roomId INTEGER NOT NULL,"
    " dataName TEXT NOT NULL, dataValue TEXT NOT NULL, UNIQUE (roomId, dataName));"
    "CREATE TABLE clientdevicedata (clientDeviceDataId INTEGER NOT NULL PRIMARY KEY, deviceId INTEGER NOT NULL,"
    " dataName TEXT NOT NULL, dataValue TEXT NOT NULL, UNIQUE (deviceId, dataName));";

// The result of the parse is not checked, so the text has to be valid JSON. The reader's default
// settings also accept a bare value as the root, which the refusal case "5" needs.
Json::Value parse(const std::string& text)
{
    Json::Value value;
    Json::Reader().parse(text, value);
    return value;
}

// The message is there to receive the answer; it names the room component even when the object
// under test belongs to another one.
std::unique_ptr<Message> request()
{
    return RequestCapture::requestOf(parse(R"({"cmd": "edit", "component": "room"})"));
}

// Gives a row as id:name=value, sorted by name so that the expected lists do not depend on the
// order of the inserts.
constexpr const char* ROOM_ROWS =
    "SELECT roomId || ':' || dataName || '=' || dataValue FROM clientroomdata ORDER BY dataName;";

// Takes the database as a parameter so that tests without the fixture can use it too; it reads the
// first column of each row.
std::vector<std::string> rowsOf(Database& db, const char* sql = ROOM_ROWS)
{
    std::vector<std::string> result;
    SQLStatement select(db, sql);
    while (select.next()) {
        std::string row;
        select.getText(0, row);
        result.push_back(row);
    }
    return result;
}

class ClientDataTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(db->exec(CLIENT_TABLES)); }

    std::vector<std::string> rows(const char* sql = ROOM_ROWS) { return rowsOf(*db, sql); }

    // An in-memory database lives and dies with its connection, so every test of the fixture
    // starts with empty tables.
    std::shared_ptr<Database> db = std::make_shared<Database>(":memory:");
};

TEST_F(ClientDataTest, UpdateWritesAndDeletesMembersInOneGo)
{
    ASSERT_TRUE(db->runStatement("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (3, 'old', '1');"));
    // The last argument is false where existing rows are to be loaded, and true in the tests that
    // start with no rows for the id.
    ClientData data(db, Component::room, 3, false);
    EXPECT_EQ(data.json(), parse(R"({"old": 1})"));
    ASSERT_TRUE(data.update(parse(R"({"name": "Kitchen", "old": null, "pos": {"x": 1}})"), nullptr));
    // Values are stored as JSON text followed by a line break: the string Kitchen keeps its quotes
    // in the row, while getString() below gives it without them. The null member `old` has lost
    // its row.
    EXPECT_EQ(rows(), (std::vector<std::string>{"3:name=\"Kitchen\"\n", "3:pos={\"x\":1}\n"}));
    EXPECT_EQ(data.json(), parse(R"({"name": "Kitchen", "pos": {"x": 1}})"));
    EXPECT_EQ(data.getString("name"), HL::TemporaryStringView("Kitchen"));

    // A second object knows only what the table holds, so equality shows that nothing of the
    // update stayed in memory alone.
    ClientData reloaded(db, Component::room, 3, false);
    EXPECT_EQ(reloaded.json(), data.json());
}

// Each component's members live in its own table, under its own id, a 64-bit one too; a member
// that is not a string reads as the empty text.
TEST_F(ClientDataTest, EachComponentKeepsItsMembersInItsOwnTable)
{
    ASSERT_TRUE(db->exec(
        "CREATE TABLE clienttimerdata (clientTimerDataId INTEGER NOT NULL PRIMARY KEY, timerId INTEGER NOT NULL,"
        " dataName TEXT NOT NULL, dataValue TEXT NOT NULL, UNIQUE (timerId, dataName));"
        "CREATE TABLE clientshortcutdata (clientShortcutDataId INTEGER NOT NULL PRIMARY KEY,"
        " shortcutId INTEGER NOT NULL, dataName TEXT NOT NULL, dataValue TEXT NOT NULL,"
        " UNIQUE (shortcutId, dataName));"));
    // The id does not fit into 32 bits: cut down to them it would become 705032705, and the row
    // texts at the end would show that.
    constexpr std::int64_t id = 5000000001;
    for (const Component component : {Component::device, Component::room, Component::timer, Component::shortcut}) {
        ClientData data(db, component, id, true);
        const Json::Value members = parse(R"({"name": "Late", "count": 2})");
        ASSERT_TRUE(data.update(members, nullptr)) << int(component);
        EXPECT_EQ(data.getString("count"), HL::TemporaryStringView("")) << int(component);
        EXPECT_EQ(ClientData(db, component, id, false).json(), members) << int(component);
        // The neighbouring id has no rows and loads as an empty object, which shows that loading
        // filters by id.
        EXPECT_EQ(ClientData(db, component, id + 1, false).json(), Json::Value(Json::objectValue))
            << int(component);
    }
    EXPECT_EQ(rowsOf(*db, "SELECT timerId || ':' || dataName FROM clienttimerdata ORDER BY dataName;"),
              (std::vector<std::string>{"5000000001:count", "5000000001:name"}));
}

TEST_F(ClientDataTest, NullAndEmptyUpdatesChangeNothing)
{
    ClientData data(db, Component::room, 3, true);
    // A null and an empty object both count as success, so a caller without client data needs no
    // special case.
    EXPECT_TRUE(data.update(Json::Value(), nullptr));
    EXPECT_TRUE(data.update(Json::Value(Json::objectValue), nullptr));
    EXPECT_TRUE(rows().empty());
}

// Each refusal answers the request once, with its own text, and leaves the rows and the
// object as they were.
TEST(ClientDataRefusals, EachRefusalAnswersWithItsTextAndChangesNothing)
{
    // With `closed` the object loads first and the connection is closed afterwards; with `none`
    // the object gets a null database from the start.
    enum class Connection { open, closed, none };
    // `value` is the JSON text given to update(), and `sql` prepares the obstacle before the
    // object is created.
    struct Case {
        const char* text;
        Component component;
        const char* value;
        const char* sql = "";
        Connection connection = Connection::open;
    };
    // The refused delete comes with a new member `a`, which must not stay behind. The refused
    // insert is for the existing member `old`, whose value 1 must survive although 2 was meant to
    // replace it.
    const Case cases[] = {
        {"msg.client must be null or an object", Component::room, "[1]"},
        {"msg.client must be null or an object", Component::room, "5"},
        {"no db", Component::room, R"({"a": 1})", "", Connection::none},
        {"unsupported component", Component::area, R"({"a": 1})"},
        {"failed to start transaction to update client data", Component::room, R"({"a": 1})", "", Connection::closed},
        // The timer's table is missing here: its statements do not prepare.
        {"ClientData: failed to prepare delete", Component::timer, R"({"a": null})"},
        {"ClientData: failed to prepare insert", Component::timer, R"({"a": 1})"},
        {"Client data: failed to delete", Component::room, R"({"a": 1, "old": null})",
         "CREATE TRIGGER refuse BEFORE DELETE ON clientroomdata BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        {"Client data: failed to insert", Component::room, R"({"old": 2})",
         "CREATE TRIGGER refuse BEFORE INSERT ON clientroomdata BEGIN SELECT RAISE(ABORT, 'refused'); END;"},
        // A row left pointing at nothing: the deferred key check refuses the commit.
        {"failed to commit client data", Component::room, R"({"a": 1})",
         "PRAGMA foreign_keys = ON; CREATE TABLE parent (id INTEGER PRIMARY KEY);"
         "CREATE TABLE blocker (id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER orphan AFTER INSERT ON clientroomdata BEGIN INSERT INTO blocker VALUES (999); END;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case gets a database of its own, so that the triggers and tables of one cannot
        // cause the refusal of the next.
        auto db = std::make_shared<Database>(":memory:");
        ASSERT_TRUE(db->exec(CLIENT_TABLES));
        ASSERT_TRUE(
            db->runStatement("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (3, 'old', '1');"));
        ASSERT_TRUE(db->exec(c.sql));
        ClientData data(c.connection == Connection::none ? nullptr : db, c.component, 3, false);
        // Closing only now lets the constructor load `old` first, so `before` holds a real member
        // and the refusal comes from the update.
        if (c.connection == Connection::closed) {
            ASSERT_TRUE(db->close());
        }
        const Json::Value before = data.json();
        RequestCapture::reset();
        auto message = request();
        captured([&] { EXPECT_FALSE(data.update(parse(c.value), message.get())); });
        // Comparing the whole list also catches a second answer to the same request.
        EXPECT_EQ(RequestCapture::errorTexts(), std::vector<std::string>{c.text});
        EXPECT_EQ(data.json(), before);
        // A closed or absent connection has no transaction state or rows to look at.
        if (c.connection != Connection::open) continue;
        EXPECT_FALSE(db->inTransaction());
        // The value has no line break at its end, so this is still the row the test inserted and
        // not one that ClientData wrote again.
        EXPECT_EQ(rowsOf(*db), std::vector<std::string>{"3:old=1"});
    }
}

TEST_F(ClientDataTest, FailedMemberRollsBackTheWholeUpdate)
{
    // Only the member z is refused, so the insert of a can succeed and then has to be undone with
    // it.
    ASSERT_TRUE(db->exec("CREATE TRIGGER refuse BEFORE INSERT ON clientroomdata WHEN NEW.dataName = 'z'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    ClientData data(db, Component::room, 3, true);
    auto message = request();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(data.update(parse(R"({"a": 1, "z": 2})"), message.get()));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(message->isAnswered());
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(data.json().empty());
    EXPECT_FALSE(db->inTransaction());
}

// An edit stores its client data inside the edit's own transaction; when the edit is refused
// after that, what is in memory must again be what is stored.
TEST_F(ClientDataTest, RollbackOfAnEnclosingTransactionPutsTheObjectBack)
{
    ASSERT_TRUE(db->runStatement("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (3, 'old', '1');"));
    ClientData data(db, Component::room, 3, false);
    {
        // This transaction encloses the work of update() and setText(). It is never committed, so
        // the end of the block rolls both back.
        Transaction edit(*db);
        ASSERT_TRUE(data.update(parse(R"({"name": "Kitchen", "old": null})"), nullptr));
        data.setText("note", "x");
        // Within the transaction the object already shows the new members; the rollback has to
        // take them out again.
        EXPECT_EQ(data.json(), parse(R"({"name": "Kitchen", "note": "x"})"));
    }
    EXPECT_EQ(rows(), std::vector<std::string>{"3:old=1"});
    EXPECT_EQ(data.json(), parse(R"({"old": 1})"));

    // An outermost commit keeps the change, and the handle it dropped tells nobody later.
    {
        Transaction edit(*db);
        ASSERT_TRUE(data.update(parse(R"({"name": "Hall"})"), nullptr));
        ASSERT_TRUE(edit.commit());
    }
    { Transaction unrelated(*db); }
    // The member `old` is back since the first rollback, and "Hall" is committed, so the rollback
    // of the unrelated transaction must not touch either.
    EXPECT_EQ(data.json(), parse(R"({"name": "Hall", "old": 1})"));
}

// A failed write leaves the file unreadable until its transaction is rolled back: the object
// memory had before comes back without reading the rows.
TEST_F(ClientDataTest, RollbackPutsBackWhatMemoryHadWithoutReadingTheRows)
{
    ClientData data(db, Component::room, 3, true);
    ASSERT_TRUE(data.update(parse(R"({"name": "Kitchen", "pos": 1})"), nullptr));
    {
        // Declared before the transaction and therefore destroyed after it: the rollback runs
        // while the table is still unreadable, and only then is it made readable again.
        std::optional<UnreadableTable> unreadable;
        Transaction edit(*db);
        ASSERT_TRUE(data.update(parse(R"({"name": "Hall", "pos": null})"), nullptr));
        data.setText("note", "x");
        // Set only after the writes, because they need the table themselves.
        unreadable.emplace(db->handle(), "clientroomdata");
    }
    EXPECT_EQ(data.json(), parse(R"({"name": "Kitchen", "pos": 1})"));
    EXPECT_EQ(data.jsonText(), HL::toJsonText(data.json()));
    EXPECT_EQ(rows(), (std::vector<std::string>{"3:name=\"Kitchen\"\n", "3:pos=1\n"}));
}

// The text is kept between changes: after each kind of change it must be the object's text,
// also when the text was read just before.
TEST_F(ClientDataTest, TheTextFollowsEveryChange)
{
    ASSERT_TRUE(db->runStatement("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (3, 'old', '1');"));
    ClientData data(db, Component::room, 3, false);
    // Each call also reads jsonText(), so a text is already kept when the next change comes; a
    // change that left it in place would fail at the following step.
    const auto sameText = [&](const char* step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(data.jsonText(), HL::toJsonText(data.json()));
    };
    sameText("loaded");
    ASSERT_TRUE(data.update(parse(R"({"name": "Kitchen", "old": null})"), nullptr));
    sameText("updated");
    // The quotes make the text depend on escaping, which the kept text must do in the same way as
    // toJsonText().
    data.setText("note", "x \"y\"");
    sameText("text set");
    {
        Transaction edit(*db);
        data.setText("note", "z");
        sameText("text set in a transaction");
    }
    sameText("rolled back");
    EXPECT_EQ(data.json(), parse(R"({"name": "Kitchen", "note": "x \"y\""})"));
}

// A client data object may go before the transaction that holds its commit ends.
TEST_F(ClientDataTest, RollbackAfterTheObjectWentTellsNobody)
{
    // The transaction is declared first and so ends after the object. Its rollback must then not
    // reach for the destroyed ClientData; the test has no further check than getting through that.
    Transaction edit(*db);
    {
        ClientData data(db, Component::room, 3, true);
        ASSERT_TRUE(data.update(parse(R"({"name": "Kitchen"})"), nullptr));
    }
}

TEST_F(ClientDataTest, StoredTextThatIsNotJsonLoadsAsAString)
{
    // The text 'plain text' does not parse and is taken as a string, while '42' parses as a number
    // and for that reason reads as empty through getString().
    ASSERT_TRUE(db->runStatement("INSERT INTO clientdevicedata (deviceId, dataName, dataValue)"
                                 " VALUES (5000000000, 'name', 'plain text'), (5000000000, 'n', '42');"));
    ClientData data(db, Component::device, 5000000000, false);
    EXPECT_EQ(data.json(), parse(R"({"name": "plain text", "n": 42})"));
    EXPECT_EQ(data.getString("name"), HL::TemporaryStringView("plain text"));
    EXPECT_EQ(data.getString("n"), HL::TemporaryStringView(""));
    EXPECT_EQ(data.getString("missing"), HL::TemporaryStringView(""));
}

// A name is its every byte: the one with a NUL goes, in memory as in the table, and the
// member whose name ends where the NUL began stays in both.
TEST_F(ClientDataTest, MemberNamesWithANulByteAreKeptApart)
{
    ClientData data(db, Component::room, 3, true);
    // The length is given because the literal would otherwise end at the NUL byte and the name
    // would be just "a".
    const std::string withNul("a\0b", 3);
    Json::Value both(Json::objectValue);
    both["a"] = 1;
    both[withNul] = 2;
    ASSERT_TRUE(data.update(both, nullptr));
    Json::Value removal(Json::objectValue);
    // A null value asks for deletion. A comparison that stopped at the NUL byte would remove "a"
    // instead, or as well.
    removal[withNul] = Json::Value();
    ASSERT_TRUE(data.update(removal, nullptr));
    EXPECT_EQ(data.json(), parse(R"({"a": 1})"));
    EXPECT_EQ(rows(), std::vector<std::string>{"3:a=1\n"});
    ClientData reloaded(db, Component::room, 3, false);
    EXPECT_EQ(reloaded.json(), data.json());
}

// Stored text that no reader may be given loads as null, with a line naming where it lies;
// the other members load.
TEST_F(ClientDataTest, StoredTextNestedTooDeepLoadsAsNull)
{
    // 1100 nested arrays are far beyond the 128 levels named in the expected message. The text
    // holds no quote, so it can be joined into the SQL literal below.
    const std::string deep = std::string(1100, '[') + std::string(1100, ']');
    ASSERT_TRUE(db->runStatement("INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (3, 'deep', '" +
                                 deep + "'), (3, 'name', '\"Hall\"');"));
    // The line is printed while the constructor loads the rows, so capturing has to begin before
    // the object is made.
    testing::internal::CaptureStdout();
    ClientData data(db, Component::room, 3, false);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(data.getString("name"), HL::TemporaryStringView("Hall"));
    // Checked on its own because a lookup of a missing member gives null as well; the member has
    // to be present with a null value.
    EXPECT_TRUE(data.json().isMember("deep"));
    EXPECT_TRUE(data.json()["deep"].isNull());
    EXPECT_EQ(output, "ClientData: ignoring the value of \"deep\" of clientroomdata 3: nested deeper than 128 levels\n");
}

TEST_F(ClientDataTest, SetTextStoresOneStringMember)
{
    ClientData data(db, Component::device, 5000000000, true);
    data.setText("name", "Lamp \"1\"");
    // The text Lamp "1" is stored as a JSON string: quotes around it, a backslash before each
    // inner quote and a line break at the end.
    EXPECT_EQ(rows("SELECT deviceId || ':' || dataName || '=' || dataValue FROM clientdevicedata;"),
              std::vector<std::string>{"5000000000:name=\"Lamp \\\"1\\\"\"\n"});
    EXPECT_EQ(data.getString("name"), HL::TemporaryStringView("Lamp \"1\""));
}

} // namespace
