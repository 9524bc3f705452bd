#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "harness/AppClient.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"

namespace e2e {
namespace {

using nlohmann::json;

// A device stored before the daemon starts, with a model no driver exists for. Its
// stored type wins over its stored functionality, which the JSON then shows as null.
class StoredDevice : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        // A first run creates the schema; the device row goes in while the daemon is down.
        ASSERT_NO_FATAL_FAILURE(createDatabase());
        {
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                                      "VALUES (5, 'HL-RETIRED', 'lighting', NULL, NULL, NULL), "
                                      "(6, 'HL-MODE', NULL, NULL, NULL, NULL);"));
            ASSERT_TRUE(database.exec("INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (5, 'type', 'light');"));
        }
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    }

    // The data of the response to the request.
    json answer(json data)
    {
        const std::optional<json> frame = app.request(data);
        EXPECT_TRUE(frame.has_value()) << data.dump();
        return frame ? (*frame)["msg"]["data"] : json();
    }

    AppClient app;
};

// One daemon run covers the load, the get and the refused sets: each run costs a start
// and a stop of the daemon.
TEST_F(StoredDevice, IsLoadedShownAsItsJsonAndRefusesSets)
{
    const json response = answer({{"cmd", "get"}, {"component", "device"}, {"id", 5}});
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["param"], json::parse(R"({
        "id": 5, "functionality": null, "type": {"type": "light", "subtype": null, "supported": {}},
        "room": null, "thing": null, "client": {}, "lrn": false, "problem": false, "services": {},
        "model": "HL-RETIRED", "supports": [], "param": {}})"));
    // A model of the hub's own radio devices is shown as it is too, with no alias.
    const json radio = answer({{"cmd", "get"}, {"component", "device"}, {"id", 6}})["param"];
    EXPECT_EQ(radio["model"], "HL-MODE");
    EXPECT_FALSE(radio.contains("modelAlias"));

    for (const json& param : {json::parse(R"({"power": "on"})"), json(), json::parse("{}")}) {
        const json refused = answer({{"cmd", "set"}, {"component", "device"}, {"id", 5}, {"param", param}});
        EXPECT_EQ(refused["success"], false) << param.dump();
        EXPECT_EQ(refused["errors"], json::parse(R"([{"code": null, "msg": "Device model not implemented"}])"));
    }
    app.expectSingleResponses();

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    // The refused sets left the stored row as it was.
    const auto rows = database.query("SELECT model, funct FROM device WHERE deviceId = 5;");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "HL-RETIRED");
    EXPECT_EQ(rows[0][1], "lighting");
}

// A taught-in radio relay's thing is where its device is: a move takes it along at once, as the
// next start shows it.
TEST_F(StoredDevice, ARadioDevicesThingMovesWithIt)
{
    const auto restart = [&](const std::string& seed) {
        ASSERT_EQ(daemon.stop(), 0);
        if (!seed.empty()) {
            ASSERT_TRUE(SqliteFile(daemon.databasePath()).exec(seed));
        }
        app.close();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    };
    ASSERT_NO_FATAL_FAILURE(restart("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                                    "VALUES (7, 'FSR61', 'lighting', 1, NULL, NULL); "
                                    "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) "
                                    "VALUES (7, 'deviceAddr', '0199AB01'), (7, 'offset', '1');"));
    const json thing = {{"cmd", "get"}, {"component", "thing"}, {"id", -7}};
    ASSERT_EQ(answer(thing)["param"]["room"], 1) << answer(thing).dump();
    const json moved = answer({{"cmd", "edit"}, {"component", "device"}, {"id", 7}, {"param", {{"room", 2}}}});
    ASSERT_EQ(moved["success"], true) << moved.dump();
    const json shown = answer(thing)["param"];
    EXPECT_EQ(shown.value("room", json()), 2);

    ASSERT_NO_FATAL_FAILURE(restart(""));
    EXPECT_EQ(answer(thing)["param"], shown);
}

} // namespace
} // namespace e2e
