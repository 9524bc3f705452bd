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
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(daemon.waitForLine("Tessarin: starting..."));
        ASSERT_EQ(daemon.stop(), 0);
        {
            SqliteFile database(daemon.databasePath());
            ASSERT_TRUE(database.exec("INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) "
                                      "VALUES (5, 'HL-RETIRED', 'lighting', NULL, NULL, NULL);"));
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

TEST_F(StoredDevice, IsLoadedAndShownAsItsJson)
{
    const json response = answer({{"cmd", "get"}, {"component", "device"}, {"id", 5}});
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["param"], json::parse(R"({
        "id": 5, "functionality": null, "type": {"type": "light", "subtype": null, "supported": {}},
        "room": null, "thing": null, "client": {}, "lrn": false, "problem": false, "services": {},
        "model": "HL-RETIRED", "supports": [], "param": {}})"));
}

TEST_F(StoredDevice, SetsAreRefusedWithoutADriver)
{
    for (const json& param : {json::parse(R"({"power": "on"})"), json(), json::parse("{}")}) {
        const json response = answer({{"cmd", "set"}, {"component", "device"}, {"id", 5}, {"param", param}});
        EXPECT_EQ(response["success"], false) << param.dump();
        EXPECT_EQ(response["errors"], json::parse(R"([{"code": null, "msg": "Device model not implemented"}])"));
    }
    app.expectSingleResponses();
}

TEST_F(StoredDevice, UnknownDeviceIsNotFound)
{
    const json response = answer({{"cmd", "set"}, {"component", "device"}, {"id", 6}, {"param", json::object()}});
    EXPECT_EQ(response["success"], false);
    EXPECT_EQ(response["errors"][0]["msg"], "device not found");
}

} // namespace
} // namespace e2e
