// The hub's sender offsets under kills and full disks: the daemon is killed at each disk sync of
// a relay's delete, of a teach-in, and of each of the two restores that take the module away from
// its base ID and back; a relay's delete, teach-in, unpairing and cancelled add meet a full disk.
// An actuator taught in to an offset obeys it as long as it is in the wall, whatever became of
// its device, so after the restart the next teach-in must not come from an offset an actuator
// obeys while one never used is left.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "RadioFixture.h"
#include "harness/StorageFault.h"
#include "util/Base64.h"
#include "util/Paths.h"

namespace e2e {
namespace {

using nlohmann::json;

constexpr std::uint32_t baseA = 0xFF800000, baseB = 0xFF900000;
constexpr std::uint32_t blind = 0x01B0F041;
// More syncs than any of the operations makes: a table that never ends fails.
constexpr int syncLimit = 60;

// Two relays of home A on the offsets 1 and 2 of FF800000, devices 1 and 2.
const std::string homeOfTwoRelays =
    "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES "
    "(1, 'FSR61', NULL, NULL, NULL, NULL), (2, 'FSR61', NULL, NULL, NULL, NULL);"
    "INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES "
    "(1, 'deviceAddr', '0199AC01'), (1, 'offset', '1'), (2, 'deviceAddr', '0199AC02'), (2, 'offset', '2');"
    "INSERT INTO setting VALUES ('eoBaseAddr', 'FF800000');";

std::string baseIdLine(std::uint32_t baseId)
{
    return "EnOcean: Base address = 0x" + hex(baseId) + ".";
}

class SenderOffsetKills : public RadioFixture {
protected:
    void SetUp() override
    {
        if (!StorageFault::available()) GTEST_SKIP() << "no strace";
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(homeOfTwoRelays));
        keep("homeA");
        ASSERT_TRUE(module.plugInto(daemon));
    }

    // A copy of the database file as it is now, to start rounds from.
    std::filesystem::path keep(const std::string& name)
    {
        const std::filesystem::path copy = daemon.root() / (name + ".sqlite");
        std::filesystem::copy_file(daemon.databasePath(), copy, std::filesystem::copy_options::overwrite_existing);
        return copy;
    }

    // The home of a kept file back in place, without the journal a killed run left.
    void putBack(const std::string& name)
    {
        std::filesystem::remove(daemon.databasePath().string() + "-journal");
        std::filesystem::copy_file(daemon.root() / (name + ".sqlite"), daemon.databasePath(),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    // Starts the daemon on a module that answers at the base ID, and waits until it is read.
    void startOn(std::uint32_t baseId, int writesLeft)
    {
        module.setBaseId(baseId, writesLeft);
        module.setAnswer(EnOceanModule::Answer::Normal);
        const std::size_t lines = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine(baseIdLine(baseId), kWait, lines));
    }

    // Starts the operation with the daemon killed at its n-th disk sync from then on, and waits
    // until `done` tells it went through or the kill ended the daemon. True when it went through
    // and the daemon stopped in order.
    bool wentThrough(int n, const std::function<void()>& start, const std::function<bool()>& done)
    {
        bool completed = false;
        bool ended = false;
        {
            StorageFault killer(daemon, StorageFaultMode::killAtSync, n);
            EXPECT_TRUE(killer.attached());
            start();
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (!completed && !ended && std::chrono::steady_clock::now() < deadline) {
                ended = daemon.waitForExit(std::chrono::milliseconds(20)).has_value();
                completed = !ended && done();
            }
            EXPECT_TRUE(completed || ended) << "neither went through nor ended by the kill";
        }
        // A kill at a sync after the operation (a deferred write) ends it too.
        if (!daemon.running()) return false;
        EXPECT_EQ(daemon.stop(), 0);
        return completed;
    }

    // The devices, or the things, the app is shown.
    json shown(const char* component)
    {
        return answer({{"cmd", "get"},
                       {"component", nullptr},
                       {"id", nullptr},
                       {"param", {{"components", {component}}}}})["param"][component];
    }
    json appDevices() { return shown("device"); }

    std::optional<std::string> setting(const char* name)
    {
        return SqliteFile(daemon.databasePath())
            .scalar(std::string("SELECT settingValue FROM setting WHERE settingName = '") + name + "';");
    }

    // Every sender of a radio telegram the hub wrote after the first `from` frames.
    std::set<std::uint32_t> sendersSince(std::size_t from) const
    {
        std::set<std::uint32_t> senders;
        const std::vector<Bytes> frames = module.frames();
        for (std::size_t i = from; i < frames.size(); ++i)
            if (const std::uint32_t sender = senderOf(frames[i])) senders.insert(sender);
        return senders;
    }

    // The blind answers its teach-in telegram once, as it learns the sender: when the hub has
    // written a telegram after the first `from` frames and `answered` is still false.
    void blindAnswersItsTeachIn(std::size_t from, bool& answered)
    {
        if (answered || sendersSince(from).empty()) return;
        module.injectTelegram(rps, {0x02}, blind);
        answered = true;
    }

    // The sender of the first telegram of a new dimmer's teach-in, on the running daemon, which
    // it stops. Offsets 3 to 127 of any base ID are never used by more than one teach-in here.
    // Every model takes its offset alike; a dimmer's first telegram leaves after 1.5 s, a
    // relay's or a blind's after 3 s, and the kill loops ask this once a round.
    std::uint32_t nextTeachInSender()
    {
        const std::size_t from = module.frameCount();
        json requestId;
        startAdd("FUD61", requestId);
        const int sent = module.waitForFrame([](const Bytes& frame) { return senderOf(frame) != 0; }, from);
        EXPECT_GE(sent, 0) << "no teach-in telegram";
        const std::uint32_t sender = sent < 0 ? 0 : senderOf(module.frames()[std::size_t(sent)]);
        EXPECT_EQ(daemon.stop(), 0);
        return sender;
    }

    // The restore request of a kept home.
    json restoreOf(const std::string& name)
    {
        std::ifstream file(daemon.root() / (name + ".sqlite"), std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::string text(HL::base64::encodedSize(bytes.size()), '\0');
        text.resize(HL::base64::encode(bytes.data(), bytes.size(), text.data()));
        return {{"cmd", "edit"},
                {"component", "config"},
                {"param", {{"tessarin", {{"compression", nullptr}, {"db", text}}}}}};
    }

    // A kept home made from home A: without devices and freed offsets, on the base ID.
    void keepHomeWithoutRelays(const std::string& name, std::uint32_t baseId)
    {
        const std::filesystem::path copy = daemon.root() / (name + ".sqlite");
        std::filesystem::copy_file(daemon.root() / "homeA.sqlite", copy,
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(SqliteFile(copy).exec("DELETE FROM deviceproperty; DELETE FROM device;"
                                          "DELETE FROM setting WHERE settingName = 'eoFreedOffsets';"
                                          "UPDATE setting SET settingValue = '" +
                                          hex(baseId) + "' WHERE settingName = 'eoBaseAddr';"));
    }

    // Sends the request and, when it is answered, tells whether it succeeded.
    std::function<bool()> answeredWithSuccess(json& request)
    {
        return [this, &request] {
            const std::optional<json> response =
                app.waitForResponse(request["requestId"], std::chrono::milliseconds(20));
            if (response) {
                EXPECT_EQ(field(*response, "/msg/data/success"), true) << response->dump();
            }
            return response.has_value();
        };
    }

    // Relays 1 and 2 of home A, in the wall whatever the model says.
    const std::set<std::uint32_t> relaysOfHomeA{baseA + 1, baseA + 2};
};

// The relay's device goes with its offset in the freed order, or stays with it; never gone
// with its offset recorded nowhere, which the next teach-in would take as never used.
TEST_F(SenderOffsetKills, ADeleteLeavesTheRelayOrItsOffsetFreed)
{
    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        json remove = {{"cmd", "delete"}, {"component", "device"}, {"id", 2}, {"param", nullptr}};
        completed = wentThrough(
            n, [&] { ASSERT_TRUE(app.submit(remove)); }, answeredWithSuccess(remove));
        const std::string devices =
            SqliteFile(daemon.databasePath()).scalar("SELECT count(*) FROM device WHERE deviceId = 2;").value_or("?");
        const std::string freed = setting("eoFreedOffsets").value_or("");
        EXPECT_TRUE((devices == "1" && freed.empty()) || (devices == "0" && freed == "2")) << devices << " " << freed;

        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        EXPECT_FALSE(relaysOfHomeA.contains(nextTeachInSender())) << devices << " " << freed;
    }
    EXPECT_TRUE(completed) << "the delete never went through";
}

// A blind's teach-in: an offset a telegram went out from is recorded for the new device before
// that telegram leaves, so the teach-in after the restart takes another.
TEST_F(SenderOffsetKills, ATeachInLeavesNoOffsetItSentFromUnrecorded)
{
    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        const std::size_t from = module.frameCount();
        json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSB61"}}}};
        bool answered = false;
        completed = wentThrough(
            n, [&] { ASSERT_TRUE(app.submit(add)); },
            [&] {
                blindAnswersItsTeachIn(from, answered);
                return answeredWithSuccess(add)();
            });
        std::set<std::uint32_t> obeyed = relaysOfHomeA;
        obeyed.merge(sendersSince(from));

        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        const std::uint32_t next = nextTeachInSender();
        EXPECT_FALSE(obeyed.contains(next)) << hex(next);
    }
    EXPECT_TRUE(completed) << "the teach-in never went through";
}

// A relay's delete on a disk that fills at each of its syncs in turn, retried with space back
// when refused: the device goes with its offset in the freed order, and the next teach-in after
// a restart comes from an offset never used.
TEST_F(SenderOffsetKills, ADeleteRefusedOnAFullDiskFreesTheOffsetAtItsRetry)
{
    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        json remove = {{"cmd", "delete"}, {"component", "device"}, {"id", 1}, {"param", nullptr}};
        {
            StorageFault diskFull(daemon, StorageFaultMode::syncsNoSpace, n);
            ASSERT_TRUE(diskFull.attached());
            const std::optional<json> response = app.request(remove);
            ASSERT_TRUE(response.has_value());
            completed = field(*response, "/msg/data/success") == true;
        }
        if (!completed) {
            // Refused, the relay stays whole: with the thing the app shows it under.
            const json things = shown("thing");
            EXPECT_TRUE(std::ranges::any_of(things, [](const json& thing) { return thing.value("id", 0) == -1; }))
                << things.dump();
            remove.erase("requestId");
            const std::optional<json> retried = app.request(remove);
            ASSERT_TRUE(retried.has_value());
            EXPECT_EQ(field(*retried, "/msg/data/success"), true) << retried->dump();
        }
        EXPECT_EQ(daemon.stop(), 0);
        EXPECT_EQ(SqliteFile(daemon.databasePath()).scalar("SELECT count(*) FROM device WHERE deviceId = 1;"), "0");
        EXPECT_EQ(setting("eoFreedOffsets"), "1");

        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        EXPECT_FALSE(relaysOfHomeA.contains(nextTeachInSender()));
    }
    EXPECT_TRUE(completed) << "the delete never went through";
}

// A blind's teach-in on a disk that fills at each of its syncs in turn: a success answer means
// the blind's address is in the file, and a failure is never blamed on a lack of offsets. A
// failed add leaves the app without the device at once, and the file once space is back.
TEST_F(SenderOffsetKills, ATeachInOnAFullDiskIsAnsweredAsItIsStored)
{
    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        const std::size_t from = module.frameCount();
        json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSB61"}}}};
        std::optional<json> response;
        {
            StorageFault diskFull(daemon, StorageFaultMode::syncsNoSpace, n);
            ASSERT_TRUE(diskFull.attached());
            ASSERT_TRUE(app.submit(add));
            bool answered = false;
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (!response && std::chrono::steady_clock::now() < deadline) {
                blindAnswersItsTeachIn(from, answered);
                response = app.waitForResponse(add["requestId"], std::chrono::milliseconds(20));
            }
        }
        ASSERT_TRUE(response.has_value());
        completed = field(*response, "/msg/data/success") == true;
        EXPECT_NE(field(*response, "/msg/data/errors/0/msg"), "No more base addresses for legacy devices.");
        EXPECT_EQ(appDevices().size(), completed ? 3u : 2u) << response->dump();
        EXPECT_EQ(daemon.stop(), 0);
        SqliteFile file(daemon.databasePath());
        EXPECT_EQ(file.scalar("SELECT count(*) FROM device;"), completed ? "3" : "2") << response->dump();
        const std::optional<std::string> address =
            file.scalar("SELECT propertyValue FROM deviceproperty WHERE propertyName = 'deviceAddr' AND deviceId > 2;");
        if (completed) {
            EXPECT_EQ(address, hex(blind)) << response->dump();
        }
    }
    EXPECT_TRUE(completed) << "the teach-in never went through";
}

// A blind's teach-in whose writes to the database and its journal fail from the n-th on, counted
// from its first telegram: answered success, the blind is in the file taught in, and so the app
// shows it after a restart; answered failure, the app holds nothing of it at once, nor the file
// once space is back, and the next teach-in comes from another sender.
TEST_F(SenderOffsetKills, ATeachInWhoseWritesFailIsStoredWholeOrNotAtAll)
{
    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        const std::size_t from = module.frameCount();
        json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSB61"}}}};
        ASSERT_TRUE(app.submit(add));
        const int sent = module.waitForFrame([](const Bytes& frame) { return senderOf(frame) != 0; }, from);
        ASSERT_GE(sent, 0) << "no teach-in telegram";
        const std::uint32_t sender = senderOf(module.frames()[std::size_t(sent)]);
        std::optional<json> response;
        json shown;
        {
            StorageFault diskFull(daemon, StorageFaultMode::writesNoSpace, n);
            ASSERT_TRUE(diskFull.attached());
            // Again until answered: a telegram that meets the hub's wait for the module's answer
            // to its own may be lost.
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (!response && std::chrono::steady_clock::now() < deadline) {
                module.injectTelegram(rps, {0x02}, blind);
                response = app.waitForResponse(add["requestId"], std::chrono::milliseconds(200));
            }
            shown = appDevices();
        }
        ASSERT_TRUE(response.has_value());
        completed = field(*response, "/msg/data/success") == true;
        EXPECT_EQ(shown.size(), completed ? 3u : 2u) << response->dump() << shown.dump();
        if (completed) {
            EXPECT_EQ(daemon.stop(), 0);
        } else {
            EXPECT_NE(nextTeachInSender(), sender);
        }
        SqliteFile file(daemon.databasePath());
        EXPECT_EQ(file.scalar("SELECT count(*) FROM device;"), completed ? "3" : "2") << response->dump();
        if (!completed) continue;
        EXPECT_EQ(file.scalar("SELECT propertyValue FROM deviceproperty WHERE propertyName = 'deviceAddr' AND "
                              "deviceId > 2;"),
                  hex(blind));
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        EXPECT_EQ(device(field(*response, "/msg/data/param/id").get<std::int64_t>())["lrn"], true);
        EXPECT_EQ(daemon.stop(), 0);
    }
    EXPECT_TRUE(completed) << "the teach-in never went through";
}

// An add whose n-th sync alone fails (EIO), for each sync of its commit, the journal's after the
// commit point among them (SQLite ignores a failed sync of the folder): a failed add leaves the
// app and the file alike, and the next teach-in comes from no offset the file records for a
// device.
TEST_F(SenderOffsetKills, AnAddWhoseSyncFailsOnceHandsNoRecordedOffsetOut)
{
    // The journal, its folder, the journal's header, the database, the journal's header zeroed.
    constexpr int syncsOfACommit = 5;
    for (int n = 1; n <= syncsOfACommit; ++n) {
        SCOPED_TRACE(n);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        json add = {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", "FSB61"}}}};
        std::optional<json> first;
        {
            StorageFault worn(daemon, StorageFaultMode::syncFailsAlone, n);
            ASSERT_TRUE(worn.attached());
            ASSERT_TRUE(app.submit(add));
            first = app.waitFor([&](const json& frame) {
                return field(frame, "/msg/type") == "response" &&
                       field(frame, "/msg/data/requestId") == add["requestId"];
            });
        }
        ASSERT_TRUE(first.has_value());
        // A progress reply: the add is stored and its teach-in runs.
        if (field(*first, "/msg/data/success").is_null()) {
            EXPECT_EQ(daemon.stop(), 0);
            continue;
        }
        const std::size_t shown = appDevices().size();
        const std::uint32_t next = nextTeachInSender();
        SqliteFile file(daemon.databasePath());
        EXPECT_EQ(file.scalar("SELECT count(*) FROM device;"), std::to_string(shown)) << first->dump();
        EXPECT_EQ(
            file.scalar("SELECT count(*) FROM deviceproperty WHERE propertyName = 'offset' AND propertyValue = '" +
                        std::to_string(next - baseA) + "';"),
            "0")
            << hex(next) << " " << first->dump();
    }
}

// Ends the daemon at once, as a power cut does: strace may still be attached, under which a
// daemon of the sanitizer build cannot end in order.
void cutPower(Daemon& daemon)
{
    ASSERT_EQ(::kill(daemon.pid(), SIGKILL), 0);
    EXPECT_TRUE(daemon.waitForExit().has_value());
}

// An unpairing of relay 1 while every write fails, up to a power cut, and one with space up to a
// clean stop: answered success only once the file has lost the relay's address, so that the app
// shows after a restart what it showed after the answer.
TEST_F(SenderOffsetKills, AnUnpairingIsAnsweredAsItIsStored)
{
    for (const bool diskFull : {true, false}) {
        SCOPED_TRACE(diskFull);
        putBack("homeA");
        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        json unpair = {{"cmd", "unlrn"}, {"component", "device"}, {"id", 1}, {"param", nullptr}};
        std::optional<json> response;
        json shown;
        {
            std::optional<StorageFault> fault;
            if (diskFull) {
                ASSERT_TRUE(fault.emplace(daemon, StorageFaultMode::writesNoSpace).attached());
            }
            response = app.request(unpair);
            shown = device(1);
            if (diskFull) {
                ASSERT_NO_FATAL_FAILURE(cutPower(daemon));
            } else {
                EXPECT_EQ(daemon.stop(), 0);
            }
        }
        ASSERT_TRUE(response.has_value());
        const bool unpaired = field(*response, "/msg/data/success") == true;
        EXPECT_EQ(unpaired, !diskFull) << response->dump();
        EXPECT_EQ(shown["lrn"], !unpaired) << shown.dump();

        ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
        EXPECT_EQ(device(1)["lrn"], !unpaired) << "after a restart";
        EXPECT_EQ(daemon.stop(), 0);
    }
}

// A relay's add whose teach-in is cancelled while every write fails, up to a power cut: the
// device made for it leaves the app at once and does not come back after a restart, and the
// offset it took goes to no later teach-in before those never used.
TEST_F(SenderOffsetKills, AnAddCancelledOnAFullDiskNeverComesBack)
{
    ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
    const std::size_t from = module.frameCount();
    json add;
    ASSERT_NE(startAdd("FSR61", add), 0);
    const std::uint32_t sender = firstRpsSender(module, from);
    ASSERT_NE(sender, 0u);
    {
        StorageFault diskFull(daemon, StorageFaultMode::writesNoSpace);
        ASSERT_TRUE(diskFull.attached());
        json cancel = {{"cmd", "lrn"}, {"component", "device"}, {"id", nullptr}, {"param", nullptr}};
        const std::optional<json> cancelled = app.request(cancel);
        ASSERT_TRUE(cancelled.has_value());
        EXPECT_EQ(field(*cancelled, "/msg/data/success"), true) << cancelled->dump();
        EXPECT_EQ(appDevices().size(), 2u);
        ASSERT_NO_FATAL_FAILURE(cutPower(daemon));
    }
    ASSERT_NO_FATAL_FAILURE(startOn(baseA, 10));
    EXPECT_EQ(appDevices().size(), 2u) << "after a restart";
    EXPECT_NE(nextTeachInSender(), sender);
}

// The road back to an old base ID, killed in each of its restores: home B restored
// while the module does not answer the read of its base ID, the module taking B's FF900000 once
// it answers; after a restart home A without its relays restored, the module taking FF800000
// back. The relays of A obey FF800001 and FF800002 all along.
class ReturnToAnOldBaseIdKills : public SenderOffsetKills {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(SenderOffsetKills::SetUp());
        if (IsSkipped()) return;
        ASSERT_NO_FATAL_FAILURE(keepHomeWithoutRelays("homeB", baseB));
        ASSERT_NO_FATAL_FAILURE(keepHomeWithoutRelays("homeAWithoutRelays", baseA));
    }

    // Home A on a module that does not answer the read of its base ID.
    void startHomeAOnASilentModule()
    {
        putBack("homeA");
        module.setBaseId(baseA, 10);
        module.setAnswer(EnOceanModule::Answer::Silent);
        const std::size_t lines = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Timed out while waiting for base address.", kWait, lines));
    }

    // Starts the daemon on the module as it is, which takes the stored base ID of the home if
    // it has another.
    void startOnTheModule()
    {
        module.setAnswer(EnOceanModule::Answer::Normal);
        const std::uint32_t stored = std::stoul(setting("eoBaseAddr").value_or("FF800000"), nullptr, 16);
        const std::size_t lines = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine(baseIdLine(stored), kWait, lines)) << hex(stored);
    }

    // The rest of the road from a stopped daemon: a start, the restore of A without its relays,
    // which has the module take FF800000, and the next teach-in, which must not come from a
    // sender the relays obey.
    void restoreHomeAWithoutRelaysAndTeachIn()
    {
        ASSERT_NO_FATAL_FAILURE(startOnTheModule());
        // The module takes the restored home's base ID before the restore is answered.
        ASSERT_EQ(answer(restoreOf("homeAWithoutRelays"))["success"], true);
        ASSERT_EQ(hex(module.baseId()), hex(baseA));
        const std::uint32_t next = nextTeachInSender();
        EXPECT_FALSE(relaysOfHomeA.contains(next)) << hex(next);
    }
};

TEST_F(ReturnToAnOldBaseIdKills, KilledInTheRestoreWhileTheBaseIdIsUnknown)
{
    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        ASSERT_NO_FATAL_FAILURE(startHomeAOnASilentModule());
        json restore = restoreOf("homeB");
        completed = wentThrough(
            n, [&] { ASSERT_TRUE(app.submit(restore)); }, answeredWithSuccess(restore));
        // The module answers from the next start on, and takes B's base ID if B is in place.
        ASSERT_NO_FATAL_FAILURE(startOnTheModule());
        ASSERT_EQ(daemon.stop(), 0);
        ASSERT_NO_FATAL_FAILURE(restoreHomeAWithoutRelaysAndTeachIn());
    }
    EXPECT_TRUE(completed) << "the restore never went through";
}

TEST_F(ReturnToAnOldBaseIdKills, KilledInTheRestoreThatReturnsToTheOldBaseId)
{
    // Home B in place, restored while the module was silent, on a module that took FF900000.
    ASSERT_NO_FATAL_FAILURE(startHomeAOnASilentModule());
    json restore = restoreOf("homeB");
    ASSERT_TRUE(app.submit(restore));
    ASSERT_TRUE(app.waitForResponse(restore["requestId"]));
    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(daemon.waitForLine(baseIdLine(baseB)));
    ASSERT_EQ(daemon.stop(), 0);
    keep("homeBAfterTheRestore");

    bool completed = false;
    for (int n = 1; n <= syncLimit && !completed; ++n) {
        SCOPED_TRACE(n);
        putBack("homeBAfterTheRestore");
        ASSERT_NO_FATAL_FAILURE(startOn(baseB, 9));
        json back = restoreOf("homeAWithoutRelays");
        completed = wentThrough(
            n, [&] { ASSERT_TRUE(app.submit(back)); }, answeredWithSuccess(back));
        // Either home is in place: A without its relays has the module take FF800000 at the
        // start, B keeps FF900000, where no relay obeys any offset.
        ASSERT_NO_FATAL_FAILURE(startOnTheModule());
        const std::uint32_t next = nextTeachInSender();
        EXPECT_FALSE(relaysOfHomeA.contains(next)) << hex(next);
    }
    EXPECT_TRUE(completed) << "the restore never went through";
}

} // namespace
} // namespace e2e
