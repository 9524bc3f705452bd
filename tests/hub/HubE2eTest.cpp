// The app's "hub" component against the real daemon: its members, the adapter-upgrade status
// a test upgrade daemon drives, the SDU transmission number and the site type.
#include "tests/hub/HubFixture.h"

namespace e2e {
namespace {

class HubTest : public HubFixture {};

TEST_F(HubTest, GetAnswersEveryMemberAndEachAlone)
{
    startDaemon();
    // With no upgrade daemon there is no news of it: a client that connects is told nothing
    // until it asks.
    EXPECT_EQ(greetingsOfANewClient(), 0u);

    const json hub = send("get", "hub", nullptr)["param"];
    EXPECT_EQ(hub["mode"], json({{"current", "home"}}));
    EXPECT_EQ(hub["vesk"], json::parse(R"({"running": "vesk", "ready": false, "installing": null, "progress": null,
                                            "brokeDevices": []})"));
    EXPECT_EQ(hub["transNr"], json({{"sdu", nullptr}}));
    EXPECT_EQ(hub["site"], json({{"type", nullptr}}));
    // The time is checked by its parts because the clock moves: 19 characters of date and time,
    // then the Z that marks UTC.
    const json time = hub["time"];
    EXPECT_EQ(time["tz"], "Europe/Oslo");
    EXPECT_EQ(time["auto"], true);
    const std::string utc = time["utc"];
    ASSERT_EQ(utc.size(), 20u);
    EXPECT_EQ(utc.back(), 'Z');
    // The daemon runs in UTC, so both come from the one reading.
    EXPECT_EQ(time["local"], utc.substr(0, 19));
    // The five members are mode, vesk, transNr, site and time, the same as in the answer for the
    // whole hub.
    EXPECT_EQ(send("get", nullptr, nullptr, {{"components", {"hub"}}})["param"]["hub"].size(), 5u);

    // The time is left out of this comparison because a second may pass between the two requests;
    // its zone is compared instead.
    for (const char* member : {"mode", "vesk", "transNr", "site"}) EXPECT_EQ(get(member), hub[member]) << member;
    EXPECT_EQ(get("time")["tz"], "Europe/Oslo");

    // The id is JSON rather than text so that a number, 7, can stand where a name belongs.
    const struct {
        std::string_view cmd;
        json id;
        const char* error;
    } refusals[] = {
        {"get", "adapter", "Getting 'adapter' is not supported"},
        {"get", "app", "Getting 'app' is not supported"},
        {"get", "Mode", "hub object not found"},
        {"get", 7, "hub object not found"},
        {"set", "transNr", "Setting 'transNr' is not allowed. Did you mean 'edit'?"},
        {"set", "site", "Setting 'site' is not allowed. Did you mean 'edit'?"},
        {"set", "vesk", "Setting 'vesk' is not supported"},
        {"set", "mode", "Use 'mode' component to change mode."},
        {"set", "nothing", "hub object not found"},
        {"edit", "time", "Editing 'time' is not implemented"},
        {"edit", "mode", "Use 'mode' component to change mode."},
        {"edit", "nothing", "hub object not found"},
        {"edit", "vesk", "property is read only: 'ready'"},
        {"edit", "transNr", "transNr not found"},
        {"edit", "site", "unexpected property in hub.site"},
    };
    // Every refusal is sent the same param, and each object judges it in its own way: for vesk,
    // ready is a known member that cannot be changed from false to true, while transNr and site
    // have no such member.
    for (const auto& refusal : refusals) {
        const json response = send(refusal.cmd, "hub", refusal.id, {{"ready", true}});
        EXPECT_EQ(response["success"], false) << refusal.cmd << " " << refusal.id;
        EXPECT_EQ(errorOf(response), refusal.error) << refusal.cmd << " " << refusal.id;
    }
    EXPECT_EQ(edit("vesk", {{"ready", false}})["success"], true) << "repeating the status is no change";
}

TEST_F(HubTest, UpgradeDaemonPacketsChangeTheVeskObject)
{
    // The upgrade daemon has to listen before the daemon starts, so that the first attempt to
    // connect finds it; the next attempt would come much later.
    ASSERT_TRUE(upgrade.start());
    startDaemon();
    ASSERT_TRUE(upgrade.waitForClient());
    EXPECT_EQ(get("vesk")["ready"], true);
    // An upgrade daemon that has said nothing yet is no news either.
    EXPECT_EQ(greetingsOfANewClient(), 0u);

    // The frame count is taken before the packet is sent. The search then starts at the first
    // frame the packet can cause, however fast it arrives, and passes over older ones.
    size_t from = app.count();
    // The fields after upgrading are the total percentage, the name of the step and the percentage
    // of that step: 40.5, copy and 75.5 come back as the three members of progress.
    ASSERT_TRUE(upgrade.send("nfy;upgrading;40.5;copy;75.5"));
    std::optional<json> status = hubNotification("vesk", from);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["installing"], "vesk");
    EXPECT_EQ((*status)["progress"], json({{"totalPercentage", 40.5}, {"step", "copy"}, {"stepPercentage", 75.5}}));
    // The same status also goes out on the bus, so a message with the notify event and the step's
    // name must turn up there.
    EXPECT_TRUE(bus.waitFor([](const MqttMessage& m) {
        return m.payload.find("evt.ls7.notify") != std::string::npos && m.payload.find("\"copy\"") != std::string::npos;
    }));
    // Setting installing to null asks for the upgrade to be cancelled, which is refused while it
    // runs.
    EXPECT_EQ(edit("vesk", {{"installing", nullptr}})["errors"][0]["msg"], "can not cancel");
    // Once it has been heard from, each new client is told the status once, as it connects.
    EXPECT_EQ(greetingsOfANewClient(), 1u);

    from = app.count();
    ASSERT_TRUE(upgrade.send("hello")); // only says the daemon is there: no change
    // JSON has no infinity, so the total becomes null. The null also shows that the hello before
    // it gave no notification: that one would have been found first, still with 40.5.
    ASSERT_TRUE(upgrade.send("nfy;upgrading;inf"));
    status = hubNotification("vesk", from);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["progress"]["totalPercentage"], nullptr);

    from = app.count();
    ASSERT_TRUE(upgrade.send("nfy;done"));
    status = hubNotification("vesk", from);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["installing"], nullptr);
    EXPECT_EQ((*status)["progress"], nullptr);
    // The end of the upgrade clears installing and progress together, in one notification rather
    // than one for each.
    EXPECT_EQ(hubNotificationCount("vesk", from), 1u);

    from = app.count();
    upgrade.stop();
    status = hubNotification("vesk", from);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ((*status)["ready"], false);
    EXPECT_EQ(get("vesk")["ready"], false);
    EXPECT_TRUE(daemon.waitForLine("VeskUpgrade: onEvent() client.isConnected()=0"));
    EXPECT_EQ(daemon.stop(), 0);
}

TEST_F(HubTest, TransNrEditsAreStoredAnnouncedAndRefused)
{
    startDaemon();
    size_t from = app.count();
    json response = edit("transNr", {{"sdu", "4711"}});
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(response["param"], nullptr);
    EXPECT_EQ(hubNotification("transNr", from), json({{"sdu", "4711"}}));
    // The site had no type and takes the one an SDU number means.
    EXPECT_EQ(hubNotification("site", from), json({{"type", "sdu"}}));
    EXPECT_EQ(get("transNr"), json({{"sdu", "4711"}}));

    from = app.count();
    EXPECT_EQ(edit("transNr", {{"sdu", "4711"}})["success"], true);
    const std::string longest(128, 'n');
    const struct {
        json param;
        const char* error;
    } refusals[] = {
        {{{"sdu", std::string(129, 'n')}}, "transNr is too long"},
        {{{"sdu", std::string(43, 'n') + "\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6"
                      "\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6"
                      "\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6"}},
         "transNr is too long"},
        {{{"sdu", 5}}, "transNr must be null or a string"},
        {{{"sdu", true}}, "transNr must be null or a string"},
        {{{"a", "1"}, {"sdu", "x"}}, "transNr not found"},
        {json::array(), "param must be an object"},
    };
    // The members of a JSON object are visited in key order. In the param with a and sdu, the
    // unknown a comes first, so the edit is refused before sdu is reached and nothing is stored.
    for (const auto& refusal : refusals) EXPECT_EQ(errorOf(edit("transNr", refusal.param)), refusal.error) << refusal.param;
    EXPECT_EQ(hubNotificationCount("transNr", from), 0u) << "a repeated or refused edit changes nothing";

    from = app.count();
    // Here sdu sorts before zz, so the number is already stored and announced when zz is refused.
    // A refused edit may thus have changed something.
    EXPECT_EQ(errorOf(edit("transNr", {{"sdu", longest}, {"zz", 1}})), "transNr not found");
    EXPECT_EQ(hubNotification("transNr", from), json({{"sdu", longest}})) << "members before the refused one stay";
    // Null clears the number. The empty object after it names no member and so succeeds without
    // changing anything.
    EXPECT_EQ(edit("transNr", {{"sdu", nullptr}})["success"], true);
    EXPECT_EQ(edit("transNr", json::object())["success"], true);
    EXPECT_EQ(get("transNr"), json({{"sdu", nullptr}}));

    // Clearing the number left the site's type as it was, and the type itself cannot be cleared,
    // only changed to the other one. The names are matched with their case, so MDU is refused.
    EXPECT_EQ(errorOf(edit("site", {{"type", nullptr}})), "site type should not be cleared");
    EXPECT_EQ(errorOf(edit("site", {{"type", ""}})), "site type must be sdu or mdu");
    EXPECT_EQ(errorOf(edit("site", {{"type", 1}})), "site type must be sdu or mdu");
    EXPECT_EQ(errorOf(edit("site", {{"type", "MDU"}})), "site type must be sdu or mdu");
    from = app.count();
    EXPECT_EQ(edit("site", {{"type", "mdu"}})["success"], true);
    EXPECT_EQ(hubNotification("site", from), json({{"type", "mdu"}}));
    EXPECT_EQ(daemon.stop(), 0);
    // Both settings are read from the database file after the daemon has stopped: the cleared
    // number has no stored value, while the type last set is there.
    EXPECT_EQ(setting("sduTransNr"), std::nullopt);
    EXPECT_EQ(setting("siteType"), "mdu");
}

TEST_F(HubTest, DerivedSiteTypeFollowsTheAreas)
{
    startDaemon();
    size_t from = app.count();
    json added = send("add", "area", nullptr, {{"name", "Villa"}, {"type", "sdu"}});
    ASSERT_EQ(added["success"], true);
    // The id is kept so that the notification awaited further down is the one for this area.
    const json areaId = added["param"]["id"];
    EXPECT_EQ(hubNotification("site", from), json({{"type", "sdu"}}));

    // The sdu area reports the site's number, and hears of each change of it.
    from = app.count();
    EXPECT_EQ(edit("transNr", {{"sdu", "S-1"}})["success"], true);
    const auto areaEdit = app.waitFor(
        [&](const json& f) {
            return field(f, "/msg/type") == "notify" && field(f, "/msg/data/component") == "area"
                && field(f, "/msg/data/id") == areaId;
        },
        kWait, from);
    ASSERT_TRUE(areaEdit.has_value());
    EXPECT_EQ((*areaEdit)["msg"]["data"]["param"]["props"]["transNr"], "S-1");
    const json areas = send("get", nullptr, nullptr, {{"components", {"area"}}})["param"]["area"];
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_EQ(areas[0]["props"]["transNr"], "S-1");

    // Once known, the type no longer follows new areas.
    from = app.count();
    // A residential area would make an untyped site mdu, as the restart below shows, so an
    // unchanged sdu proves that the known type wins.
    ASSERT_EQ(send("add", "area", nullptr, {{"name", "Flat"}, {"type", "residential"}})["success"], true);
    EXPECT_EQ(get("site"), json({{"type", "sdu"}}));
    EXPECT_EQ(hubNotificationCount("site", from), 0u);
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(setting("siteType"), "sdu");
    EXPECT_EQ(setting("sduTransNr"), "S-1");

    // A database without a stored type is worked out again at start: a residential area makes an mdu site.
    {
        // The block closes this connection before the daemon opens the file again.
        SqliteFile db(daemon.databasePath());
        // Both rows have to go: without the stored type the daemon must work one out, and without
        // the sdu area the residential flat is the one area left to work it out from.
        ASSERT_TRUE(db.exec("DELETE FROM setting WHERE settingName = 'siteType';"
                            "DELETE FROM Area WHERE areaTypeId = (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'sdu');"));
    }
    startDaemon();
    EXPECT_EQ(get("site"), json({{"type", "mdu"}}));
    EXPECT_EQ(daemon.stop(), 0);
    EXPECT_EQ(setting("siteType"), "mdu");
}

TEST_F(HubTest, EditsThatCannotBeStoredChangeNothing)
{
    // The first run is there to create the database and its tables, without which the trigger
    // could not be added.
    startDaemon();
    EXPECT_EQ(daemon.stop(), 0);
    {
        SqliteFile db(daemon.databasePath());
        // The trigger aborts an insert of either of these two settings, and the daemon's other
        // settings can still be written.
        ASSERT_TRUE(db.exec("CREATE TRIGGER refuseHubSettings BEFORE INSERT ON setting "
                            "WHEN NEW.settingName IN ('sduTransNr', 'siteType') "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    startDaemon();
    const size_t from = app.count();
    EXPECT_EQ(errorOf(edit("transNr", {{"sdu", "4711"}})), "failed to store transNr");
    // The old value is still answered, so a failed write must leave the model as it was and not
    // just report an error.
    EXPECT_EQ(get("transNr"), json({{"sdu", nullptr}}));
    EXPECT_EQ(errorOf(edit("site", {{"type", "mdu"}})), "failed to store site type");
    EXPECT_EQ(get("site"), json({{"type", nullptr}}));
    EXPECT_EQ(hubNotificationCount("transNr", from) + hubNotificationCount("site", from), 0u);

    // A type worked out from the areas holds in memory, and the failed write is logged.
    ASSERT_EQ(send("add", "area", nullptr, {{"name", "Flat"}, {"type", "common"}})["success"], true);
    // Unlike an edit, a derived type has no request that could carry the error, as adding the area
    // itself succeeds. The log line is where the failure shows.
    EXPECT_TRUE(daemon.waitForLine("Site: failed to store site type mdu"));
    EXPECT_EQ(get("site"), json({{"type", "mdu"}}));
    EXPECT_EQ(daemon.stop(), 0);
    // The type held in memory did not reach the file, so the next start would have to work it out
    // from the areas again.
    EXPECT_EQ(setting("siteType"), std::nullopt);
}

} // namespace
} // namespace e2e
