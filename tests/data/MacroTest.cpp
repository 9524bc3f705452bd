// A macro's entries against its rows: loading, single-entry writes, merged updates that are
// all or nothing, deletions of rooms, and undos by an enclosing rollback.
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/scenes/macro.h"
#include "eventhub/EventHub.h"
#include "util/Json.h"
#include "tests/data/LoadedStoreFixture.h"
#include "tests/support/UnreadableTable.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// Counts the notices of a change, so that a test can tell an update that changed something from
// one that did nothing.
struct CountingListener : Macro::Listener {
    void macroChanged() override { ++changes; }
    int changes = 0;
};

// Gives each test macro 50 with no entries yet. The tests compare two sides of it: the macro's
// memory through toJson() and its stored rows through rows().
class MacroTest : public LoadedStoreFixture {
protected:
    void SetUp() override
    {
        // The base makes and loads the store, so it must run before the database is asked for.
        LoadedStoreFixture::SetUp();
        database = store->getDatabase();
        // The helpers below load and select this same id 50. The insert runs in a transaction
        // because the base's TearDown() fails the test on a commit outside one.
        ASSERT_TRUE(database->execInTransaction("INSERT INTO macro (macroId) VALUES (50);"));
    }

    // Several statements may stand in one text. A failed one is fatal for this helper only: the
    // calling test is marked failed but runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(database->execInTransaction(sql)) << sql; }

    // As the request or the room's addition that stores an entry does: in its transaction.
    bool persisted(Macro& macro, Component component, int64_t id, const Json::Value& settings)
    {
        // When persistEntry() refuses, commit() is not reached and the transaction rolls back as
        // it leaves scope.
        Transaction transaction(*database);
        return macro.persistEntry(component, id, settings) && transaction.commit();
    }

    // Builds another macro 50 from the rows as they are at the call, so a test that wants rows
    // loaded must insert them first.
    std::shared_ptr<Macro> loaded() { return std::make_shared<Macro>(*store, database, 50, &listener, false); }

    // Reads the texts past the macro's memory, exactly as stored. The select names no order, so
    // tests with several rows mostly compare the number of them.
    std::vector<std::string> rows(const char* table)
    {
        std::vector<std::string> result;
        // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
        // literals.
        SQLStatement select(*database, std::string("SELECT setJSON FROM ") + table + " WHERE macroId = 50;");
        std::string text;
        while (select.next() && select.getText(0, text)) result.push_back(text);
        return result;
    }

    // Null when the text is refused, so a caller may dereference the result only for a text that
    // parses.
    static std::unique_ptr<Macro::ActionList> actions(const char* text)
    {
        return Macro::parseAction(HL::parseJson(text), nullptr);
    }

    std::shared_ptr<Database> database;
    // A member of the fixture, so it outlives the macros that tests hold locally and that keep its
    // address.
    CountingListener listener;
};

// Room 1 loses "power" from its heating but keeps "x". Rooms 2 to 5 have no heating target and get
// no entry at all, not even room 3 with its lighting. Device entries are not cut down this way:
// the array of device 8 stays, and only the text of device 9, which is not JSON, is left out.
TEST_F(MacroTest, RoomEntriesKeepOnlyAHeatingTarget)
{
    exec(R"(INSERT INTO macroroomdata (macroId, roomId, setJSON) VALUES
            (50, 1, '{"heating":{"desired":21,"power":true},"x":1}'),
            (50, 2, '{"heating":{"power":true}}'), (50, 3, '{"lighting":"on"}'), (50, 4, '{"heating":5}'),
            (50, 5, '5');
            INSERT INTO device (deviceId, model) VALUES (8, 'none'), (9, 'none');
            INSERT INTO macrodevicedata (macroId, deviceId, setJSON) VALUES (50, 8, '[1]'), (50, 9, 'not json');)");
    const auto macro = loaded();
    EXPECT_EQ(macro->toJson(), HL::parseJson(R"({"device":{"8":[1]},"room":{"1":{"heating":{"desired":21},"x":1}}})"));
    // Loading trims memory only: the row still holds "power".
    EXPECT_EQ(rows("macroroomdata").front(), R"({"heating":{"desired":21,"power":true},"x":1})");
}

// Storing and taking in are two steps: persistEntry() writes the row, and takeStoredEntry()
// changes memory and tells the listener after the commit.
TEST_F(MacroTest, AStoredEntryIsTakenInOnlyWhenItChangesAndTellsTheOwner)
{
    const auto macro = loaded();
    const Json::Value target = HL::parseJson(R"({"heating":{"desired":23}})");
    ASSERT_TRUE(persisted(*macro, Component::room, 2, target));
    EXPECT_EQ(rows("macroroomdata"), std::vector<std::string>{R"({"heating":{"desired":23}})"});
    EXPECT_EQ(macro->toJson(), Json::Value(Json::objectValue)) << "storing leaves memory alone";
    macro->takeStoredEntry(Component::room, 2, target);
    // The same settings again are no change, so the count stays at 1.
    macro->takeStoredEntry(Component::room, 2, target);
    EXPECT_EQ(listener.changes, 1);
    EXPECT_EQ(macro->toJson(), HL::parseJson(R"({"room":{"2":{"heating":{"desired":23}}}})"));
    // An empty object removes: the row goes at the store step, the entry in memory at the next.
    ASSERT_TRUE(persisted(*macro, Component::room, 2, Json::Value(Json::objectValue)));
    macro->takeStoredEntry(Component::room, 2, Json::Value(Json::objectValue));
    EXPECT_EQ(listener.changes, 2);
    EXPECT_TRUE(rows("macroroomdata").empty());
    EXPECT_EQ(macro->toJson(), Json::Value(Json::objectValue));

    // Settings that are a string and a component that is an area are both refused. No transaction
    // is open here, so a write would show up in TearDown().
    EXPECT_FALSE(macro->persistEntry(Component::room, 2, Json::Value("on")));
    EXPECT_FALSE(macro->persistEntry(Component::area, 2, target));
    EXPECT_TRUE(Macro::entryChanged({}, 1, HL::parseJson(R"({"power":"on"})")));
    // Null for an id without an entry asks to remove nothing, which is no change.
    EXPECT_FALSE(Macro::entryChanged({}, 1, Json::Value()));
    // 1 and 1.0 count as different, since Json::Value compares the type as well as the number.
    EXPECT_TRUE(Macro::entryChanged({{1, HL::parseJson("{\"a\":1}")}}, 1, HL::parseJson("{\"a\":1.0}")));
}

TEST_F(MacroTest, UpdateMergesAndIsAllOrNothing)
{
    const auto macro = loaded();
    ASSERT_TRUE(macro->update(*actions(R"({"room":{"1":{"heating":{"desired":20}},"2":{"heating":{"desired":21}}}})"),
                              nullptr));
    EXPECT_EQ(rows("macroroomdata").size(), 2u);

    // One refused target refuses the whole update; a patch that is too deep changes nothing.
    EXPECT_FALSE(macro->update(*actions(R"({"room":{"1":null,"999":null}})"), nullptr));
    Json::Value deep = HL::parseJson(R"({"desired":21})");
    // Wraps the target 95 times, giving 96 nested objects. parseAction() still takes the result;
    // it is update() that refuses it.
    for (int level = 1; level < 96; ++level) {
        Json::Value outer(Json::objectValue);
        outer["a"] = deep;
        deep = outer;
    }
    Json::Value tooDeep(Json::objectValue);
    tooDeep["room"]["1"]["heating"] = deep;
    EXPECT_FALSE(macro->update(*Macro::parseAction(tooDeep, nullptr), nullptr));
    EXPECT_EQ(macro->toJson()["room"].size(), 2u);
    EXPECT_EQ(rows("macroroomdata").size(), 2u);

    // Null removes an entry, {} changes nothing, and entries not named stay.
    ASSERT_TRUE(macro->update(*actions(R"({"room":{"1":null,"2":{},"3":null}})"), nullptr));
    // Room 3 exists but has no entry: removing it is accepted, unlike the unknown room 999 above.
    EXPECT_EQ(macro->toJson(), HL::parseJson(R"({"room":{"2":{"heating":{"desired":21}}}})"));
    EXPECT_EQ(rows("macroroomdata"), std::vector<std::string>{R"({"heating":{"desired":21}})"});
}

TEST_F(MacroTest, EnclosingRollbackUndoesAndDeletedRoomsLeave)
{
    const auto macro = loaded();
    ASSERT_TRUE(macro->update(*actions(R"({"room":{"1":{"heating":{"desired":20}}}})"), nullptr));
    {
        // Never committed, so its end rolls back the update inside it, although that update
        // returned true.
        Transaction enclosing(*database);
        ASSERT_TRUE(macro->update(*actions(R"({"room":{"1":null,"2":{"heating":{"desired":22}}}})"), nullptr));
        EXPECT_EQ(macro->toJson(), HL::parseJson(R"({"room":{"2":{"heating":{"desired":22}}}})"));
    }
    // The rollback must restore memory as well as the rows; otherwise the two would disagree from
    // here on.
    EXPECT_EQ(macro->toJson(), HL::parseJson(R"({"room":{"1":{"heating":{"desired":20}}}})"));

    // The store tells its delete listeners once the row, and by the cascade the entry, is gone.
    exec("DELETE FROM room WHERE roomId = 1;");
    macro->onDelete(Component::room, 1);
    EXPECT_EQ(macro->toJson(), Json::Value(Json::objectValue));
    EXPECT_TRUE(rows("macroroomdata").empty());
}

// A failed write leaves the file unreadable until its transaction is rolled back: the entries
// memory had before come back without reading the rows.
TEST_F(MacroTest, RollbackPutsBackWhatMemoryHadWithoutReadingTheRows)
{
    const auto macro = loaded();
    ASSERT_TRUE(macro->update(*actions(R"({"room":{"1":{"heating":{"desired":20}}}})"), nullptr));
    const Json::Value before = macro->toJson();
    {
        // Declared before the transaction and so destroyed after it: the rollback runs while the
        // table cannot be read. It is filled only after the writes, which need the table.
        std::optional<UnreadableTable> unreadable;
        Transaction enclosing(*database);
        ASSERT_TRUE(macro->update(*actions(R"({"room":{"1":null,"2":{"heating":{"desired":22}}}})"), nullptr));
        // A second change in the same transaction: the rollback must return to the state before
        // the first one, not to the one between them.
        ASSERT_TRUE(macro->replaceActions({}, nullptr));
        unreadable.emplace(database->handle(), "macroroomdata");
    }
    EXPECT_EQ(macro->toJson(), before);
    EXPECT_EQ(rows("macroroomdata"), std::vector<std::string>{R"({"heating":{"desired":20}})"});
}

// Members are taken in the order of their names as text, not as written: "device" comes before
// "room", and "12" before "9".
TEST_F(MacroTest, ActionTextsAreCheckedInMemberOrder)
{
    // Nothing to do is an empty list, which differs from the null of a refused text.
    EXPECT_TRUE(actions("{}")->empty());
    EXPECT_TRUE(actions(R"({"device":{}})")->empty());
    const auto parsed = actions(R"({"room":{"9":null,"12":{"a":1}},"device":{"-5":{}}})");
    ASSERT_EQ(parsed->size(), 3u);
    EXPECT_EQ((*parsed)[0].component, Component::device);
    EXPECT_EQ((*parsed)[1].id, Json::Value(Json::Int64(12)));
    EXPECT_EQ((*parsed)[2].id, Json::Value(Json::Int64(9)));
    EXPECT_TRUE((*parsed)[2].settings.isNull());
    // Ids must be plain decimal integers: a leading space, a plus sign and an exponent are
    // refused, while the minus of "-5" above is taken.
    for (const char* refused : {"null", "[]", R"({"room":{" 1":null}})", R"({"room":{"+1":null}})",
                                R"({"room":{"1e3":null}})", R"({"room":{"1":true}})"})
        EXPECT_EQ(actions(refused), nullptr) << refused;
}

} // namespace
