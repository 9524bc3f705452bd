// A change whose commit or copy SQLite reports failed while the file then fails its reads for a
// while, at each sync of the change in turn: the request is answered success, failure or "the
// outcome of the change is unknown", and afterwards the app shows the home the file holds, the
// one a restart shows; a success changed it, a failure did not. What runs on the home when the
// outcome becomes unknown (a fire alarm, changes answered success whose writes wait) runs on and
// is kept, and the bus's commands are refused while the outcome is unknown.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "RadioFixture.h"
#include "harness/FullFileSystem.h"
#include "harness/DaemonTime.h"
#include "harness/StorageFault.h"
#include "harness/ZwaveNode.h"
#include "util/Base64.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* unknownOutcome = "the outcome of the change is unknown: the file cannot be read";
constexpr std::uint32_t detector = 0x01A0AA01;
constexpr const char* alarmEventTopic = "pt:j1/mt:evt/rt:app/rn:alarm_service/ad:1";

// Relays 101 and 102, taught in from the offsets 1 and 2, light room 101 of an area, where a
// radio smoke detector (device 5) is.
std::string homeScript()
{
    return "INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
           "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
           "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);"
           "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
           "(5, 'FRW-WS', NULL, 101, NULL, NULL);"
           "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES (5, 'deviceAddr', '01A0AA01');" +
           radioActuatorsScript(2, 0x0199AC00, "FSR61", "'lighting'", "101", 1) +
           "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');";
}

// The home a restore gives: the same with a relay 103 on the offset 3.
const std::string restoredChanges = "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
                                    "(103, 'FSR61', 'lighting', 101, NULL, NULL);"
                                    "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
                                    "(103, 'deviceAddr', '0199AC03'), (103, 'offset', '3');";

enum class Change { roomAdd, unlearn, restore, factoryReset };

struct ChangeCase {
    Change change;
    const char* name;
};

void PrintTo(const ChangeCase& change, std::ostream* out)
{
    *out << change.name;
}

class UnknownOutcomeFixture : public RadioFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(homeScript()));
        std::filesystem::copy_file(daemon.databasePath(), kept("home"));
        std::filesystem::copy_file(daemon.databasePath(), kept("restored"));
        ASSERT_TRUE(SqliteFile(kept("restored")).exec(restoredChanges));
        ASSERT_TRUE(module.plugInto(daemon));
    }

    std::filesystem::path kept(const std::string& name) const { return daemon.root() / (name + ".sqlite"); }

    // The seeded home in place again and the daemon started on it.
    void startOnTheHome()
    {
        std::filesystem::remove(daemon.databasePath().string() + "-journal");
        std::filesystem::copy_file(kept("home"), daemon.databasePath(),
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_NO_FATAL_FAILURE(start());
        // The app is answered only once the start has loaded the home: a fault attached before
        // then would meet the start's own reads and syncs, not the change's.
        ASSERT_FALSE(shownHome().is_null());
    }

    json requestOf(Change change) const
    {
        switch (change) {
        case Change::roomAdd:
            return {{"cmd", "add"}, {"component", "room"}, {"param", json::object()}};
        case Change::unlearn:
            return {{"cmd", "unlrn"}, {"component", "device"}, {"id", 101}, {"param", nullptr}};
        case Change::restore: {
            std::ifstream file(kept("restored"), std::ios::binary);
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file),
                                                  std::istreambuf_iterator<char>()};
            std::string text(HL::base64::encodedSize(bytes.size()), '\0');
            text.resize(HL::base64::encode(bytes.data(), bytes.size(), text.data()));
            return {{"cmd", "edit"},
                    {"component", "config"},
                    {"param", {{"tessarin", {{"compression", nullptr}, {"db", text}}}}}};
        }
        case Change::factoryReset:
            return {{"cmd", "delete"}, {"component", "config"}, {"id", nullptr}};
        }
        return {};
    }

    // What the app shows of the home: its rooms and its devices with their paired state; null
    // while the app is refused.
    json shownHome()
    {
        const json answered = answer(
            {{"cmd", "get"}, {"component", nullptr}, {"id", nullptr}, {"param", {{"components", {"room", "device"}}}}});
        if (answered["success"] != true) return nullptr;
        json home = {{"rooms", json::array()}, {"devices", json::array()}};
        for (const json& room : answered["param"]["room"]) home["rooms"].push_back(room["id"]);
        for (const json& device : answered["param"]["device"]) home["devices"].push_back({device["id"], device["lrn"]});
        return home;
    }

    // The home once the app is no longer refused: the file is asked again within seconds.
    json shownHomeOnceReadable()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        for (json home = shownHome();; home = shownHome()) {
            if (!home.is_null() || std::chrono::steady_clock::now() > deadline) return home;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    // The bus's messages since the first `from` that say `text` anywhere.
    std::size_t busSays(const char* text, std::size_t from) const
    {
        const std::vector<MqttMessage> messages = bus.messages();
        return std::size_t(
            std::count_if(messages.begin() + std::ptrdiff_t(std::min(from, messages.size())), messages.end(),
                          [&](const MqttMessage& m) { return m.payload.find(text) != std::string::npos; }));
    }

    // A fire alarm running, escalated at once, and two changes answered success whose writes wait:
    // room 101's heating desired 23.0 -> 23.5, relay 102's type light -> appliance.
    void startWork()
    {
        ASSERT_NO_FATAL_FAILURE(startFireAlarm(detector));
        const json heating = {
            {"cmd", "set"}, {"component", "room"}, {"id", 101}, {"param", {{"heating", {{"desired", 23.5}}}}}};
        ASSERT_EQ(answer(heating)["success"], true);
        const json type = {
            {"cmd", "edit"}, {"component", "device"}, {"id", 102}, {"param", {{"type", {{"type", "appliance"}}}}}};
        ASSERT_EQ(answer(type)["success"], true);
    }

    // The changes answered success are shown.
    void expectWorkKept()
    {
        const json room = answer({{"cmd", "get"}, {"component", "room"}, {"id", 101}, {"param", nullptr}});
        EXPECT_EQ(field(room, "/param/param/heating/desired"), 23.5) << room.dump();
        EXPECT_EQ(field(device(102), "/type/type"), "appliance") << device(102).dump();
    }

    // The outcome of a room add made unknown, and kept so while the returned fault lasts (its end
    // lets the file read again): `prepare` starts the daemon on the home and sets up what the spell
    // is to meet, and the add's n-th sync fails with the file's reads failing from then on, for n
    // from the first sync on, or from the last back, until the answer says the outcome is unknown.
    // The last such sync is the add's commit point: the file holds the add. Null, failing the test,
    // when no sync made it so.
    enum class Syncs { fromFirst, fromLast };
    std::unique_ptr<StorageFault> holdOutcomeUnknown(const std::function<void()>& prepare,
                                                     Syncs order = Syncs::fromFirst)
    {
        prepare();
        if (HasFatalFailure()) return nullptr;
        const std::vector<int> readsBefore = readsBeforeEachSync(Change::roomAdd);
        const int syncs = int(readsBefore.size());
        for (int k = 1; k <= syncs; ++k) {
            const int n = order == Syncs::fromFirst ? k : syncs + 1 - k;
            EXPECT_EQ(daemon.stop(), 0);
            prepare();
            if (HasFatalFailure()) return nullptr;
            auto unreadable = std::make_unique<StorageFault>(daemon, StorageFaultMode::syncFailsUnreadable, n,
                                                             readsBefore[n - 1] + 1);
            EXPECT_TRUE(unreadable->attached());
            if (answer(requestOf(Change::roomAdd))["errors"].dump().find(unknownOutcome) != std::string::npos)
                return unreadable;
        }
        ADD_FAILURE() << "no sync of the room add made its outcome unknown";
        return nullptr;
    }

    // Returns once the daemon has taken everything published on the bus before, while the outcome
    // is unknown: it refuses the question of its log level then.
    void settleBusWhileUnknown()
    {
        const std::size_t line0 = daemon.lineCount();
        const json question = {{"type", "cmd.log.get_level"},
                               {"serv", "tessarin"},
                               {"val_t", "null"},
                               {"val", nullptr},
                               {"src", "e2e"},
                               {"ver", "1"}};
        ASSERT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", question.dump()));
        ASSERT_TRUE(daemon.waitForLine("command cmd.log.get_level refused", kWait, line0));
    }

    // For each sync of the database and its journal that the change makes, answer and load
    // included, the reads of them before it: the reads fail from the next one on, so that the
    // file is unreadable from the failed sync on, and a run from the same start makes the same.
    std::vector<int> readsBeforeEachSync(Change change)
    {
        StorageFault watch(daemon, StorageFaultMode::watch);
        EXPECT_TRUE(watch.attached());
        EXPECT_EQ(answer(requestOf(change))["success"], true);
        watch.lift();
        std::vector<int> reads;
        for (int n = 1; n <= watch.count(StorageFault::Calls::syncs); ++n) reads.push_back(watch.readsBeforeSync(n));
        return reads;
    }
};

class UnknownOutcome : public UnknownOutcomeFixture, public testing::WithParamInterface<ChangeCase> {};

TEST_P(UnknownOutcome, TheAppShowsTheHomeTheFileHoldsWhicheverSyncFails)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(startOnTheHome());
    const json before = shownHome();
    const std::vector<int> readsBefore = readsBeforeEachSync(GetParam().change);
    ASSERT_FALSE(readsBefore.empty());
    int unknown = 0;
    for (int n = 1; n <= int(readsBefore.size()); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(startOnTheHome());
        json answered;
        {
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable, n, readsBefore[n - 1] + 1);
            ASSERT_TRUE(unreadable.attached());
            answered = answer(requestOf(GetParam().change));
        }
        const bool succeeded = answered["success"] == true;
        const bool unknownAnswer = !succeeded && answered["errors"].dump().find(unknownOutcome) != std::string::npos;
        unknown += unknownAnswer;
        const json shown = shownHomeOnceReadable();
        ASSERT_FALSE(shown.is_null()) << "the app is still refused";
        if (!unknownAnswer) {
            EXPECT_EQ(shown != before, succeeded) << answered.dump();
        }
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_EQ(shownHome(), shown) << answered.dump();
    }
    EXPECT_GT(unknown, 0);
}

// A reset whose outcome turns out stored is announced on the bus as a reset.
TEST_F(UnknownOutcomeFixture, AResetTheFileHoldsIsAnnouncedAsOne)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    ASSERT_NO_FATAL_FAILURE(startOnTheHome());
    const json before = shownHome();
    const std::vector<int> readsBefore = readsBeforeEachSync(Change::factoryReset);
    int storedUnknown = 0;
    for (int n = 1; n <= int(readsBefore.size()); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(startOnTheHome());
        const std::size_t bus0 = bus.count();
        json answered;
        {
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable, n, readsBefore[n - 1] + 1);
            ASSERT_TRUE(unreadable.attached());
            answered = answer(requestOf(Change::factoryReset));
        }
        const bool unknownAnswer = answered["errors"].dump().find(unknownOutcome) != std::string::npos;
        const json shown = shownHomeOnceReadable();
        if (!unknownAnswer || shown == before) continue;
        ++storedUnknown;
        EXPECT_TRUE(bus.waitFor(
                           [](const MqttMessage& m) {
                               return m.payload.find("evt.gateway.factory_reset") != std::string::npos;
                           },
                           kWait, bus0)
                        .has_value());
    }
    EXPECT_GT(storedUnknown, 0);
}

// A fire alarm runs, two changes answered success wait in the kept writes and a radio command is
// held for a hung module when a room add meets the unknown outcome, at each sync in turn. While it
// is unknown, the bus's setpoint command is refused. Once the file reads again, the alarm runs on
// and nothing reports an end that nobody caused; the changes answered success are kept, and the
// held command is still held, its row in the file: a restart holds it again and shows what the
// app showed.
TEST_F(UnknownOutcomeFixture, AFireAlarmTheKeptWritesAndAHeldCommandRunOnThroughTheRecovery)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    const std::string relay101Topic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:" + hex(0x0199AC01);
    // The work, then the module hangs and relay 101's command is held.
    const auto startAll = [&] {
        ASSERT_NO_FATAL_FAILURE(startOnTheHome());
        ASSERT_NO_FATAL_FAILURE(startWork());
        module.hang();
        const std::size_t hung = daemon.lineCount();
        for (const bool on : {true, false, true})
            ASSERT_TRUE(bus.publish(relay101Topic, busCommand("out_bin_switch", "cmd.binary.set", "bool", on)));
        ASSERT_TRUE(
            daemon.waitForLine("RetryService: holding switching of device 101 until its link is back", kWait, hung));
    };
    ASSERT_NO_FATAL_FAILURE(startAll());
    const std::vector<int> readsBefore = readsBeforeEachSync(Change::roomAdd);
    int unknown = 0;
    for (int n = 1; n <= int(readsBefore.size()); ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(daemon.stop(), 0);
        module.recover();
        ASSERT_NO_FATAL_FAILURE(startAll());
        const std::size_t bus0 = bus.count();
        const std::size_t line0 = daemon.lineCount();
        bool unknownAnswer = false;
        {
            StorageFault unreadable(daemon, StorageFaultMode::syncFailsUnreadable, n, readsBefore[n - 1] + 1);
            ASSERT_TRUE(unreadable.attached());
            const json answered = answer(requestOf(Change::roomAdd));
            unknownAnswer = answered["errors"].dump().find(unknownOutcome) != std::string::npos;
            if (unknownAnswer) {
                const json setpoint = {{"type", "cmd.setpoint.set"},
                                       {"serv", "thermostat"},
                                       {"val_t", "str_map"},
                                       {"val", {{"type", "heat"}, {"temp", "25.0"}, {"unit", "C"}}},
                                       {"src", "e2e"},
                                       {"ver", "1"}};
                EXPECT_TRUE(bus.publish("pt:j1/mt:cmd/rt:loc/rn:room/ad:101/sv:thermostat/ad:1", setpoint.dump()));
                EXPECT_TRUE(daemon.waitForLine("command cmd.setpoint.set refused", kWait, line0));
            }
        }
        unknown += unknownAnswer;
        const json shown = shownHomeOnceReadable();
        ASSERT_FALSE(shown.is_null()) << "the app is still refused";
        EXPECT_NE(fireAlarm()["_dbg"]["alrm_state"], "ready");
        EXPECT_FALSE(daemon.waitForLine("the alarm ends", std::chrono::milliseconds(0), line0));
        EXPECT_FALSE(daemon.waitForLine("removing all scheduled retries", std::chrono::milliseconds(0), line0));
        for (const char* report : {"\"deactiv\"", "canceled_by_user", "cmd.alarm.mark_cleared"})
            EXPECT_EQ(busSays(report, bus0), 0u) << report;
        ASSERT_NO_FATAL_FAILURE(expectWorkKept());
        ASSERT_EQ(daemon.stop(), 0);
        EXPECT_NE(SqliteFile(daemon.databasePath())
                      .scalar("SELECT propertyValue FROM deviceproperty WHERE deviceId = 101 AND "
                              "propertyName = 'heldCommand';")
                      .value_or(""),
                  "");
        const std::size_t restarted = daemon.lineCount();
        module.recover();
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(daemon.waitForLine("restoring held switching of device 101", kWait, restarted));
        EXPECT_EQ(shownHome(), shown);
        ASSERT_NO_FATAL_FAILURE(expectWorkKept());
    }
    EXPECT_GT(unknown, 0);
}

// A one-shot timer due while the outcome is unknown runs once the file reads again, late, and
// ends as usual: the house mode it sets and its end show, and a restart shows them too.
TEST_F(UnknownOutcomeFixture, AOneShotTimerDueDuringTheSpellRunsOnceAfterIt)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    std::time_t due = 0;
    std::size_t added = 0;
    json timer;
    const auto modeSwitches = [&] {
        std::size_t count = 0;
        for (const std::string& text : app.frames()) {
            const json frame = json::parse(text, nullptr, false);
            count += isNotify(frame, "set", "hub") && field(frame, "/msg/data/id") == "mode";
        }
        return count;
    };
    // The timer falls due a lead after it is added, in the spell that begins at once; one that a
    // loaded machine ran before the spell began is added again with a longer lead.
    std::unique_ptr<StorageFault> unreadable;
    for (std::time_t lead = 5; !unreadable || modeSwitches() > 0; lead *= 4) {
        ASSERT_LT(lead, 400) << "the timer ran before the spell began";
        if (unreadable) {
            unreadable.reset();
            ASSERT_EQ(daemon.stop(), 0);
        }
        unreadable = holdOutcomeUnknown([&] {
            ASSERT_NO_FATAL_FAILURE(startOnTheHome());
            added = app.count();
            due = std::time(nullptr) + lead;
            const json answered = answer(
                {{"cmd", "add"}, {"component", "timer"}, {"param", {{"time", daemonLocalText(due)}, {"action", "away"}}}});
            ASSERT_EQ(answered["success"], true) << answered.dump();
            timer = answered["param"]["id"];
        });
        ASSERT_TRUE(unreadable);
    }
    while (std::time(nullptr) <= due + 1) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    unreadable.reset();
    ASSERT_FALSE(shownHomeOnceReadable().is_null()) << "the app is still refused";
    EXPECT_TRUE(
        app.waitFor([&](const json& f) { return isNotify(f, "delete", "timer") && field(f, "/msg/data/id") == timer; },
                    kWait, added));
    const auto houseMode = [&] {
        return answer({{"cmd", "get"}, {"component", "house"}, {"id", nullptr}})["param"]["mode"];
    };
    EXPECT_EQ(houseMode(), "away");
    EXPECT_EQ(modeSwitches(), 1u);
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(houseMode(), "away");
    EXPECT_EQ(answer({{"cmd", "get"}, {"component", "timer"}, {"id", timer}})["success"], false);
}

// What the Z-Wave adapter reports while the outcome is unknown (a newer report of a known node,
// a node excluded, nodes included, one of them excluded again) is taken once the file reads
// again, in the order it came: the home shows it then, and a restart shows it too.
TEST_F(UnknownOutcomeFixture, AnAdaptersReportsDuringTheSpellAreTakenInOrderAfterIt)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    const std::string adapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
    const auto inclusion = [](const std::string& node, const std::string& name) {
        return zwaveNodeInclusionReport(node, {{"product_hash", "zw_9_9_" + node},
                                               {"product_name", name},
                                               {"manufacturer_id", "9"},
                                               {"services", {zwaveNodeService("out_bin_switch", node, 0)}}})
            .dump();
    };
    const auto exclusion = [](const std::string& node) {
        return json{{"serv", "zwave-ad"},
                    {"type", "evt.thing.exclusion_report"},
                    {"val_t", "object"},
                    {"val", {{"address", node}}}}
            .dump();
    };
    // The Z-Wave things of the home: the node's address and its name.
    const auto shownThings = [&] {
        json things = json::object();
        const json answered = answer({{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"thing"}}}}});
        for (const json& thing : answered["param"]["thing"])
            if (thing["addr"].get<std::string>().starts_with("/rn:zw/"))
                things[field(thing, "/vesk/address")] = thing["name"];
        return things;
    };
    const std::unique_ptr<StorageFault> unreadable = holdOutcomeUnknown([&] {
        ASSERT_NO_FATAL_FAILURE(startOnTheHome());
        for (const char* node : {"61", "64"}) {
            const std::size_t from = app.count();
            ASSERT_TRUE(bus.publish(adapterEvents, inclusion(node, std::string("Relay ") + node)));
            ASSERT_TRUE(app.waitFor([](const json& f) { return isNotify(f, "add", "thing"); }, kWait, from));
        }
    });
    ASSERT_TRUE(unreadable);
    for (const std::string& report : {inclusion("64", "Relay 64 v2"), exclusion("61"), inclusion("62", "Relay 62"),
                                      inclusion("63", "Relay 63"), exclusion("63")})
        ASSERT_TRUE(bus.publish(adapterEvents, report));
    ASSERT_NO_FATAL_FAILURE(settleBusWhileUnknown());
    unreadable->lift();
    ASSERT_FALSE(shownHomeOnceReadable().is_null()) << "the app is still refused";
    const json expected = {{"62", "Relay 62"}, {"64", "Relay 64 v2"}};
    EXPECT_EQ(shownThings(), expected);
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(shownThings(), expected);
}

enum class Channel { webSocket, bus };
enum class WriteFault { unknownOutcome, fullDisk };

struct AlarmEndCase {
    Channel channel;
    WriteFault fault;
    const char* name;
};

void PrintTo(const AlarmEndCase& end, std::ostream* out)
{
    *out << end.name;
}

class AlarmEnd : public UnknownOutcomeFixture, public testing::WithParamInterface<AlarmEndCase> {
protected:
    // The data of the answer to the app's request, sent on the case's channel.
    json answerOnChannel(const json& data)
    {
        if (GetParam().channel == Channel::webSocket) return answer(data);
        const std::string replyTopic = "pt:j1/mt:rsp/rt:app/rn:e2e/ad:1";
        const std::string uid = "e2e-" + std::to_string(bus.count());
        const json request = {{"ver", "1"}, {"type", "cmd.ls7.request"}, {"val_t", "object"},
                              {"uid", uid}, {"resp_to", replyTopic},     {"src", "e2e"},
                              {"val", data}};
        const std::size_t from = bus.count();
        EXPECT_TRUE(bus.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", request.dump()));
        const std::optional<MqttMessage> reply = bus.waitFor(
            [&](const MqttMessage& m) { return m.topic == replyTopic && json::parse(m.payload)["corid"] == uid; },
            kWait, from);
        EXPECT_TRUE(reply) << data.dump();
        return reply ? json::parse(reply->payload)["val"] : json();
    }
};

// The app ends a running fire alarm, over the WebSocket or the bus, while the file takes no write
// from memory: the outcome of a change is unknown, or the file holds that change but its disk is
// full. The end is answered success and takes effect as always (the alarm service hears it end
// and the detector canceled by the user); the alarm stays ended once the file reads again, with
// the changes answered success before, and after a restart.
TEST_P(AlarmEnd, TheAppsEndOfARunningFireAlarmIsTaken)
{
    if (!StorageFault::available()) GTEST_SKIP() << "no strace";
    const bool fullDisk = GetParam().fault == WriteFault::fullDisk;
    if (fullDisk && !FullFileSystem::available()) GTEST_SKIP() << "no mount namespace of the test's own";
    std::unique_ptr<FullFileSystem> disk;
    if (fullDisk) {
        disk = std::make_unique<FullFileSystem>(daemon);
        ASSERT_TRUE(disk->mounted());
    }
    const std::unique_ptr<StorageFault> unreadable = holdOutcomeUnknown(
        [&] {
            ASSERT_NO_FATAL_FAILURE(startOnTheHome());
            ASSERT_NO_FATAL_FAILURE(startWork());
        },
        fullDisk ? Syncs::fromLast : Syncs::fromFirst);
    ASSERT_TRUE(unreadable);
    if (fullDisk) {
        ASSERT_TRUE(disk->fill());
        const std::size_t line = daemon.lineCount();
        unreadable->lift();
        ASSERT_TRUE(daemon.waitForLine("deferred writes could not be stored", kWait, line));
    }
    const std::size_t line0 = daemon.lineCount();
    const std::size_t bus0 = bus.count();
    const json ended = answerOnChannel(
        {{"cmd", "set"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"alarmState", "ready"}}}});
    EXPECT_EQ(ended["success"], true) << ended.dump();
    EXPECT_TRUE(daemon.waitForLine("' --> 'ready'", kWait, line0));
    EXPECT_FALSE(daemon.waitForLine("refused", std::chrono::milliseconds(0), line0));
    for (const char* report : {"\"deactiv\"", "canceled_by_user"}) {
        EXPECT_TRUE(bus.waitFor(
            [&](const MqttMessage& m) {
                return m.topic == alarmEventTopic && m.payload.find(report) != std::string::npos;
            },
            kWait, bus0))
            << report;
    }
    if (fullDisk) {
        // The file takes the writes kept meanwhile at their own pace once there is space again.
        disk->free();
    } else {
        unreadable->lift();
        ASSERT_FALSE(shownHomeOnceReadable().is_null()) << "the app is still refused";
        EXPECT_EQ(fireAlarm()["alarmState"], "ready");
        ASSERT_NO_FATAL_FAILURE(expectWorkKept());
    }
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(fireAlarm()["alarmState"], "ready");
    ASSERT_EQ(daemon.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ends, AlarmEnd,
                         testing::Values(AlarmEndCase{Channel::webSocket, WriteFault::unknownOutcome,
                                                      "AppUnknownOutcome"},
                                         AlarmEndCase{Channel::bus, WriteFault::unknownOutcome, "BusUnknownOutcome"},
                                         AlarmEndCase{Channel::webSocket, WriteFault::fullDisk, "AppFullDisk"},
                                         AlarmEndCase{Channel::bus, WriteFault::fullDisk, "BusFullDisk"}),
                         [](const testing::TestParamInfo<AlarmEndCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Changes, UnknownOutcome,
                         testing::Values(ChangeCase{Change::roomAdd, "RoomAdd"}, ChangeCase{Change::unlearn, "Unlearn"},
                                         ChangeCase{Change::restore, "Restore"},
                                         ChangeCase{Change::factoryReset, "FactoryReset"}),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
