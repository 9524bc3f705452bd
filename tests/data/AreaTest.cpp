// Areas: creation, loading, edits, the SDU number and removal.
#include "tests/data/RoomFixture.h"

#include "data/database/SQLStatement.h"
#include "data/rooms/area.h"
#include "tests/migration/MigrationFixture.h"
#include "tests/support/RequestCapture.h"
#include "util/Json.h"

namespace {

// The param is given as JSON text and parsed here, so a test can send any shape, such as an array
// where an object is required.
std::unique_ptr<Message> areaRequest(const char* cmd, const std::string& param)
{
    Json::Value data;
    data["cmd"] = cmd;
    data["component"] = "area";
    data["id"] = 1;
    data["param"] = HL::parseJson(param);
    return RequestCapture::requestOf(data);
}

} // namespace

// Wraps Area::create() and applyEdit() so that a test sees the refusal text next to the result,
// and reads the tables directly to compare them with the object in memory.
class AreaTest : public RoomFixture {
protected:
    // The new area, with the refusal text in `refusal` when there is none.
    std::shared_ptr<Area> create(const std::string& param, const std::shared_ptr<Database>& on)
    {
        // The captured answers are shared by all requests; without the reset, errorTexts() could
        // still hold the refusal of an earlier call.
        RequestCapture::reset();
        auto request = areaRequest("add", param);
        auto area = Area::create(on, environment, request.get());
        const auto errors = RequestCapture::errorTexts();
        refusal = errors.empty() ? "" : errors[0];
        return area;
    }
    std::shared_ptr<Area> create(const std::string& param) { return create(param, database); }

    // Gives the empty text for an accepted edit and the first error text for a refused one. A
    // refusal without an answer gets a text of its own, so it cannot pass for success.
    std::string edit(Area& area, const std::string& param)
    {
        RequestCapture::reset();
        auto request = areaRequest("edit", param);
        const bool ok = area.applyEdit(request.get());
        const auto errors = RequestCapture::errorTexts();
        return ok ? "" : (errors.empty() ? "refused without answer" : errors[0]);
    }

    // Gives "(none)" when there is no such row, which keeps a missing property apart from one
    // stored as empty text.
    std::string stored(int64_t id, const char* name)
    {
        // Property writes may still be waiting as deferred actions; the select would otherwise
        // read the table as it was before them.
        database->deferredActions().flush();
        SQLStatement select(*database, "SELECT propertyValue FROM AreaProperty WHERE areaId = ?1 AND propertyName = ?2;");
        select.bindInt64(1, id);
        select.bindText(2, name, false);
        std::string value = "(none)";
        if (select.next()) select.getText(0, value);
        return value;
    }

    // The count comes back as text, so it is compared with "0" and not with a number. The table
    // name is joined into the statement because SQL cannot bind an identifier.
    std::string rowCount(const char* table)
    {
        return MigrationTesting::rows(*database, std::string("SELECT COUNT(*) FROM ") + table + ";").at(0);
    }

    std::string refusal;
};

TEST_F(AreaTest, AddRequestsAreCheckedBeforeAnythingIsStored)
{
    // Only the first error of each request is compared. The request with hNumber and no type
    // breaks two rules, and its expected text shows that the complaint about the property comes
    // ahead of the missing type.
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "param must be an object"},
        {R"({"type":"common"})", "param.name is required"},
        {R"({"name":"Hall"})", "param.type is required"},
        {R"({"name":"Hall","type":"Common"})", "param.type must be 'common', 'residential' or 'sdu'"},
        {R"({"name":1,"type":"common"})", "param.name must be null or a string"},
        {R"({"name":"Hall","props":{"hNumber":"4"}})", "param.props.hNumber is only allowed for residential areas."},
        {R"({"name":"Hall","type":"common","props":{"floor":1}})", "unexpected property param.props['floor']"},
        {R"({"name":"A","type":"sdu","props":{"transNr":"7"}})",
         "param.props.transNr: SDU areas may not have individual transmission numbers; use transNr in 'hub' component to "
         "set transNr for all SDU areas."},
    };
    for (const auto& [param, text] : cases) {
        EXPECT_EQ(create(param), nullptr) << param;
        EXPECT_EQ(refusal, text) << param;
    }
    // This request is well formed, so it passes the checks and is refused only where the
    // transaction would start on the null database.
    EXPECT_EQ(create(R"({"name":"A","type":"common"})", nullptr), nullptr);
    EXPECT_EQ(refusal, "failed to start a transaction");
}

// Refused at the insert, or at the commit by a deferred key check the insert broke: neither the
// area nor its waiting house number reaches the file.
TEST_F(AreaTest, AnAddTheDatabaseRefusesLeavesNoArea)
{
    // The first trigger aborts the insert itself. The second adds a row for area 999, which does
    // not exist; its key is INITIALLY DEFERRED, so SQLite lets the insert through and objects at
    // the commit, provided that the connection enforces foreign keys.
    const std::pair<const char*, const char*> cases[] = {
        {"CREATE TRIGGER refuse BEFORE INSERT ON Area BEGIN SELECT RAISE(ABORT, 'refused'); END;",
         "failed to store area"},
        {"CREATE TABLE blocker (areaId INTEGER REFERENCES Area(areaId) DEFERRABLE INITIALLY DEFERRED);"
         "CREATE TRIGGER refuse AFTER INSERT ON Area BEGIN INSERT INTO blocker VALUES (999); END;",
         "failed to commit transaction"},
    };
    const std::string areas = rowCount("Area");
    for (const auto& [blocker, text] : cases) {
        ASSERT_TRUE(database->exec(blocker)) << blocker;
        EXPECT_EQ(create(R"({"name":"Flat","type":"residential","props":{"hNumber":"1"}})"), nullptr) << text;
        EXPECT_EQ(refusal, text);
        // A house number left waiting by the refused add would be written here, so the count below
        // shows that it was dropped and is not merely late.
        database->deferredActions().flush();
        EXPECT_EQ(rowCount("Area"), areas) << text;
        EXPECT_EQ(rowCount("AreaProperty"), "0") << text;
        // Both cases call their trigger `refuse`, so this one has to go before the next can be
        // created.
        ASSERT_TRUE(database->exec("DROP TRIGGER refuse;"));
    }
}

TEST_F(AreaTest, ANameThatRepeatsTheHouseNumberIsStoredEmpty)
{
    auto flat = create(R"({"name":"4a","type":"residential","props":{"hNumber":"4a","transNr":"77"}})");
    ASSERT_NE(flat, nullptr) << refusal;
    // The name "4a" equals the house number and is kept as empty text, yet the JSON below still
    // shows "4a" as the name.
    EXPECT_EQ(flat->name(), "");
    EXPECT_EQ(HL::toJsonText(flat->toJson()), R"({"id":)" + std::to_string(flat->id()) +
                                                  R"(,"name":"4a","props":{"hNumber":"4a","transNr":"77"},"type":"residential"})");
    EXPECT_EQ(stored(flat->id(), "hNumber"), "4a");
    auto unnamed = create(R"({"name":null,"type":"common"})");
    ASSERT_NE(unnamed, nullptr) << refusal;
    // The stored() call above has flushed the waiting properties, so the loaded flat can be equal
    // to the one in memory.
    const auto loaded = Area::loadAll(database, environment);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0]->toJson(), flat->toJson());
    EXPECT_EQ(loaded[1]->displayName(), "");
}

TEST_F(AreaTest, EditsChangeOnlyWhatDiffersAndAnnounceOnce)
{
    auto flat = create(R"({"name":"Flat","type":"residential","props":{"hNumber":"1"}})");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(edit(*flat, R"({"type":"sdu"})"), "changing area type is not allowed");
    // Sending the current type and name again is accepted, but as nothing differs there is no
    // notification; the refused edit before it announced nothing either.
    EXPECT_EQ(edit(*flat, R"({"type":"residential","name":"Flat"})"), "");
    EXPECT_TRUE(environment.notifications.empty());
    // A new name, a new house number and a null for a transNr that the flat never had make one
    // edit, and so one notification.
    EXPECT_EQ(edit(*flat, R"({"name":"Top","props":{"hNumber":"2","transNr":null}})"), "");
    ASSERT_EQ(environment.notifications.size(), 1u);
    EXPECT_EQ(lastNotification()["cmd"], "edit");
    EXPECT_EQ(lastNotification()["component"], "area");
    EXPECT_EQ(lastNotification()["param"]["name"], "Top");
    EXPECT_EQ(stored(flat->id(), "hNumber"), "2");
    EXPECT_EQ(Area::loadAll(database, environment)[0]->toJson(), flat->toJson());
}

TEST_F(AreaTest, AnEditWhoseCommitFailsLeavesNoStoredPropertyBehind)
{
    auto flat = create(R"({"name":"Flat","type":"residential","props":{"hNumber":"1"}})");
    ASSERT_NE(flat, nullptr);
    // A rename that leaves a row pointing at no area: the deferred key check refuses the commit.
    ASSERT_TRUE(database->exec("CREATE TABLE blocker (areaId INTEGER REFERENCES Area(areaId) DEFERRABLE INITIALLY "
                               "DEFERRED);"
                               "CREATE TRIGGER orphan AFTER UPDATE ON Area BEGIN INSERT INTO blocker VALUES (999); END;"));
    // The trigger fires on an update of Area, so the edit has to rename; the house number goes
    // along to show that it falls with the failed commit.
    EXPECT_EQ(edit(*flat, R"({"name":"Top","props":{"hNumber":"2"}})"), "failed to commit transaction");
    EXPECT_EQ(flat->name(), "Flat");
    EXPECT_EQ(flat->hNumber(), "1");
    // The flush inside stored() would write a leftover "2" now; reading "1" shows that the waiting
    // write went with the rollback.
    EXPECT_EQ(stored(flat->id(), "hNumber"), "1");
    EXPECT_TRUE(environment.notifications.empty());
}

TEST_F(AreaTest, SduAreasShowTheHubsNumberAndDropTheirOwnWhenItChanges)
{
    environment.sdu = "5550";
    // The row is written by SQL because an add request with a transNr is refused for SDU areas, as
    // the cases of the first test show.
    ASSERT_TRUE(database->exec("INSERT INTO Area (areaId, areaTypeId, areaName) VALUES (8, (SELECT areaTypeId FROM "
                               "AreaType WHERE areaTypeName = 'sdu'), 'Home');"
                               "INSERT INTO AreaProperty (areaId, propertyName, propertyValue) VALUES (8, 'transNr', '12');"));
    auto sdu = Area::loadAll(database, environment)[0];
    // The hub's number is shown although the area's own row still says 12.
    EXPECT_EQ(sdu->toJson()["props"]["transNr"], "5550");
    sdu->sduTransNrChanged();
    EXPECT_EQ(stored(8, "transNr"), "(none)");
    ASSERT_EQ(environment.notifications.size(), 1u);
    environment.sdu = "";
    // With an empty hub number the member is left out altogether, not shown as empty text.
    EXPECT_EQ(sdu->toJson()["props"], Json::Value(Json::objectValue));
}
