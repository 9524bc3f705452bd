// The retry service against devices of a real store on a scratch database. Their drivers are
// test drivers that report what a test sets and record every command; the clock moves only
// when a test says so, and the random engine is seeded for every test.
#include "service/RetryService.h"

#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/database/StoredProperties.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "eventhub/EventHub.h"
#include "tests/support/DeviceTestDriver.h"
#include "tests/support/DeviceTestEnvironment.h"
#include "tests/support/ScratchRoot.h"
#include "util/Paths.h"
#include "util/Random.h"
#include "util/log.h"
#include "vesk/VeskHandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t second = 1'000'000'000;

const fs::path scratchRoot = [] {
    const fs::path& root = scratchRootPath();
    // An address the MQTT library refuses: the endpoint's client never connects, and nothing
    // it does reaches the log while a test reads it.
    setenv("MQTT_URL", "none://", 1);
    return root;
}();

std::int64_t clockNow = 0;
std::int64_t testClock() { return clockNow; }

// Devices 1 to 4 hang on things of the adapters zwave-ad, zigbee, fake and another one;
// device 5 has no thing; device 6 heats, on the zwave-ad thing; 11 to 19 are more switches
// on that thing.
// The services of the zwave-ad thing, as its adapter reported them.
constexpr const char* thingReport =
    R"({"val": {"address": "4", "services": [)"
    R"({"name": "out_bin_switch", "address": "/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:4_0", "groups": ["ch_0"]},)"
    R"({"name": "out_lvl_switch", "address": "/rt:dev/rn:zw/ad:1/sv:out_lvl_switch/ad:4_1", "groups": ["ch_1"]},)"
    R"({"name": "thermostat", "address": "/rt:dev/rn:zw/ad:1/sv:thermostat/ad:4_2", "groups": ["ch_2"]}]}})";

const std::string homeRows = R"(
INSERT INTO TechnologyAdapter(adapterId, adapterName) VALUES (101, 'zwave-ad'), (102, 'zigbee'), (103, 'fake'), (104, 'cloud-ad');
INSERT INTO Thing(thingId, adapterId, address, inclusionTopic, inclusionReport, inclusionTime, updateTime)
  VALUES (1, 101, '4', '', ')" + std::string(thingReport) + R"(', 0, 0), (2, 102, '5', '', '{}', 0, 0), (3, 103, '6', '', '{}', 0, 0),
         (4, 104, '7', '', '{}', 0, 0);
INSERT INTO device(deviceId, model, funct, thingId, veskGroup) VALUES
  (1, 'every', NULL, 1, 'ch_0'), (2, 'every', NULL, 2, 'ch_0'), (3, 'every', NULL, 3, 'ch_0'),
  (4, 'every', NULL, 4, 'ch_0'), (5, 'every', NULL, NULL, NULL), (6, 'every', 'heating', 1, 'ch_1'),
  (11, 'every', NULL, 1, 'ch_11'), (12, 'every', NULL, 1, 'ch_12'), (13, 'every', NULL, 1, 'ch_13'),
  (14, 'every', NULL, 1, 'ch_14'), (15, 'every', NULL, 1, 'ch_15'), (16, 'every', NULL, 1, 'ch_16'),
  (17, 'every', NULL, 1, 'ch_17'), (18, 'every', NULL, 1, 'ch_18'), (19, 'every', NULL, 1, 'ch_19');
)";

using Lines = std::vector<std::string>;

// The seconds of the last "scheduling to" line, as written with two decimals.
double scheduledIn(const Lines& lines)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        const std::size_t in = line->rfind(" in ");
        if (line->starts_with("RetryService: scheduling to ") && in != std::string::npos)
            return std::stod(line->substr(in + 4));
    }
    ADD_FAILURE() << "no scheduling line";
    return -1;
}

bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A database with the current schema, made once and removed at exit: every test starts
// from a copy.
struct MigratedDatabase {
    MigratedDatabase()
    {
        fs::create_directories(fs::path(HL::Paths::database()).parent_path());
        ::testing::internal::CaptureStdout();
        {
            EventHub eventHub;
            DataStorage migrating(eventHub);
        }
        ::testing::internal::GetCapturedStdout();
        fs::copy_file(HL::Paths::database(), path, fs::copy_options::overwrite_existing);
    }
    ~MigratedDatabase() { fs::remove(path); }

    const fs::path path = scratchRoot.parent_path() / (scratchRoot.filename().string() + ".sqlite");
};

const fs::path& migratedDatabase()
{
    static const MigratedDatabase database;
    return database.path;
}

// The radio link held commands wait for: down, or up, with the frames written to its far end
// and the newest one an answer was counted for, as a test says. A device's write is a frame of
// its own only where the test counts it (`countWrites`).
struct TestLink final : CommandLink {
    bool ready = true;
    std::uint64_t written = 0;
    std::uint64_t answered = 0;
    std::uint64_t settled = 0; // the answers written off as lost, beyond those counted
    bool isReady() const override { return ready; }
    std::uint64_t writes() const override { return written; }
    std::uint64_t answeredThrough() const override { return answered; }
    std::uint64_t settledThrough() const override { return std::max(settled, answered); }
    // A frame of another sender, and its answer.
    void answerNewFrame() { answered = ++written; }
    // Up again, with the answer that shows it (a probe's).
    void comeBack()
    {
        ready = true;
        answerNewFrame();
    }
    void countWrites(EveryInterfaceDriver& driver)
    {
        driver.afterCommand = [this] { ++written; };
    }
};

// The seconds, from its command, of each write of one unconfirmed switching and of its device's
// flag.
struct WriteTimes {
    std::vector<double> writes;
    double flagged = -1;
};

class RetryServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path& migrated = migratedDatabase();
        fs::remove_all(scratchRoot);
        fs::create_directories(fs::path(HL::Paths::database()).parent_path());
        fs::copy_file(migrated, HL::Paths::database());
        DeviceTestEnvironment::reset();
        DeviceTestEnvironment::passHooks = &callbacks;
        TestDrivers::nextCapabilities = CapabilitySet{Capability::powerSwitch};
        clockNow = 1000 * second;
        HL::Random::instance().seed(20261212);
        const Lines setUp = logOf([&] {
            storage = std::make_unique<DataStorage>(eventHub, &callbacks);
            storage->setDeviceEnvironment(DeviceTestEnvironment::environment());
            ASSERT_TRUE(storage->getDatabase()->exec(HL::CStringView(homeRows)));
            ASSERT_TRUE(storage->load());
            veskHandler = std::make_unique<VeskHandler>(*storage, eventHub);
            retries = std::make_unique<RetryService>(callbacks, *storage, *veskHandler, link);
            HL::setLogLevel(HL::LogLevel::info);
        });
        ASSERT_TRUE(retries) << ::testing::PrintToString(setUp);
        DeviceTestEnvironment::retries = retries.get();
    }

    void TearDown() override
    {
        DeviceTestEnvironment::retries = nullptr;
        retries.reset();
        veskHandler.reset();
        logOf([&] { storage->clear(); });
        storage.reset();
        fs::remove_all(scratchRoot);
    }

    Device& device(std::int64_t id)
    {
        const std::shared_ptr<Device> found = storage->getDevice(id);
        EXPECT_TRUE(found) << id;
        return *found;
    }

    EveryInterfaceDriver& driver(std::int64_t id) { return dynamic_cast<EveryInterfaceDriver&>(*device(id).driver()); }

    bool notResponding(std::int64_t id) { return device(id).problemFlags() & 1; }

    // The commands the device's driver got.
    std::size_t sends(std::int64_t id) { return driver(id).calls.size(); }

    template <typename Call>
    static Lines logOf(Call call)
    {
        ::testing::internal::CaptureStdout();
        call();
        const std::string output = ::testing::internal::GetCapturedStdout();
        Lines lines;
        std::size_t start = 0;
        for (std::size_t end = output.find('\n'); end != std::string::npos; end = output.find('\n', start)) {
            lines.push_back(output.substr(start, end - start));
            start = end + 1;
        }
        // Every change of an entry's state checks what the state promises, in every test.
        for (const std::string& line : lines) EXPECT_EQ(line.find("breaks its promise"), std::string::npos) << line;
        return lines;
    }

    Lines drop(std::int64_t id)
    {
        return logOf([&] { retries->removeDevice(id); });
    }

    Lines expect(std::int64_t id, RetryValue value)
    {
        return logOf([&] { retries->expect(device(id), value, CommandResult(true)); });
    }

    Lines report(std::int64_t id, Property property)
    {
        return logOf([&] { device(id).markChanged(property); });
    }

    // Moves the clock by the seconds and runs one retry step.
    Lines stepAfter(double seconds)
    {
        clockNow += static_cast<std::int64_t>(seconds * 1e9);
        return logOf([&] { retries->processDue(); });
    }

    // The held command the device's stored properties keep for a restart.
    std::string heldCommand(std::int64_t id) { return device(id).storedProperties()->get("heldCommand"); }

    // Ends the store and the service as a stopped process does, and loads the file again
    // into new ones; the log of the load.
    Lines restart()
    {
        DeviceTestEnvironment::retries = nullptr;
        retries.reset();
        veskHandler.reset();
        logOf([&] { storage->clear(); });
        storage.reset();
        const Lines lines = logOf([&] {
            storage = std::make_unique<DataStorage>(eventHub, &callbacks);
            storage->setDeviceEnvironment(DeviceTestEnvironment::environment());
            veskHandler = std::make_unique<VeskHandler>(*storage, eventHub);
            retries = std::make_unique<RetryService>(callbacks, *storage, *veskHandler, link);
            DeviceTestEnvironment::retries = retries.get();
            EXPECT_TRUE(storage->load());
        });
        return lines;
    }

    // Runs the step that a scheduling line announced, just after its due time.
    Lines stepScheduled(const Lines& scheduling) { return stepAfter(scheduledIn(scheduling) + 0.006); }

    // A link that answers each frame of the radio device `delay` seconds after it was written,
    // past the link's wait (never for a delay of 0), and then answers `more` frames of other
    // senders 0.1 s apart, meets a switching that the device never reports, on a clock of 10 ms
    // steps, from the same random draws each time: its writes and its flag, until the flag. The
    // device's entry is dropped at the end.
    WriteTimes lateAnswersRun(std::int64_t id, double delay, int more = 0)
    {
        HL::Random::instance().seed(20261212);
        EveryInterfaceDriver& radio = driver(id);
        radio.direct = true;
        radio.linkDown = true;
        radio.unanswered = true;
        radio.accepts = false;
        link.countWrites(radio);
        const std::int64_t start = clockNow;
        const auto elapsed = [&] { return static_cast<double>(clockNow - start) / 1e9; };
        WriteTimes times;
        // When each answer comes, and the frame it is counted for: 0 for one of another sender.
        std::vector<std::pair<std::int64_t, std::uint64_t>> answers;
        std::size_t answered = 0;
        logOf([&] { EXPECT_TRUE(device(id).setPower(true)); });
        for (int tick = 0; tick < 10'000 && times.flagged < 0; ++tick) {
            while (times.writes.size() < sends(id)) {
                times.writes.push_back(elapsed());
                for (int answer = 0; delay > 0 && answer <= more; ++answer)
                    answers.emplace_back(clockNow + static_cast<std::int64_t>((delay + 0.1 * answer) * 1e9),
                                         answer == 0 ? link.written : 0);
            }
            clockNow += 10'000'000;
            for (; answered < answers.size() && answers[answered].first <= clockNow; ++answered) {
                if (answers[answered].second == 0)
                    link.answerNewFrame();
                else
                    link.answered = std::max(link.answered, answers[answered].second);
            }
            logOf([&] { retries->processDue(); });
            if (notResponding(id)) times.flagged = elapsed();
        }
        drop(id);
        return times;
    }

    TestLink link;
    CallbackService callbacks{&testClock};
    EventHub eventHub;
    std::unique_ptr<DataStorage> storage;
    std::unique_ptr<VeskHandler> veskHandler;
    std::unique_ptr<RetryService> retries;
};

TEST_F(RetryServiceTest, ACommandTheDeviceAcceptedIsScheduledAndResentWhenDue)
{
    const Lines commanded = logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    EXPECT_TRUE(contains(commanded, "RetryService: desired switching of device 1")) << commanded.back();
    ASSERT_TRUE(commanded.back().starts_with("RetryService: scheduling to retry switching of device 1 in "));
    // 2.1 s to 2.5 s, the 2.5 s of a device behind an adapter, 0.25 s for the one entry.
    const double first = scheduledIn(commanded);
    EXPECT_GE(first, 4.85);
    EXPECT_LE(first, 5.25);
    EXPECT_TRUE(retries->isSwitchingPending(device(1), true));
    EXPECT_FALSE(retries->isSwitchingPending(device(1), false));

    EXPECT_TRUE(stepAfter(first - 0.006).empty());
    EXPECT_EQ(sends(1), 1u);
    const Lines resent = stepAfter(0.012);
    EXPECT_EQ(resent.front(), "RetryService: retrying switching of device 1");
    EXPECT_EQ(driver(1).calls, (std::vector<std::string>{"switchPower on", "switchPower on"}));
    // The re-send made no expectation of its own.
    EXPECT_EQ(DeviceTestEnvironment::record().expectations.size(), 1u);
}

TEST_F(RetryServiceTest, AnUnconfirmedCommandRunsTheWholeScheduleAndIsGivenUp)
{
    Lines lines = expect(1, RetryValue::switching(true));
    const std::vector<std::pair<double, double>> randomParts{{2.1, 2.5}, {3, 5}, {5, 8}, {8, 13}, {13, 21}};
    // Re-sends 1 to 4, each followed by the back-off of its attempt count.
    for (std::size_t attempt = 0; attempt < 5; ++attempt) {
        const double delay = scheduledIn(lines);
        EXPECT_GE(delay, randomParts[attempt].first + 2.75 - 0.02) << attempt;
        EXPECT_LE(delay, randomParts[attempt].second + 2.75 + 0.02) << attempt;
        if (attempt == 4) break;
        lines = stepScheduled(lines);
        EXPECT_EQ(lines.front(), "RetryService: retrying switching of device 1");
    }
    // The fifth re-send is followed 3 s later by the check, which flags the device.
    lines = stepScheduled(lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].starts_with("RetryService: scheduling to check switching of device 1 in ")) << lines[1];
    EXPECT_GE(scheduledIn(lines), 2.98);
    EXPECT_LE(scheduledIn(lines), 3.0);
    EXPECT_FALSE(notResponding(1));
    lines = stepScheduled(lines);
    EXPECT_TRUE(notResponding(1));
    EXPECT_EQ(sends(1), 5u);
    // The sixth re-send comes a long back-off after the fifth: 574 s to 647 s and 2.75 s.
    const double sixth = scheduledIn(lines) + 3;
    EXPECT_GE(sixth, 576.74);
    EXPECT_LE(sixth, 649.76);
    EXPECT_TRUE(lines.back().starts_with("RetryService: scheduling to retry switching of device 1 in "));
    for (int attempt = 6; attempt <= 7; ++attempt) {
        lines = stepScheduled(lines);
        EXPECT_GE(scheduledIn(lines), 576.74);
    }
    lines = stepScheduled(lines);
    EXPECT_EQ(lines, (Lines{"RetryService: retrying switching of device 1", "RetryService: giving up retrying device 1"}));
    EXPECT_EQ(sends(1), 8u);
    EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
    EXPECT_TRUE(notResponding(1));
    EXPECT_TRUE(stepAfter(1000).empty());
}

// Each kind is re-sent as its own command, and the check after the fifth re-send waits as long
// as the kind's device takes to report: a relay at once, a dimmer its ramp, a thermostat its
// next wake-up.
TEST_F(RetryServiceTest, EachKindIsResentAsItselfAndCheckedAfterItsOwnWait)
{
    const struct {
        RetryValue value;
        const char* name;
        const char* resent; // the driver's call
        double checkSeconds;
    } kinds[] = {
        {RetryValue::switching(true), "switching", "switchPower on", 3},
        {RetryValue::dimming(40), "dimming", "setLevel 40", 8},
        {RetryValue::changingSetpoint(21.5), "changing setpoint", "setTargetTemperature 21.500000", 33},
    };
    for (const auto& kind : kinds) {
        drop(1);
        driver(1).calls.clear();
        Lines lines = expect(1, kind.value);
        for (int resend = 1; resend <= 5; ++resend) {
            lines = stepScheduled(lines);
            ASSERT_FALSE(lines.empty()) << kind.name;
            EXPECT_EQ(lines.front(), std::string("RetryService: retrying ") + kind.name + " of device 1") << resend;
            ASSERT_FALSE(driver(1).calls.empty()) << kind.name;
            EXPECT_EQ(driver(1).calls.back(), kind.resent) << resend;
        }
        ASSERT_EQ(lines.size(), 2u) << kind.name;
        EXPECT_TRUE(lines[1].starts_with(std::string("RetryService: scheduling to check ") + kind.name +
                                         " of device 1 in "))
            << lines[1];
        EXPECT_GE(scheduledIn(lines), kind.checkSeconds - 0.02) << kind.name;
        EXPECT_LE(scheduledIn(lines), kind.checkSeconds) << kind.name;
    }
}

TEST_F(RetryServiceTest, EveryBackOffHasTheSurchargesOfItsKindAndDevice)
{
    struct Case {
        std::int64_t device;
        RetryValue value;
        bool direct;
        double lowest; // the highest is 0.4 s above
    };
    const Case cases[] = {
        {1, RetryValue::switching(true), false, 2.1 + 2.5 + 0.25},
        {1, RetryValue::dimming(40), false, 5 + 2.1 + 2.5 + 0.25},
        {1, RetryValue::changingSetpoint(22.5), false, 30 + 2.1 + 2.5 + 0.25},
        {1, RetryValue::switching(true), true, 2.1 + 0.25},
        {6, RetryValue::switching(true), false, 120 + 2.1 + 2.5 + 0.25},
        {4, RetryValue::switching(true), true, 2.1 + 0.25}, // a direct device is re-sent whatever its thing
    };
    for (const Case& c : cases) {
        for (std::uint32_t seed = 1; seed <= 20; ++seed) {
            HL::Random::instance().seed(seed);
            driver(c.device).direct = c.direct;
            for (std::int64_t id : {1, 4, 6}) drop(id);
            const double delay = scheduledIn(expect(c.device, c.value));
            EXPECT_GE(delay, c.lowest - 0.005) << RetryService::kindName(c.value.kind) << " " << c.device;
            EXPECT_LE(delay, c.lowest + 0.4 + 0.005) << RetryService::kindName(c.value.kind) << " " << c.device;
        }
    }
}

TEST_F(RetryServiceTest, EveryDeviceWithAnEntryMakesTheBackOffLonger)
{
    // Nine more entries, among them idle ones of devices that already had the value.
    for (std::int64_t id = 11; id <= 19; ++id) {
        driver(id).on = id % 2 == 0;
        expect(id, RetryValue::switching(true));
    }
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        HL::Random::instance().seed(seed);
        drop(1);
        const double delay = scheduledIn(expect(1, RetryValue::switching(true)));
        EXPECT_GE(delay, 2.1 + 2.5 + 2.5 - 0.005);
        EXPECT_LE(delay, 2.5 + 2.5 + 2.5 + 0.005);
    }
}

TEST_F(RetryServiceTest, AValueTheDeviceAlreadyHasIsNotScheduledUnlessAnEntryRuns)
{
    struct Case {
        bool on;
        int level;
        RetryValue value;
        bool scheduled;
    };
    const Case cases[] = {
        {true, 0, RetryValue::switching(true), false},
        {false, 0, RetryValue::switching(true), true},
        {false, 55, RetryValue::dimming(0), false},
        {true, 30, RetryValue::dimming(30), false},
        {true, 31, RetryValue::dimming(30), true},
        {false, 30, RetryValue::dimming(30), true},
        {true, 0, RetryValue::changingSetpoint(21.05), false}, // the driver's setpoint is 21
        {true, 0, RetryValue::changingSetpoint(21.2), true},
    };
    for (const Case& c : cases) {
        drop(1);
        driver(1).on = c.on;
        driver(1).level = c.level;
        const Lines lines = expect(1, c.value);
        const std::string kind = RetryService::kindName(c.value.kind).toString();
        if (c.scheduled) {
            EXPECT_EQ(lines.size(), 2u) << kind << " " << c.level;
            EXPECT_EQ(lines[0], "RetryService: desired " + kind + " of device 1");
        } else {
            EXPECT_EQ(lines, Lines{"RetryService: desired " + kind +
                                   " of device 1 - already has desired state - not scheduling to retry"})
                << c.level;
        }
    }
    // A running entry restarts from attempt 0, although the device now has the value.
    drop(1);
    driver(1).on = false;
    Lines lines = expect(1, RetryValue::switching(true));
    lines = stepScheduled(lines);
    driver(1).on = true;
    lines = expect(1, RetryValue::switching(true));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[1].starts_with("RetryService: removed scheduled retry/check of device 1 in ")) << lines[1];
    EXPECT_LE(scheduledIn(lines), 5.25); // the back-off of attempt 0 again
}

// The kind's name in the log lines and in a stored held command; a kind the service does not
// know has a name that says so.
TEST(RetryServiceKinds, EachKindHasItsName)
{
    using Kind = RetryValue::Kind;
    const std::pair<Kind, const char*> names[] = {{Kind::switching, "switching"},
                                                  {Kind::dimming, "dimming"},
                                                  {Kind::changingSetpoint, "changing setpoint"},
                                                  {Kind::none, "<unknown>"},
                                                  {static_cast<Kind>(7), "<unknown>"}};
    for (const auto& [kind, name] : names) EXPECT_EQ(RetryService::kindName(kind).toString(), name);
}

// A stored command reads back only with a number that a command of its kind carries on the bus,
// whatever else a file may hold.
TEST(RetryServiceKinds, AStoredCommandReadsBackOnlyWithANumberItsKindCarries)
{
    const struct {
        const char* text;
        bool reads;
    } texts[] = {
        {"switching 1", true},
        {"switching 0", true},
        {"switching 2", false},
        {"switching -1", false},
        {"dimming 0", true},
        {"dimming 100", true},
        {"dimming 101", false},
        {"dimming 40.5", false},
        {"dimming -1", false},
        {"changing setpoint 5", true},
        {"changing setpoint 50", true},
        {"changing setpoint 21.5", true},
        {"changing setpoint 4.9", false},
        {"changing setpoint 50.1", false},
        {"changing setpoint 1e6", false},
        {"changing setpoint -1e6", false},
        {"changing setpoint nan", false},
        {"changing setpoint inf", false},
    };
    for (const auto& text : texts) {
        const std::optional<RetryValue> value = RetryService::parseHeldCommand(text.text);
        EXPECT_EQ(value.has_value(), text.reads) << text.text;
        if (value) {
            EXPECT_EQ(RetryService::heldCommandText(*value), text.text);
        }
    }
}

TEST_F(RetryServiceTest, DevicesOfOtherAdaptersAreWatchedAndFlaggedButNeverResent)
{
    for (std::int64_t id : {2, 3}) {
        const Lines lines = expect(id, RetryValue::switching(true));
        EXPECT_TRUE(lines.back().starts_with("RetryService: scheduling to retry switching")) << lines.back();
    }
    drop(2);
    drop(3);
    for (std::int64_t id : {4, 5}) {
        const Lines lines = expect(id, RetryValue::switching(true));
        EXPECT_EQ(lines.back(), "RetryService: scheduling to detect problems with switching of device " +
                                    std::to_string(id) + " in 60.00s");
    }
    // Both fall due together: one per pass, in the order they were scheduled.
    EXPECT_TRUE(stepAfter(59.999).empty());
    EXPECT_TRUE(stepAfter(0.001).empty());
    EXPECT_TRUE(notResponding(4));
    EXPECT_FALSE(notResponding(5));
    stepAfter(0);
    EXPECT_TRUE(notResponding(5));
    EXPECT_TRUE(stepAfter(3600).empty());
    EXPECT_EQ(sends(4), 0u);
    // The entry stays, and a matching report still clears the flag.
    EXPECT_TRUE(retries->isSwitchingPending(device(4), true));
    driver(4).on = true;
    const Lines lines = report(4, Property::power);
    EXPECT_EQ(lines, Lines{"RetryService: desired switching of device 4 considered fulfilled."});
    EXPECT_FALSE(notResponding(4));
    EXPECT_FALSE(retries->isSwitchingPending(device(4), true));
}

TEST_F(RetryServiceTest, AReportWithinTheToleranceFulfilsTheExpectation)
{
    struct Case {
        RetryValue value;
        Property property;
        bool on;
        int level;
        double setpoint;
        bool fulfilled;
    };
    const Case cases[] = {
        {RetryValue::switching(true), Property::power, true, 0, 0, true},
        {RetryValue::switching(true), Property::dimValue, true, 0, 0, true},
        {RetryValue::switching(false), Property::power, true, 0, 0, false},
        {RetryValue::dimming(3), Property::dimValue, false, 15, 0, true}, // 12 away, at most 19 for low levels
        {RetryValue::dimming(20), Property::dimValue, true, 39, 0, true},
        {RetryValue::dimming(20), Property::dimValue, true, 40, 0, false},
        {RetryValue::dimming(50), Property::dimValue, true, 60, 0, false}, // 10 away, at most 9
        {RetryValue::dimming(50), Property::power, true, 59, 0, true},
        {RetryValue::dimming(50), Property::dimValue, true, 41, 0, true},
        {RetryValue::dimming(0), Property::power, false, 80, 0, true},
        {RetryValue::dimming(0), Property::power, true, 0, 0, false},
        {RetryValue::changingSetpoint(21.0), Property::targetTemperature, false, 0, 21.1, true},
        {RetryValue::changingSetpoint(21.0), Property::targetTemperature, false, 0, 21.2, false},
        {RetryValue::changingSetpoint(21.0), Property::power, false, 0, 21.0, false},
        {RetryValue::switching(true), Property::targetTemperature, true, 0, 0, false},
        {RetryValue::switching(true), Property::temperature, true, 0, 0, false},
    };
    for (const Case& c : cases) {
        const std::string wanted = RetryService::kindName(c.value.kind).toString() + " " + std::to_string(c.level) +
                                   " " + std::to_string(c.setpoint);
        // Unread, the device's state never counts as already reached.
        driver(1).learned = false;
        expect(1, c.value);
        driver(1).learned = true;
        driver(1).on = c.on;
        driver(1).level = c.level;
        driver(1).setpoint = c.setpoint;
        const Lines lines = report(1, c.property);
        if (!c.fulfilled) {
            EXPECT_TRUE(lines.empty()) << wanted;
            const Lines removed = drop(1);
            EXPECT_EQ(removed.size(), 1u) << wanted; // the entry was still scheduled
            continue;
        }
        ASSERT_EQ(lines.size(), 2u) << wanted;
        EXPECT_EQ(lines[0], "RetryService: desired " + RetryService::kindName(c.value.kind).toString() +
                                " of device 1 considered fulfilled.");
        EXPECT_TRUE(lines[1].starts_with("RetryService: removed scheduled retry/check of device 1 in ")) << lines[1];
        EXPECT_TRUE(stepAfter(1000).empty()) << wanted;
    }
}

TEST_F(RetryServiceTest, AMatchingReportClearsTheFlagOfASilentDevice)
{
    Lines lines = expect(1, RetryValue::switching(true));
    while (!notResponding(1)) lines = stepScheduled(lines);
    driver(1).on = true;
    lines = report(1, Property::power);
    EXPECT_EQ(lines.front(), "RetryService: desired switching of device 1 considered fulfilled.");
    EXPECT_FALSE(notResponding(1));
    EXPECT_TRUE(stepAfter(1000).empty());
}

TEST_F(RetryServiceTest, ADirectDeviceIsNeverGivenUpAndConfirmedOnlyShortlyAfterASend)
{
    driver(1).direct = true;
    Lines lines = expect(1, RetryValue::switching(true));
    while (sends(1) < 9) lines = stepScheduled(lines);
    EXPECT_TRUE(lines.back().starts_with("RetryService: scheduling to retry switching of device 1 in ")) << lines.back();
    driver(1).on = true;
    clockNow += 16 * second;
    EXPECT_TRUE(report(1, Property::power).empty());
    lines = stepScheduled(lines);
    EXPECT_EQ(sends(1), 10u);
    clockNow += 15 * second;
    EXPECT_EQ(report(1, Property::power).front(), "RetryService: desired switching of device 1 considered fulfilled.");
}

// A radio command that its link cannot carry is the retry service's all the same. It waits,
// without counting as a re-send, and goes out in the pass its link is back and answers; a
// re-send that meets a link down waits the same way.
TEST_F(RetryServiceTest, ACommandWhoseLinkIsDownWaitsAndGoesOutOnceTheLinkIsBack)
{
    EveryInterfaceDriver& radio = driver(1);
    radio.direct = true;
    const auto linkUp = [&](bool up) {
        radio.linkDown = !up;
        radio.accepts = up;
        if (up)
            link.comeBack();
        else
            link.ready = false;
    };
    linkUp(false);
    const Lines commanded = logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    EXPECT_TRUE(contains(commanded, "RetryService: holding switching of device 1 until its link is back"));
    EXPECT_TRUE(retries->isSwitchingPending(device(1), true));
    EXPECT_TRUE(retries->expedite(device(1), true));
    EXPECT_TRUE(stepAfter(10).empty());
    EXPECT_EQ(sends(1), 1u);

    linkUp(true);
    Lines lines = stepAfter(0);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "RetryService: switching of device 1: held -> resuming");
    EXPECT_EQ(lines[1], "RetryService: scheduling to retry switching of device 1 in 0.00s");
    EXPECT_EQ(lines[2], "RetryService: retrying switching of device 1");
    EXPECT_EQ(lines[3], "RetryService: switching of device 1: resuming -> retry");
    // The back-off after the first re-send: 3 s to 5 s, 0.25 s for the one entry.
    EXPECT_GE(scheduledIn(lines), 3.25);
    EXPECT_LE(scheduledIn(lines), 5.25);
    EXPECT_EQ(sends(1), 2u);

    linkUp(false);
    lines = stepScheduled(lines);
    EXPECT_EQ(lines[0], "RetryService: retrying switching of device 1");
    EXPECT_EQ(lines[1], "RetryService: holding switching of device 1 until its link is back");
    EXPECT_EQ(lines[2], "RetryService: switching of device 1: retry -> held");
    EXPECT_TRUE(stepAfter(10).empty());
    linkUp(true);
    lines = stepAfter(0);
    // The second re-send that reached the device: 5 s to 8 s.
    EXPECT_GE(scheduledIn(lines), 5.25);
    EXPECT_LE(scheduledIn(lines), 8.25);
    EXPECT_EQ(sends(1), 4u);

    // Dimming waits the same way.
    linkUp(false);
    const Lines dimmed = logOf([&] { EXPECT_TRUE(device(1).dim(40)); });
    EXPECT_TRUE(contains(dimmed, "RetryService: holding dimming of device 1 until its link is back"));
    // A later command takes the held one's place, also one the device seems to have carried out.
    logOf([&] { EXPECT_TRUE(device(1).setPower(false)); });
    EXPECT_TRUE(retries->isSwitchingPending(device(1), false));
}

// A held command is stored with its device as it begins to wait, and removed with its entry,
// however the entry ends.
TEST_F(RetryServiceTest, AHeldCommandIsStoredUntilItsEntryEnds)
{
    struct Ending {
        const char* name;
        std::function<void()> end;
    };
    const Ending endings[] = {
        {"a matching report",
         [this] {
             driver(1).on = true;
             report(1, Property::power);
         }},
        {"a newer command the device took",
         [this] {
             driver(1).accepts = true;
             link.comeBack();
             logOf([&] { EXPECT_TRUE(device(1).setPower(false)); });
         }},
        {"the device's removal", [this] { drop(1); }},
        {"a new teach-in", [this] { logOf([&] { device(1).onLearnStateChanged(); }); }},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        driver(1).direct = true;
        driver(1).on = false;
        driver(1).linkDown = true;
        driver(1).accepts = false;
        link.ready = false;
        const Lines held = logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
        ASSERT_TRUE(contains(held, "RetryService: holding switching of device 1 until its link is back"));
        EXPECT_EQ(heldCommand(1), "switching 1");
        // The re-send once the link is back misses its answer too: still stored.
        link.comeBack();
        EXPECT_TRUE(contains(stepAfter(0), "RetryService: retrying switching of device 1"));
        EXPECT_EQ(heldCommand(1), "switching 1");
        ending.end();
        EXPECT_EQ(heldCommand(1), "");
        EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
    }
    // An ordinary entry stores nothing.
    link.ready = true;
    expect(11, RetryValue::switching(true));
    EXPECT_EQ(heldCommand(11), "");
}

// After a restart, a command held when the process ended is held again and goes out once the
// link answers; a device that already shows the value drops it.
TEST_F(RetryServiceTest, AHeldCommandIsHeldAgainAfterARestart)
{
    link.ready = false;
    for (const std::int64_t id : {1, 11}) {
        driver(id).direct = true;
        driver(id).linkDown = true;
        driver(id).accepts = false;
    }
    driver(11).on = true;
    logOf([&] {
        EXPECT_TRUE(device(1).dim(40));
        EXPECT_TRUE(device(11).setPower(false));
    });
    EXPECT_EQ(heldCommand(11), "switching 0");
    // The new process's drivers show device 11 off.
    const Lines restarted = restart();
    EXPECT_TRUE(contains(restarted, "RetryService: restoring held dimming of device 1 from before the restart"));
    EXPECT_TRUE(contains(restarted, "RetryService: holding dimming of device 1 until its link is back"));
    EXPECT_TRUE(contains(restarted, "RetryService: restoring held switching of device 11 from before the restart"));
    EXPECT_EQ(heldCommand(11), "");
    EXPECT_EQ(heldCommand(1), "dimming 40");

    link.comeBack();
    EXPECT_TRUE(contains(stepAfter(0), "RetryService: retrying dimming of device 1"));
    EXPECT_EQ(sends(1), 1u);
    EXPECT_EQ(sends(11), 0u);
}

// All held commands share the one link: they go out in the order they were held, one a pass,
// and a pass while they wait costs one look at the link, whatever their number.
TEST_F(RetryServiceTest, HeldCommandsGoOutInTheOrderTheyWereHeld)
{
    link.ready = false;
    for (const std::int64_t id : {14, 12, 19, 13}) {
        driver(id).linkDown = true;
        driver(id).accepts = false;
        logOf([&] { EXPECT_TRUE(device(id).setPower(true)); });
    }
    EXPECT_TRUE(stepAfter(10).empty());
    link.comeBack();
    for (const std::int64_t id : {14, 12, 19, 13}) {
        driver(id).linkDown = false;
        driver(id).accepts = true;
    }
    std::vector<std::string> retried;
    for (int pass = 0; pass < 4; ++pass) {
        for (const std::string& line : stepAfter(0))
            if (line.starts_with("RetryService: retrying ")) retried.push_back(line);
    }
    EXPECT_EQ(
        retried,
        (Lines{"RetryService: retrying switching of device 14", "RetryService: retrying switching of device 12",
               "RetryService: retrying switching of device 19", "RetryService: retrying switching of device 13"}));
}

// A command held as long as an unconfirmed switching takes at most to flag its device (the
// longest random parts of its five re-sends' back-offs and its check: 52.5 s) flags its device
// not responding: the app learns that the command has not reached it. A new command does not
// restart the wait. The held command keeps a step after the flag: it is written again at the
// long back-off of a flagged radio device (574 s to 647 s, 0.25 s for its entry) for as long as
// the link stays away, and goes out once it is back; the device's matching report then clears
// the flag.
TEST_F(RetryServiceTest, ACommandHeldTooLongFlagsItsDeviceAndIsWrittenAgainAtTheLongBackOff)
{
    EveryInterfaceDriver& radio = driver(1);
    radio.direct = true;
    radio.linkDown = true;
    radio.accepts = false;
    link.ready = false;
    logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    EXPECT_TRUE(stepAfter(30).empty());
    logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    stepAfter(22.4);
    EXPECT_FALSE(notResponding(1));
    Lines lines = stepAfter(0.2);
    EXPECT_TRUE(notResponding(1));
    for (int write = 3; write <= 4; ++write) {
        SCOPED_TRACE(write);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.back().starts_with("RetryService: scheduling to flag the device of the held switching of device 1"))
            << lines.back();
        const double longStep = scheduledIn(lines);
        EXPECT_GE(longStep, 574.25 - 0.2);
        EXPECT_LE(longStep, 647.25);
        EXPECT_TRUE(stepAfter(longStep - 0.006).empty());
        lines = stepAfter(0.012);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "RetryService: retrying switching of device 1");
        EXPECT_EQ(sends(1), std::size_t(write));
        EXPECT_TRUE(notResponding(1));
    }
    EXPECT_TRUE(retries->isSwitchingPending(device(1), true));

    link.comeBack();
    radio.linkDown = false;
    radio.accepts = true;
    stepAfter(0);
    EXPECT_EQ(sends(1), 5u);
    radio.on = true;
    EXPECT_EQ(report(1, Property::power).front(), "RetryService: desired switching of device 1 considered fulfilled.");
    EXPECT_FALSE(notResponding(1));
}

// A module that hung, lost what it was sent and answers again shows its return however its
// answer is counted: for a frame written before the held commands (one it lost while that frame
// still owed an answer), or for none (late, or the answers of frames kept on its line after
// theirs were written off). The return sends every held command: the device's last command,
// once, none of its older ones, within the first back-off step of the return (2.1 s to 2.5 s,
// 0.25 s for each of the two entries), and a shortest first step (2.35 s) after its last write
// at the soonest.
TEST_F(RetryServiceTest, TheModulesReturnSendsEveryHeldCommandHoweverItsAnswerIsCounted)
{
    const struct {
        const char* name;
        bool answersAnEarlierFrame;
    } returns[] = {{"an answer counted for a frame it lost", true}, {"an answer counted for no frame", false}};
    for (const auto& back : returns) {
        SCOPED_TRACE(back.name);
        std::vector<std::int64_t> writes;
        for (const std::int64_t id : {1, 11}) {
            EveryInterfaceDriver& radio = driver(id);
            radio.calls.clear();
            radio.direct = true;
            radio.linkDown = true;
            radio.unheard = true;
            radio.accepts = false;
            radio.afterCommand = [&writes, id, this] {
                ++link.written;
                if (id == 1) writes.push_back(clockNow);
            };
        }
        // The module hangs: the other relay's command, then seven to relay 1, 0.3 s apart,
        // written into the silent module.
        link.ready = false;
        const std::uint64_t beforeHang = link.written;
        logOf([&] { EXPECT_TRUE(device(11).setPower(true)); });
        for (int command = 0; command < 7; ++command) {
            clockNow += 300'000'000;
            logOf([&] { EXPECT_TRUE(device(1).setPower(command % 2 == 0)); });
        }
        EXPECT_EQ(driver(1).calls.back(), "switchPower on");
        clockNow += 300'000'000;
        link.ready = true;
        if (back.answersAnEarlierFrame) link.answered = beforeHang + 1;
        for (const std::int64_t id : {1, 11}) {
            driver(id).linkDown = false;
            driver(id).unheard = false;
            driver(id).accepts = true;
        }
        const std::int64_t returned = clockNow;
        Lines lines;
        for (int tick = 0; tick < 300; ++tick) {
            const Lines pass = stepAfter(0.01);
            lines.insert(lines.end(), pass.begin(), pass.end());
        }
        EXPECT_TRUE(contains(lines, "RetryService: switching of device 1: held -> resuming"));
        EXPECT_EQ(driver(1).calls, (Lines{"switchPower on", "switchPower off", "switchPower on",
                                                    "switchPower off", "switchPower on", "switchPower off",
                                                    "switchPower on", "switchPower on"}));
        EXPECT_EQ(driver(11).calls, (Lines{"switchPower on", "switchPower on"}));
        ASSERT_EQ(writes.size(), 8u);
        EXPECT_GE(writes.back() - writes[6], 2'350'000'000);
        EXPECT_LE(writes.back() - returned, 2'600'000'000);
        drop(1);
        drop(11);
    }
}

// A device's report of the wanted value while its command is held ends the held command and
// its flag, whenever it comes: the device heard the command (a module counted silent may still
// pass telegrams on), or another party switched it so.
TEST_F(RetryServiceTest, AReportOfTheWantedValueEndsAHeldCommandWheneverItComes)
{
    for (const double after : {20.0, 58.0}) {
        SCOPED_TRACE(after);
        EveryInterfaceDriver& radio = driver(1);
        radio.direct = true;
        radio.on = false;
        radio.linkDown = true;
        radio.accepts = false;
        link.ready = false;
        logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
        EXPECT_EQ(heldCommand(1), "switching 1");
        stepAfter(after);
        EXPECT_EQ(notResponding(1), after > 52.5);
        radio.on = true;
        EXPECT_TRUE(contains(report(1, Property::power),
                             "RetryService: desired switching of device 1 considered fulfilled."));
        EXPECT_FALSE(notResponding(1));
        EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
        EXPECT_EQ(heldCommand(1), "");
        link.comeBack();
        EXPECT_TRUE(stepAfter(700).empty());
        EXPECT_EQ(sends(1), 1u);
        radio.calls.clear();
    }
}

// Room heating's expedite of a command the link's return just released changes nothing: the
// command goes out within the first step of the return anyway, and its steps begin anew with
// that write, however long the module hung. The next write waits its step.
TEST_F(RetryServiceTest, ExpeditingAReleasedCommandKeepsItsStepsAfterItsWrite)
{
    link.ready = false;
    for (const std::int64_t id : {1, 11}) {
        driver(id).direct = true;
        driver(id).linkDown = true;
        driver(id).accepts = false;
        logOf([&] { EXPECT_TRUE(device(id).setPower(true)); });
    }
    stepAfter(60);
    stepAfter(0);
    link.comeBack();
    for (const std::int64_t id : {1, 11}) {
        driver(id).linkDown = false;
        driver(id).accepts = true;
    }
    EXPECT_TRUE(contains(stepAfter(0), "RetryService: retrying switching of device 1"));
    EXPECT_EQ(sends(11), 1u) << "released, to go out at the next pass";
    EXPECT_TRUE(retries->expedite(device(11), true));
    for (int pass = 0; pass < 300; ++pass) stepAfter(0.01);
    EXPECT_EQ(sends(1), 2u);
    EXPECT_EQ(sends(11), 2u);
}

// A step that runs late (the main loop held up, other steps due before it) does not bring the
// next write closer: it comes its step's shortest after the late write at the soonest (3.25 s
// for a radio switching's second re-send), and the steps after it keep their own times.
TEST_F(RetryServiceTest, AStepRunLateKeepsTheNextWriteAShortestStepAfterIt)
{
    for (const double late : {3.0, 10.0}) {
        SCOPED_TRACE(late);
        driver(1).direct = true;
        Lines lines = expect(1, RetryValue::switching(true));
        lines = stepAfter(scheduledIn(lines) + late);
        ASSERT_FALSE(lines.empty());
        ASSERT_EQ(lines.front(), "RetryService: retrying switching of device 1");
        EXPECT_GE(scheduledIn(lines), 3.25 - 0.006);
        lines = stepScheduled(lines);
        EXPECT_TRUE(contains(lines, "RetryService: retrying switching of device 1"));
        drop(1);
    }
}

// A missed answer on a link that still carries is one busy moment, not a link gone: the
// command is not written again at once, but on its back-off, or sooner once the link answers a
// frame written after it, but never sooner than a back-off step after its last write: the
// shortest the step can be (2.35 s for a radio device's first, 3.25 s for its second). Its own
// late answer brings nothing forward.
TEST_F(RetryServiceTest, AMissedAnswerIsSentAgainOnTheBackOffOrAStepAfterALaterAnswer)
{
    // Eight more pending devices make each back-off 2 s longer than its shortest.
    for (std::int64_t id = 11; id <= 18; ++id) expect(id, RetryValue::switching(true));
    EveryInterfaceDriver& radio = driver(1);
    radio.direct = true;
    radio.linkDown = true;
    radio.unanswered = true;
    radio.accepts = false;
    link.countWrites(radio);
    Lines lines = logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    EXPECT_FALSE(contains(lines, "RetryService: holding switching of device 1 until its link is back"));
    // 2.1 s to 2.5 s and 0.25 s for each of the nine entries.
    EXPECT_GE(scheduledIn(lines), 4.35);
    EXPECT_LE(scheduledIn(lines), 4.75);
    const std::uint64_t ownFrame = link.written;
    link.answered = ownFrame;
    EXPECT_TRUE(stepAfter(0.2).empty()) << "its own late answer";
    link.answerNewFrame();
    lines = stepAfter(0.1);
    EXPECT_NEAR(scheduledIn(lines), 2.05, 0.006) << "a step after its write";
    EXPECT_TRUE(stepAfter(2.0).empty());
    EXPECT_EQ(sends(1), 1u);
    lines = stepAfter(0.06);
    EXPECT_EQ(lines.front(), "RetryService: retrying switching of device 1");
    EXPECT_EQ(sends(1), 2u);
    // Its own step's time counts on: 3 s to 5 s and 2.25 s after 4.35 s to 4.75 s.
    EXPECT_GE(scheduledIn(lines), 9.6 - 2.41);
    for (std::int64_t id = 11; id <= 18; ++id) drop(id);

    // At once a later frame is answered: the next write still waits a second step, 3.25 s.
    link.answerNewFrame();
    lines = stepAfter(0.01);
    EXPECT_NEAR(scheduledIn(lines), 3.24, 0.006);
    lines = stepAfter(3.25);
    EXPECT_EQ(lines.front(), "RetryService: retrying switching of device 1");
    EXPECT_EQ(sends(1), 3u);

    // A new command is a write too.
    logOf([&] { EXPECT_TRUE(device(1).setPower(false)); });
    EXPECT_EQ(sends(1), 4u);
    link.answerNewFrame();
    stepAfter(0.5);
    EXPECT_TRUE(stepAfter(1.84).empty());
    EXPECT_TRUE(contains(stepAfter(0.42), "RetryService: retrying switching of device 1"));
    EXPECT_EQ(driver(1).calls.back(), "switchPower off");
    EXPECT_EQ(sends(1), 5u);

    // No frame after it is written, and the link writes its answer off as lost: it goes out
    // again a step after its write too, not at its own time.
    for (std::int64_t id = 11; id <= 18; ++id) expect(id, RetryValue::switching(true));
    lines = logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    EXPECT_GE(scheduledIn(lines), 4.35);
    link.settled = link.written;
    EXPECT_NEAR(scheduledIn(stepAfter(1.0)), 1.35, 0.006);
    EXPECT_TRUE(contains(stepAfter(1.36), "RetryService: retrying switching of device 1"));
    EXPECT_EQ(sends(1), 7u);
}

// The write whose missed answer made the module count as silent reached the link: it is a step
// of its command. When the module answers again, the command waits for the next step's shortest
// time after that write, and its steps go on as counted: however often the module falls silent
// at a write and answers a moment later, its writes come a step apart at least and the device is
// flagged after the fifth re-send's check, as when no answer comes.
TEST_F(RetryServiceTest, AWriteThatMakesTheModuleSilentIsAStepOfItsCommand)
{
    const WriteTimes unanswered = lateAnswersRun(11, 0);
    EveryInterfaceDriver& radio = driver(1);
    radio.direct = true;
    radio.linkDown = true;
    radio.unanswered = true;
    radio.accepts = false;
    std::vector<std::int64_t> writes;
    radio.afterCommand = [&] {
        ++link.written;
        link.ready = false;
        writes.push_back(clockNow);
    };
    HL::Random::instance().seed(20261212);
    const std::int64_t start = clockNow;
    logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    double flagged = -1;
    for (int tick = 0; tick < 10'000 && flagged < 0; ++tick) {
        clockNow += 10'000'000;
        // A probe's answer 0.3 s after each write.
        if (!link.ready && clockNow - writes.back() >= 300'000'000) link.comeBack();
        logOf([&] { retries->processDue(); });
        if (notResponding(1)) flagged = static_cast<double>(clockNow - start) / 1e9;
    }
    ASSERT_GE(writes.size(), 2u);
    for (std::size_t write = 1; write < writes.size(); ++write)
        EXPECT_GE(writes[write] - writes[write - 1], 2'350'000'000) << write;
    EXPECT_EQ(writes.size(), unanswered.writes.size());
    EXPECT_NEAR(flagged, unanswered.flagged, 0.011);
}

// A module that hung takes writes but answers none. The writes whose missed answers made it
// count as silent are re-sends like any other; a write into the module once it counts as silent
// asks nothing of it and is no re-send: the command waits for the module's return, and nothing
// more of it is written meanwhile. Once the module answers again the command goes out within the
// first back-off step of the return, but never within the shortest first step (2.35 s) of its
// last write. A long hang flags the device as a held command does, and its report clears it.
// The module shows its return by an answer to a later frame, or to that write itself.
TEST_F(RetryServiceTest, ACommandWrittenIntoASilentModuleGoesOutOnceTheModuleAnswersAgain)
{
    std::vector<std::int64_t> writes;
    // The command, and its re-sends until one is written into the silent module.
    const auto writeIntoSilence = [&](std::int64_t id) {
        EveryInterfaceDriver& radio = driver(id);
        radio.direct = true;
        radio.linkDown = true;
        radio.unanswered = true;
        radio.accepts = false;
        radio.afterCommand = [&] {
            ++link.written;
            writes.push_back(clockNow);
        };
        Lines lines = logOf([&] { EXPECT_TRUE(device(id).setPower(true)); });
        lines = stepScheduled(lines);
        lines = stepScheduled(lines);
        link.ready = false;
        radio.unheard = true;
        lines = stepScheduled(lines);
        EXPECT_TRUE(contains(lines, "RetryService: holding switching of device " + std::to_string(id) +
                                        " until its link is back"));
        EXPECT_EQ(sends(id), 4u);
        radio.linkDown = false;
        radio.unheard = false;
        radio.accepts = true;
    };

    writeIntoSilence(1);
    link.comeBack();
    EXPECT_NEAR(scheduledIn(stepAfter(0.3)), 2.05, 0.006) << "2.35 s after its last write";
    const Lines resent = stepAfter(2.06);
    EXPECT_TRUE(contains(resent, "RetryService: retrying switching of device 1"));
    EXPECT_EQ(sends(1), 5u);
    EXPECT_GE(writes.back() - writes[writes.size() - 2], 2'350'000'000);
    EXPECT_FALSE(notResponding(1));
    drop(1);

    // The module's answer of that very write shows it back as well.
    writeIntoSilence(12);
    link.ready = true;
    link.answered = link.written;
    EXPECT_NEAR(scheduledIn(stepAfter(0.3)), 2.05, 0.006);
    EXPECT_TRUE(contains(stepAfter(2.06), "RetryService: retrying switching of device 12"));
    drop(12);

    writeIntoSilence(11);
    for (int minute = 0; minute < 10; ++minute) stepAfter(60);
    EXPECT_EQ(sends(11), 4u) << "nothing written while the module is silent";
    EXPECT_TRUE(notResponding(11));
    link.comeBack();
    const Lines back = stepAfter(0);
    EXPECT_TRUE(contains(back, "RetryService: scheduling to retry switching of device 11 in 0.00s"));
    EXPECT_TRUE(contains(back, "RetryService: retrying switching of device 11"));
    EXPECT_EQ(sends(11), 5u);
    driver(11).on = true;
    EXPECT_EQ(report(11, Property::power).front(),
              "RetryService: desired switching of device 11 considered fulfilled.");
    EXPECT_FALSE(notResponding(11));
}

// However late the link's answers come, and however many of other frames follow them, an
// unconfirmed switching is written at most once a back-off step and flagged on the back-off's
// own schedule: the same as when no answer comes at all.
TEST_F(RetryServiceTest, LateAnswersNeverSpendTheBackOff)
{
    const WriteTimes own = lateAnswersRun(11, 0);
    // The five re-sends and their check, on the back-off's own schedule.
    ASSERT_EQ(own.writes.size(), 6u);
    EXPECT_GT(own.flagged, 30);
    const struct {
        double delay;
        int more;
    } answerings[] = {{0.18, 0}, {1.0, 0}, {3.0, 0}, {7.0, 0}, {0.18, 1}, {2.0, 3}};
    std::int64_t id = 12;
    for (const auto& answering : answerings) {
        SCOPED_TRACE(::testing::Message() << answering.delay << " s, " << answering.more << " more");
        const WriteTimes late = lateAnswersRun(id++, answering.delay, answering.more);
        // Each re-send is written once in the step it belongs to, at its own time or when an
        // answer brought it forward, never sooner: the flag keeps its time.
        ASSERT_EQ(late.writes.size(), own.writes.size());
        EXPECT_EQ(late.writes.front(), own.writes.front());
        for (std::size_t write = 1; write < own.writes.size(); ++write) {
            EXPECT_GT(late.writes[write], own.writes[write - 1]) << write;
            EXPECT_LE(late.writes[write], own.writes[write]) << write;
        }
        EXPECT_NEAR(late.flagged, own.flagged, 0.005);
        // A frame's own late answer shows no frame lost: alone, it brings nothing forward.
        if (answering.more == 0) {
            EXPECT_EQ(late.writes, own.writes);
        }
    }
}

// A newer app command to a device ends its older one whatever its own outcome: refused, it
// leaves no held "on" to be re-sent after it, and nothing of the older one stays stored.
TEST_F(RetryServiceTest, ARefusedNewerCommandEndsTheOlderOne)
{
    struct Road {
        const char* name;
        std::function<bool(Device&)> command;
    };
    const Road roads[] = {
        {"switching", [](Device& device) { return device.setPower(false); }},
        {"dimming", [](Device& device) { return device.dim(30); }},
        {"setpoint", [](Device& device) { return device.setTargetTemperature(21); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        EveryInterfaceDriver& radio = driver(1);
        radio.direct = true;
        radio.linkDown = true;
        radio.accepts = false;
        link.ready = false;
        logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
        ASSERT_EQ(heldCommand(1), "switching 1");
        // The module is back and refuses the held command's re-send, then the newer command.
        link.comeBack();
        radio.linkDown = false;
        EXPECT_TRUE(contains(stepAfter(0), "RetryService: retrying switching of device 1"));
        const std::size_t sent = sends(1);
        logOf([&] { EXPECT_FALSE(road.command(device(1))); });
        EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
        EXPECT_EQ(heldCommand(1), "");
        radio.accepts = true;
        for (int pass = 0; pass < 3; ++pass) EXPECT_TRUE(stepAfter(700).empty());
        EXPECT_EQ(sends(1), sent + 1);
    }
}

// A held command is the running hub's: a backup made while one was held brings none back, not
// at the restore's load nor at a restart after it.
TEST_F(RetryServiceTest, ARestoreBringsNoHeldCommandBack)
{
    EveryInterfaceDriver& radio = driver(1);
    radio.direct = true;
    radio.linkDown = true;
    radio.accepts = false;
    link.ready = false;
    logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    Database backup(":memory:");
    ASSERT_TRUE(backup.replaceWith(*storage->getDatabase()));
    // The command went out and took effect before the restore.
    link.comeBack();
    radio.linkDown = false;
    radio.accepts = true;
    stepAfter(0);
    radio.on = true;
    report(1, Property::power);
    ASSERT_EQ(heldCommand(1), "");

    const Lines restored = logOf([&] { EXPECT_TRUE(storage->replaceDatabase(backup, nullptr)); });
    EXPECT_FALSE(contains(restored, "RetryService: restoring held switching of device 1 from before the restart"));
    EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
    EXPECT_EQ(heldCommand(1), "");
    const Lines restarted = restart();
    EXPECT_FALSE(contains(restarted, "RetryService: restoring held switching of device 1 from before the restart"));
    link.comeBack();
    EXPECT_TRUE(stepAfter(1).empty());
    EXPECT_EQ(sends(1), 0u);
}

// A restored home ends every entry of the home it replaced, at once: nothing of it is re-sent
// or checked when its time comes.
TEST_F(RetryServiceTest, ARestoreEndsEveryScheduledEntry)
{
    Database backup(":memory:");
    ASSERT_TRUE(backup.replaceWith(*storage->getDatabase()));
    const double firstDue = scheduledIn(expect(1, RetryValue::switching(true)));
    const double lastDue = std::max(firstDue, scheduledIn(expect(2, RetryValue::switching(true))));

    const Lines restored = logOf([&] { EXPECT_TRUE(storage->replaceDatabase(backup, nullptr)); });
    EXPECT_EQ(std::count(restored.begin(), restored.end(), "RetryService: removing all scheduled retries/checks"), 1)
        << ::testing::PrintToString(restored);
    for (std::int64_t id : {1, 2}) EXPECT_FALSE(retries->isSwitchingPending(device(id), true)) << id;
    EXPECT_TRUE(stepAfter(lastDue + 0.1).empty());
    EXPECT_TRUE(stepAfter(700).empty());
    for (std::int64_t id : {1, 2}) EXPECT_EQ(sends(id), 0u) << id;
}

// A held command whose store the file refuses is kept with the deferred writes: once the file
// takes writes again a clean stop stores it, and after the restart it waits and goes out.
TEST_F(RetryServiceTest, AHeldCommandTheFileRefusedIsStoredLater)
{
    driver(1).direct = true;
    driver(1).linkDown = true;
    driver(1).accepts = false;
    link.ready = false;
    ASSERT_TRUE(storage->getDatabase()->exec("PRAGMA query_only = ON;"));
    const Lines held = logOf([&] { EXPECT_TRUE(device(1).setPower(true)); });
    EXPECT_TRUE(contains(held, "RetryService: cannot store the held switching of device 1 now: it waits with "
                               "the deferred writes"));
    ASSERT_TRUE(storage->getDatabase()->exec("PRAGMA query_only = OFF;"));

    const Lines restarted = restart();
    EXPECT_TRUE(contains(restarted, "RetryService: restoring held switching of device 1 from before the restart"));
    EXPECT_EQ(heldCommand(1), "switching 1");
    driver(1).direct = true;
    link.comeBack();
    EXPECT_TRUE(contains(stepAfter(0), "RetryService: retrying switching of device 1"));
    EXPECT_EQ(driver(1).calls, (std::vector<std::string>{"switchPower on"}));
}

// Whatever ends a command that waits for the link, the link's return sends only the commands
// that still wait, each once.
TEST_F(RetryServiceTest, OnlyTheCommandsStillWaitingGoOutWhenTheLinkIsBack)
{
    link.ready = false;
    for (const std::int64_t id : {11, 12, 13, 14, 15}) {
        driver(id).linkDown = true;
        driver(id).accepts = false;
        logOf([&] { EXPECT_TRUE(device(id).setPower(true)); });
    }
    drop(12);
    driver(13).on = true;
    report(13, Property::power);
    logOf([&] { EXPECT_TRUE(device(14).setPower(false)); });
    drop(12);
    logOf([&] { EXPECT_TRUE(device(12).setPower(true)); });
    stepAfter(60);
    EXPECT_TRUE(notResponding(11));
    drop(11);

    link.comeBack();
    for (const std::int64_t id : {11, 12, 13, 14, 15}) {
        driver(id).linkDown = false;
        driver(id).accepts = true;
    }
    std::vector<std::string> retried;
    for (int pass = 0; pass < 5; ++pass) {
        for (const std::string& line : stepAfter(0.001))
            if (line.starts_with("RetryService: retrying ")) retried.push_back(line);
    }
    EXPECT_EQ(retried,
              (Lines{"RetryService: retrying switching of device 15", "RetryService: retrying switching of device 14",
                     "RetryService: retrying switching of device 12"}));
    EXPECT_EQ(driver(14).calls.back(), "switchPower off");
    EXPECT_TRUE(stepAfter(0.001).empty());
}

TEST_F(RetryServiceTest, ExpeditingBringsAPendingSwitchingForward)
{
    // A heating actuator waits 120 s longer: expediting moves it to 2.5 s to 5 s after the send.
    Lines lines = expect(6, RetryValue::switching(true));
    EXPECT_GT(scheduledIn(lines), 120);
    lines = logOf([&] { EXPECT_TRUE(retries->expedite(device(6), true)); });
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "RetryService: expediting desired switching of device 6");
    EXPECT_TRUE(lines[1].starts_with("RetryService: removed scheduled retry/check of device 6 in 12")) << lines[1];
    EXPECT_GE(scheduledIn(lines), 2.5);
    EXPECT_LE(scheduledIn(lines), 5.0);
    // Due within 5 s of the send: nothing more to bring forward.
    EXPECT_EQ(logOf([&] { EXPECT_TRUE(retries->expedite(device(6), true)); }).size(), 1u);

    // Another wanted state, a device without an entry, and one only watched are left alone.
    expect(4, RetryValue::switching(true));
    for (auto [id, on] : {std::pair{6, false}, std::pair{1, true}, std::pair{4, true}}) {
        EXPECT_TRUE(logOf([&] { EXPECT_FALSE(retries->expedite(device(id), on)); }).empty()) << id;
    }
    drop(4);
    expect(4, RetryValue::dimming(30));
    EXPECT_FALSE(retries->expedite(device(4), true));
}

TEST_F(RetryServiceTest, ExpeditingDuringACheckShortensTheBackOffAfterIt)
{
    Lines lines = expect(1, RetryValue::switching(true));
    for (int resend = 1; resend <= 5; ++resend) lines = stepScheduled(lines);
    ASSERT_TRUE(lines.back().starts_with("RetryService: scheduling to check")) << lines.back();
    EXPECT_EQ(logOf([&] { EXPECT_TRUE(retries->expedite(device(1), true)); }),
              (Lines{"RetryService: expediting desired switching of device 1",
                     "RetryService: Check pending. Will schedule expedite after check is due."}));
    lines = stepScheduled(lines);
    EXPECT_TRUE(notResponding(1));
    // 2.5 s to 5 s after the fifth send, which was 3 s ago.
    EXPECT_GE(scheduledIn(lines), -0.52);
    EXPECT_LE(scheduledIn(lines), 2.02);
}

TEST_F(RetryServiceTest, RemovingADeviceDropsItsEntryAndItsScheduledStep)
{
    expect(1, RetryValue::switching(true));
    expect(11, RetryValue::switching(true));
    const Lines lines = logOf([&] { device(1).onLearnStateChanged(); });
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("RetryService: removed scheduled retry/check of device 1 in ");
    }));
    EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
    EXPECT_TRUE(retries->isSwitchingPending(device(11), true));
    stepAfter(6);
    stepAfter(0);
    EXPECT_EQ(sends(1), 0u);
    EXPECT_EQ(sends(11), 1u);
    // A device without an entry: nothing to do, nothing logged.
    EXPECT_TRUE(drop(1).empty());
}

// A driver that reports the new state while it sends ends the expectation inside the re-send.
TEST_F(RetryServiceTest, AReportDuringTheResendEndsTheExpectation)
{
    Lines lines = expect(1, RetryValue::switching(true));
    driver(1).afterCommand = [&] {
        driver(1).on = true;
        device(1).markChanged(Property::power);
    };
    lines = stepScheduled(lines);
    EXPECT_EQ(lines, (Lines{"RetryService: retrying switching of device 1",
                            "RetryService: desired switching of device 1 considered fulfilled."}));
    EXPECT_FALSE(retries->isSwitchingPending(device(1), true));
    EXPECT_TRUE(stepAfter(1000).empty());
}

} // namespace

namespace {

struct ForeignCommand {
    std::string service; // of the zwave-ad thing
    std::string type;
    std::string valueType;
    std::string value; // JSON
};

class RetryServiceCommandTest : public RetryServiceTest {
protected:
    // Another party's command on the bus, as the endpoint receives it.
    Lines command(const ForeignCommand& c, const std::string& topicStart = "pt:j1/mt:cmd")
    {
        const std::string topic = topicStart + "/rt:dev/rn:zw/ad:1/sv:" + c.service;
        const std::string payload = R"({"serv":")" + c.service.substr(0, c.service.find('/')) + R"(","type":")" +
                                    c.type + R"(","val_t":")" + c.valueType + R"(","val":)" + c.value +
                                    R"(,"ver":"1","src":"app"})";
        return logOf([&] { veskHandler->onMqttCommand(HL::StringView(topic), HL::StringView(payload)); });
    }
};

TEST_F(RetryServiceCommandTest, AContradictingCommandOfAnotherPartyCancelsTheEntry)
{
    const std::string binary = "out_bin_switch/ad:4_0", level = "out_lvl_switch/ad:4_1", thermostat = "thermostat/ad:4_2";
    const std::string heat = R"({"type":"HEAT","unit":"c","temp":)";
    struct Case {
        RetryValue value;
        ForeignCommand command;
        bool cancels;
    };
    const Case cases[] = {
        {RetryValue::switching(true), {binary, "cmd.binary.set", "bool", "false"}, true},
        {RetryValue::switching(true), {binary, "cmd.binary.set", "bool", "true"}, false},
        {RetryValue::switching(true), {binary, "cmd.binary.set", "string", "\"false\""}, false},
        {RetryValue::switching(true), {binary, "cmd.lvl.set", "int", "0"}, false},
        {RetryValue::dimming(40), {level, "cmd.lvl.set", "int", "40"}, false},
        {RetryValue::dimming(40), {level, "cmd.lvl.set", "int", "41"}, true},
        {RetryValue::dimming(40), {level, "cmd.lvl.set", "int", "41.5"}, false},
        {RetryValue::switching(true), {level, "cmd.lvl.set", "int", "0"}, true},
        {RetryValue::switching(true), {level, "cmd.lvl.set", "int", "20"}, false},
        {RetryValue::dimming(30), {level, "cmd.binary.set", "bool", "true"}, false},
        {RetryValue::dimming(30), {level, "cmd.binary.set", "bool", "false"}, true},
        {RetryValue::dimming(0), {level, "cmd.binary.set", "bool", "true"}, true},
        {RetryValue::changingSetpoint(21.0), {thermostat, "cmd.setpoint.set", "str_map", heat + R"("22.5"})"}, true},
        {RetryValue::changingSetpoint(22.45), {thermostat, "cmd.setpoint.set", "str_map", heat + R"("22.5"})"}, false},
        {RetryValue::changingSetpoint(22.45), {thermostat, "cmd.setpoint.set", "str_map", heat + "22.5}"}, false},
        {RetryValue::changingSetpoint(22.45), {thermostat, "cmd.setpoint.set", "str_map",
                                               R"({"type":"heat","unit":"F","temp":"22.5"})"}, true},
        {RetryValue::changingSetpoint(22.45), {thermostat, "cmd.setpoint.set", "str_map",
                                               R"({"type":"heat","temp":"22.5"})"}, true},
        {RetryValue::changingSetpoint(21.0), {thermostat, "cmd.setpoint.set", "str_map",
                                              R"({"type":"heat","unit":"C","temp":"warm"})"}, false},
        {RetryValue::changingSetpoint(21.0), {thermostat, "cmd.setpoint.set", "str_map",
                                              R"({"type":"cool","unit":"C","temp":"25"})"}, false},
        {RetryValue::switching(true), {thermostat, "cmd.setpoint.set", "str_map", heat + R"("25"})"}, false},
    };
    for (const Case& c : cases) {
        drop(1);
        driver(1).learned = false; // so that no value counts as reached already
        expect(1, c.value);
        const Lines lines = command(c.command);
        const std::string what = c.command.service + " " + c.command.type + " " + c.command.value;
        if (c.cancels) {
            ASSERT_EQ(lines.size(), 2u) << what;
            EXPECT_EQ(lines[0], "RetryService: cancelling scheduled retry/check of device 1") << what;
            EXPECT_TRUE(lines[1].starts_with("RetryService: removed scheduled retry/check of device 1 in ")) << what;
        } else {
            EXPECT_TRUE(lines.empty()) << what;
            EXPECT_EQ(drop(1).size(), 1u) << what; // still scheduled
        }
    }
}

// Only commands cancel: the same text as an event leaves the entry running.
TEST_F(RetryServiceCommandTest, AContradictionOutsideTheCommandTopicsCancelsNothing)
{
    expect(1, RetryValue::switching(true));
    EXPECT_TRUE(command({"out_bin_switch/ad:4_0", "cmd.binary.set", "bool", "false"}, "pt:j1/mt:evt").empty());
    EXPECT_EQ(drop(1).size(), 1u); // still scheduled
}

TEST_F(RetryServiceCommandTest, OnlyTheLowestDeviceWithAnEntryOnTheServiceIsConsidered)
{
    const ForeignCommand off{"out_bin_switch/ad:4_0", "cmd.binary.set", "bool", "false"};
    expect(1, RetryValue::switching(true));
    driver(11).on = true;
    expect(11, RetryValue::switching(false));
    EXPECT_EQ(command(off).front(), "RetryService: cancelling scheduled retry/check of device 1");
    // Device 11 is first now, and wants what the command says.
    EXPECT_TRUE(command(off).empty());
    EXPECT_TRUE(retries->isSwitchingPending(device(11), false));
    // A device that drives its own radio is never cancelled by the bus.
    driver(11).direct = true;
    expect(11, RetryValue::switching(true));
    EXPECT_TRUE(command(off).empty());
    EXPECT_TRUE(retries->isSwitchingPending(device(11), true));
}

} // namespace
