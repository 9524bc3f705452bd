// The radio's commands under a module that hangs and comes back, as the write fault sweep is
// for storage. Six actuators behind the hub's module obey its telegrams and report their state,
// and each case gives them, from the app ("set") and the bus ("cmd.binary.set",
// "cmd.lvl.set"), the commands of one timeline: seven taps on and off in turn to one relay, the
// last one "on"; a dimming; a dimming, and a newer one to the same dimmer written just before the
// module comes back; a switching to a relay that is then deleted; a switching to a relay whose
// wall switch then reports the wanted state; a switching to another relay after the taps. The
// module hangs before the taps, amid them, or so that it comes back just after the last one,
// in one of three ways (it loses what it is sent, it stops reading its line, it
// keeps the frames), for a while, and comes back in one of three ways (answering at once,
// working off what it kept, or with its first answer past the hub's time-out). After the return
// each case checks:
// - every device's last command goes out within the first back-off step of the return (its
//   longest: 2.5 s for a switching, 7.5 s for a dimming, 0.25 s for each device with an entry,
//   and a tolerance for the harness), is its last telegram, and goes out from the hub once; none
//   of its older commands goes out after the return but those the module had kept;
// - no two writes of a device after its last command come closer than its shortest step;
// - a device is flagged not responding only while neither the module nor the device was heard:
//   not once the hub heard the module again, not after its own report of the wanted state, and
//   at the end neither a device nor the app's error component (504) shows a problem;
// - each device's state is its last command's once it reported it.
// The daemon's clock cannot be moved, so a hang lasts as long as it says: CI runs the hangs of
// 5 s, before the 52.5 s that flags a held command, at every point, and of 60 s, after it, with
// the return after the taps. HL_RADIO_FAULT_SWEEP=all also runs the 60 s hangs at the other
// points and the 5 min hangs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RadioFixture.h"

namespace e2e {
namespace {

using nlohmann::json;
using Clock = EnOceanModule::Clock;
using Hang = EnOceanModule::Hang;
using Return = EnOceanModule::Return;
using std::chrono::milliseconds;

constexpr std::uint32_t baseId = 0xFF800000u;
constexpr std::uint32_t firstAddress = 0x0199AA00u;

enum class Model { relay, dimmer };

struct ModelRow {
    Model model;
    const char* name;
    const char* service;
    // The shortest and the longest first back-off step of a radio device, without the 0.25 s
    // of each device with an entry: the lowest and the highest random part and the kind's base.
    milliseconds shortestStep;
    milliseconds longestFirstStep;
};

constexpr std::array<ModelRow, 2> models{{
    {Model::relay, "FSR61", "out_bin_switch", milliseconds(2100), milliseconds(2500)},
    {Model::dimmer, "FUD61", "out_lvl_switch", milliseconds(7100), milliseconds(7500)},
}};
static_assert([] {
    for (std::size_t row = 0; row < models.size(); ++row)
        if (static_cast<std::size_t>(models[row].model) != row) return false;
    return true;
}());

const ModelRow& modelRow(Model model)
{
    return models[static_cast<std::size_t>(model)];
}

constexpr milliseconds perEntry(250);
// What the harness adds to a bound: the module's thread and the daemon's main loop on a loaded
// machine, and the hub's wait for an answer.
constexpr milliseconds harnessTolerance(500);
// A write read late by the module's thread looks closer to the next one than it was.
constexpr milliseconds spacingTolerance(200);

// The actuators: device 100 + k at the radio ID firstAddress + k obeys the hub's sender offset k.
struct DeviceRow {
    std::int64_t id;
    Model model;
    const char* role;
};

constexpr std::array<DeviceRow, 6> devices{{
    {101, Model::relay, "taps on and off"},
    {102, Model::dimmer, "a dimming"},
    {103, Model::dimmer, "a newer dimming"},
    {104, Model::relay, "deleted"},
    {105, Model::relay, "reported from the wall"},
    {106, Model::relay, "another relay"},
}};

constexpr std::uint32_t addressOf(std::int64_t id)
{
    return firstAddress + std::uint32_t(id - 100);
}
constexpr std::uint32_t senderFor(std::int64_t id)
{
    return baseId + std::uint32_t(id - 100);
}

const DeviceRow* deviceOfSender(std::uint32_t sender)
{
    for (const DeviceRow& row : devices)
        if (senderFor(row.id) == sender) return &row;
    return nullptr;
}

// What the hub commands a device: a relay on (1) or off (0), a dimmer to a level (0 is off).
struct Command {
    int value;
    bool operator==(const Command&) const = default;
};

enum class Action { appPower, busPower, appDim, busDim, remove, wallReport };

// What a step of the timeline is timed from.
enum class Anchor {
    // The burst of taps.
    taps,
    // The hang's start, plus `ofHang` of its length.
    hang,
    // The module's return.
    comeBack,
    count,
};

struct Step {
    Anchor anchor;
    double seconds;
    double ofHang;
    std::int64_t device;
    Action action;
    int value;
};

constexpr double tapGap = 0.3;

constexpr std::array<Step, 15> timeline{{
    {Anchor::taps, 0 * tapGap, 0, 101, Action::appPower, 1},
    {Anchor::taps, 1 * tapGap, 0, 101, Action::busPower, 0},
    {Anchor::taps, 2 * tapGap, 0, 101, Action::appPower, 1},
    {Anchor::taps, 3 * tapGap, 0, 101, Action::busPower, 0},
    {Anchor::taps, 4 * tapGap, 0, 101, Action::appPower, 1},
    {Anchor::taps, 5 * tapGap, 0, 101, Action::busPower, 0},
    {Anchor::taps, 6 * tapGap, 0, 101, Action::appPower, 1},
    // Another relay's: just after the module came back, when it comes back after the taps.
    {Anchor::taps, 6 * tapGap + 0.6, 0, 106, Action::appPower, 1},
    {Anchor::hang, 0.15, 0, 102, Action::busDim, 40},
    {Anchor::hang, 0.45, 0, 103, Action::appDim, 30},
    {Anchor::hang, 0.8, 0, 104, Action::appPower, 1},
    {Anchor::hang, 1.05, 0, 105, Action::busPower, 1},
    // What ends a command otherwise, while the hang lasts: past the 15 s after its write in
    // which the hub took a report for an answer to it, in a long hang.
    {Anchor::hang, 1.0, 0.4, 104, Action::remove, 0},
    {Anchor::hang, 1.2, 0.45, 105, Action::wallReport, 1},
    // Written into the hung module just before it comes back.
    {Anchor::comeBack, -0.45, 0, 103, Action::busDim, 70},
}};

constexpr double lastTap = 6 * tapGap;

enum class Point { beforeTheTaps, amidTheTaps, endsAfterTheTaps };

struct PointRow {
    Point point;
    const char* name;
    // When the taps begin after the hang began: `seconds`, plus `ofHang` of the hang's length.
    double seconds;
    double ofHang;
};

constexpr std::array<PointRow, 3> points{{
    {Point::beforeTheTaps, "HangsBeforeTheTaps", 0.1, 0},
    // After the third tap has gone out and been answered.
    {Point::amidTheTaps, "HangsAmidTheTaps", -(2 * tapGap + 0.15), 0},
    // The module comes back just after the last tap, which it lost: the other relay's switching
    // is the first frame after the return.
    {Point::endsAfterTheTaps, "ComesBackAfterTheTaps", -(lastTap + 0.3), 1},
}};

struct ModeRow {
    Hang hang;
    Return comeBack;
    const char* name;
};

// A module that lost what it was sent has nothing to work off: its return with the kept frames
// is the one at once.
constexpr std::array<ModeRow, 8> modes{{
    {Hang::LosesFrames, Return::AnswersAtOnce, "LosesFramesAnswersAtOnce"},
    {Hang::LosesFrames, Return::AnswersLate, "LosesFramesAnswersLate"},
    {Hang::StopsReading, Return::AnswersAtOnce, "StopsReadingAnswersAtOnce"},
    {Hang::StopsReading, Return::AnswersKeptFrames, "StopsReadingAnswersItsLine"},
    {Hang::StopsReading, Return::AnswersLate, "StopsReadingAnswersLate"},
    {Hang::KeepsFrames, Return::AnswersAtOnce, "KeepsFramesAnswersAtOnce"},
    {Hang::KeepsFrames, Return::AnswersKeptFrames, "KeepsFramesAnswersThem"},
    {Hang::KeepsFrames, Return::AnswersLate, "KeepsFramesAnswersLate"},
}};

struct DurationRow {
    std::chrono::seconds length;
    const char* name;
    // At which points CI runs it; HL_RADIO_FAULT_SWEEP=all runs it at every point.
    std::vector<Point> inCi;
};

const std::array<DurationRow, 3> durations{{
    {std::chrono::seconds(5), "For5s", {Point::beforeTheTaps, Point::amidTheTaps, Point::endsAfterTheTaps}},
    {std::chrono::seconds(60), "For60s", {Point::endsAfterTheTaps}},
    {std::chrono::seconds(300), "For5min", {}},
}};

struct SweepCase {
    const ModeRow* mode;
    const PointRow* point;
    const DurationRow* duration;
};

std::string nameOf(const SweepCase& sweep)
{
    return std::string(sweep.mode->name) + sweep.point->name + sweep.duration->name;
}

// For the test's name in listings and failures.
void PrintTo(const SweepCase& sweep, std::ostream* out)
{
    *out << nameOf(sweep);
}

bool wholeSweep()
{
    const char* value = std::getenv("HL_RADIO_FAULT_SWEEP");
    return value && std::string_view(value) == "all";
}

std::vector<SweepCase> sweptCases()
{
    std::vector<SweepCase> cases;
    for (const DurationRow& duration : durations)
        for (const PointRow& point : points) {
            const bool inCi = std::find(duration.inCi.begin(), duration.inCi.end(), point.point) != duration.inCi.end();
            if (!inCi && !wholeSweep()) continue;
            for (const ModeRow& mode : modes) cases.push_back({&mode, &point, &duration});
        }
    return cases;
}

// The command a telegram of the hub carries to a device of the model; none for another one.
std::optional<Command> commandOf(Model model, const Bytes& frame)
{
    const Bytes radio = EnOceanModule::dataOf(frame);
    switch (model) {
    case Model::relay:
        // The FSR61 takes 0x70 as on, 0x50 as off.
        if (radio.size() != 7 || radio[0] != rps) return std::nullopt;
        return Command{radio[1] == 0x70 ? 1 : 0};
    case Model::dimmer:
        // The FUD61's 4BS: 0x02, the level, the speed, 0x09 on or 0x08 off.
        if (radio.size() != 10 || radio[0] != fourBs) return std::nullopt;
        return Command{radio[4] == 0x09 ? int(radio[2]) : 0};
    }
    return std::nullopt;
}

// The status telegram the actuator sends once it obeyed the command.
Bytes statusOf(Model model, std::int64_t id, Command command)
{
    Bytes data;
    std::uint8_t rorg = rps;
    switch (model) {
    case Model::relay:
        data = {std::uint8_t(command.value ? 0x70 : 0x50)};
        break;
    case Model::dimmer:
        rorg = fourBs;
        data = {0x02, std::uint8_t(command.value), 0x00, std::uint8_t(command.value ? 0x09 : 0x08)};
        break;
    }
    Bytes telegram{rorg};
    telegram.insert(telegram.end(), data.begin(), data.end());
    for (int shift = 24; shift >= 0; shift -= 8) telegram.push_back(std::uint8_t(addressOf(id) >> shift));
    telegram.push_back(0);
    return EnOceanModule::frame(EnOceanModule::radioErp1, telegram, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x48, 0});
}

std::string seedScript()
{
    std::string rows, properties;
    for (const DeviceRow& row : devices) {
        const std::string id = std::to_string(row.id);
        const char* separator = rows.empty() ? "(" : ", (";
        rows += separator + id + ", '" + modelRow(row.model).name + "', NULL, NULL, NULL, NULL)";
        properties += std::string(properties.empty() ? "(" : ", (") + id + ", 'deviceAddr', '" +
                      hex(addressOf(row.id)) + "'), (" + id + ", 'offset', '" + std::to_string(row.id - 100) + "'), (" +
                      id + ", 'power', 'off')";
        if (row.model == Model::dimmer) properties += ", (" + id + ", 'dimValue', '0')";
    }
    // At debug level the hub logs each notification of the app as it sends it.
    return "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES " + rows +
           "; INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES " + properties +
           "; INSERT INTO setting VALUES ('loglevel', 'debug');";
}

// Whether the data of a notification of the app flags the device not responding.
bool flagsDevice(const json& data, std::int64_t id)
{
    if (field(data, "/component") != "device") return false;
    const json param = field(data, "/param");
    return param.is_object() && param.value("id", json()) == id && param.value("problem", json()) == true;
}

// The hub's log line as it reads the module's first answer after a silence, and the start of its
// line for each notification of the app.
constexpr std::string_view heardAgain = "EnOcean: The gateway answers again.";
constexpr std::string_view broadcasting = "Message: broadcasting ";

// What one device was told, as the checks read it.
struct Told {
    std::optional<Command> last;
    Clock::time_point lastAt;
    bool removed = false;
    // The app's frames before which its own report of the wanted state had been taken.
    std::optional<std::size_t> reportedBeforeFrame;
};

class RadioFaultSweep : public RadioFixture, public ::testing::WithParamInterface<SweepCase> {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(seedDatabase(seedScript()));
        ASSERT_TRUE(module.isOpen());
        module.setRadio([](const Bytes& frame) -> std::optional<Bytes> {
            const DeviceRow* row = deviceOfSender(e2e::senderOf(frame));
            if (!row) return std::nullopt;
            const std::optional<Command> command = commandOf(row->model, frame);
            if (!command) return std::nullopt;
            return statusOf(row->model, row->id, *command);
        });
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    const SweepCase& sweep() const { return GetParam(); }
    std::chrono::duration<double> hangLength() const { return sweep().duration->length; }

    Told& told(std::int64_t id) { return told_[std::size_t(id - 101)]; }

    void run(const Step& step)
    {
        const DeviceRow& row = devices[std::size_t(step.device - 101)];
        const std::string topic = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:" + std::string(modelRow(row.model).service) +
                                  "/ad:" + hex(addressOf(row.id));
        json request;
        switch (step.action) {
        case Action::appPower:
            request = {{"cmd", "set"},
                       {"component", "device"},
                       {"id", row.id},
                       {"param", {{"power", step.value ? "on" : "off"}}}};
            break;
        case Action::appDim:
            request = {{"cmd", "set"}, {"component", "device"}, {"id", row.id}, {"param", {{"dimValue", step.value}}}};
            break;
        case Action::busPower:
            EXPECT_TRUE(
                bus.publish(topic, busCommand(modelRow(row.model).service, "cmd.binary.set", "bool", step.value != 0)));
            break;
        case Action::busDim:
            EXPECT_TRUE(bus.publish(topic, busCommand(modelRow(row.model).service, "cmd.lvl.set", "int", step.value)));
            break;
        case Action::remove:
            request = {{"cmd", "delete"}, {"component", "device"}, {"id", row.id}, {"param", nullptr}};
            told(row.id).removed = true;
            break;
        case Action::wallReport:
            reportFromTheWall(row, Command{step.value});
            return;
        }
        if (!request.is_null()) {
            EXPECT_TRUE(app.submit(request));
        }
        if (step.action != Action::remove) {
            told(row.id).last = Command{step.value};
            told(row.id).lastAt = Clock::now();
        }
    }

    // The device's own status telegram; returns once the hub has taken it (its report is on the bus).
    void reportFromTheWall(const DeviceRow& row, Command state)
    {
        const std::size_t from = bus.count();
        module.inject(statusOf(row.model, row.id, state));
        const std::string topic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:" + std::string(modelRow(row.model).service) +
                                  "/ad:" + hex(addressOf(row.id));
        EXPECT_TRUE(event(topic, state.value != 0, from, "evt.binary.report")) << "the wall's report was not taken";
        told(row.id).reportedBeforeFrame = app.count();
    }

    // Gives the timeline's commands, hangs the module and brings it back after the hang's length.
    void playTimeline()
    {
        struct Event {
            Clock::time_point at;
            const Step* step; // none: the hang, then the return
        };
        const auto after = [](Clock::time_point from, double seconds) {
            return from + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        };
        const double length = hangLength().count();
        const PointRow& point = *sweep().point;
        // The hang begins once the taps before it are given.
        const Clock::time_point hangsAt =
            after(Clock::now(), std::max(0.0, -(point.seconds + point.ofHang * length)) + 0.2);
        const Clock::time_point taps = after(hangsAt, point.seconds + point.ofHang * length);
        const Clock::time_point returnsAt = after(hangsAt, length);
        std::vector<Event> events{{hangsAt, nullptr}, {returnsAt, nullptr}};
        const std::array<Clock::time_point, std::size_t(Anchor::count)> anchors{taps, hangsAt, returnsAt};
        for (const Step& step : timeline)
            events.push_back({after(anchors[std::size_t(step.anchor)], step.seconds + step.ofHang * length), &step});
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.at < b.at; });
        bool hung = false;
        for (const Event& event : events) {
            std::this_thread::sleep_until(event.at);
            if (event.step) {
                run(*event.step);
            } else if (!hung) {
                hungAt_ = Clock::now();
                module.hang(sweep().mode->hang);
                hung = true;
            } else {
                recoveredAt_ = Clock::now();
                linesAtRecovery_ = daemon.lineCount();
                module.recover(sweep().mode->comeBack);
            }
        }
    }

    std::size_t entriesAtMost() const { return devices.size(); }

    // The longest first step of the device's kind, with every device holding an entry.
    Clock::duration longestFirstStep(Model model) const
    {
        return modelRow(model).longestFirstStep + perEntry * entriesAtMost() + harnessTolerance;
    }

    // The device's telegrams the module passed on after its return, in order.
    std::vector<EnOceanModule::Received> passedOnAfterReturn(const DeviceRow& row,
                                                             const std::vector<EnOceanModule::Received>& received) const
    {
        std::vector<EnOceanModule::Received> passed;
        for (const EnOceanModule::Received& frame : received)
            if (frame.passedOnAt && *frame.passedOnAt >= recoveredAt_ &&
                e2e::senderOf(frame.frame) == senderFor(row.id))
                passed.push_back(frame);
        std::stable_sort(passed.begin(), passed.end(),
                         [](const auto& a, const auto& b) { return *a.passedOnAt < *b.passedOnAt; });
        return passed;
    }

    static double secondsBetween(Clock::time_point from, Clock::time_point to)
    {
        return std::chrono::duration<double>(to - from).count();
    }

    // Its last command goes out within the first step of the return, once from the hub, and is
    // its last telegram; of its older ones only those the module kept go out after the return.
    // Whether it went out at all.
    bool checkLastCommandGoesOut(const DeviceRow& row, const std::vector<EnOceanModule::Received>& received,
                                 Clock::time_point returned)
    {
        const Told& what = told(row.id);
        const std::vector<EnOceanModule::Received> passed = passedOnAfterReturn(row, received);
        int fromHub = 0;
        std::optional<double> firstAfter;
        for (const EnOceanModule::Received& frame : passed) {
            const std::optional<Command> command = commandOf(row.model, frame.frame);
            if (command != what.last) {
                EXPECT_TRUE(frame.kept) << "device " << row.id << " (" << row.role << "): an older command "
                                        << (command ? command->value : -1) << " went out "
                                        << secondsBetween(returned, *frame.passedOnAt) << " s after the return";
                continue;
            }
            fromHub += !frame.kept;
            if (!firstAfter) firstAfter = secondsBetween(returned, *frame.passedOnAt);
        }
        const double bound = std::chrono::duration<double>(longestFirstStep(row.model)).count();
        if (!firstAfter) {
            ADD_FAILURE() << "device " << row.id << " (" << row.role << "): its last command " << what.last->value
                          << " did not go out within " << bound << " s of the return";
            return false;
        }
        EXPECT_LE(*firstAfter, bound) << "device " << row.id << " (" << row.role << "): its last command went out late";
        EXPECT_LE(fromHub, 1) << "device " << row.id << " (" << row.role << "): its last command went out " << fromHub
                              << " times";
        EXPECT_EQ(commandOf(row.model, passed.back().frame), what.last)
            << "device " << row.id << " (" << row.role << "): an older command went out after its last one";
        return true;
    }

    // A command that ended (its device deleted, or reported in the wanted state) never goes out
    // from the hub after the return.
    void checkNothingGoesOut(const DeviceRow& row, const std::vector<EnOceanModule::Received>& received)
    {
        for (const EnOceanModule::Received& frame : passedOnAfterReturn(row, received))
            EXPECT_TRUE(frame.kept) << "device " << row.id << " (" << row.role << "): a command went out "
                                    << secondsBetween(recoveredAt_, *frame.passedOnAt)
                                    << " s after the module's recovery";
    }

    // The hub's writes of a device after its last command, as the module read them live.
    void checkWriteSpacing(const DeviceRow& row, const std::vector<EnOceanModule::Received>& received)
    {
        const Told& what = told(row.id);
        std::optional<Clock::time_point> previous;
        for (const EnOceanModule::Received& frame : received) {
            if (!frame.readLive || frame.readAt < what.lastAt || e2e::senderOf(frame.frame) != senderFor(row.id))
                continue;
            if (previous) {
                EXPECT_GE(frame.readAt - *previous, modelRow(row.model).shortestStep + perEntry - spacingTolerance)
                    << "device " << row.id << " (" << row.role << "): two writes "
                    << secondsBetween(*previous, frame.readAt) << " s apart";
            }
            previous = frame.readAt;
        }
    }

    // Whether a notification of the app from the frame `from` on flags the device.
    bool flaggedFrom(std::int64_t id, std::size_t from) const
    {
        const std::vector<std::string> frames = app.frames();
        for (std::size_t at = from; at < frames.size(); ++at) {
            const json frame = json::parse(frames[at], nullptr, false);
            if (field(frame, "/msg/type") == "notify" && flagsDevice(field(frame, "/msg/data"), id)) return true;
        }
        return false;
    }

    // The line of the hub's log where it heard the module again after its recovery. A flag sent
    // before it is right, the module still silent to the hub: also one sent after the module's
    // answer, which the hub reads only on its next pass, or one the app takes after the test saw
    // the module return. A dimming given as the hang begins is held from its first re-send, some
    // 7.5 s later, so its flag falls about when a hang of 60 s ends. The hub's main thread logs
    // this line and each notification in the order it does them, which neither the app's frames
    // nor the module's times can tell. Without the line the hub never counted the module silent,
    // and no flag is right after the recovery.
    std::size_t heardAgainLine() const
    {
        const std::vector<std::string> lines = daemon.lines();
        for (std::size_t at = linesAtRecovery_; at < lines.size(); ++at)
            if (lines[at] == heardAgain) return at;
        return linesAtRecovery_;
    }

    // Whether a notification of the app the hub logged from the line `from` on flags the device.
    bool flaggedInLogFrom(std::int64_t id, std::size_t from) const
    {
        const std::vector<std::string> lines = daemon.lines(startingWith(broadcasting), from);
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return flagsDevice(json::parse(line.substr(broadcasting.size()), nullptr, false), id);
        });
    }

    bool showsState(const DeviceRow& row, Command state)
    {
        const char* member = row.model == Model::relay ? "power" : "dimValue";
        const json value = row.model == Model::relay ? json(state.value ? "on" : "off") : json(state.value);
        return eventually([&] { return device(row.id)["param"][member] == value; }, milliseconds(5000));
    }

    // Its last command went out before the hang, and the device obeyed it.
    bool doneBeforeTheHang(const DeviceRow& row, const std::vector<EnOceanModule::Received>& received)
    {
        const Told& what = told(row.id);
        return std::any_of(received.begin(), received.end(), [&](const EnOceanModule::Received& frame) {
            return frame.passedOnAt && *frame.passedOnAt < hungAt_ && frame.readAt >= what.lastAt &&
                   e2e::senderOf(frame.frame) == senderFor(row.id) && commandOf(row.model, frame.frame) == what.last;
        });
    }

    std::array<Told, devices.size()> told_{};
    Clock::time_point hungAt_;
    Clock::time_point recoveredAt_;
    std::size_t linesAtRecovery_ = 0;
};

TEST_P(RadioFaultSweep, LastCommandsGoOut)
{
    playTimeline();
    ASSERT_TRUE(module.waitForReturn()) << "the hub never wrote to the module again";
    const Clock::time_point returned = *module.returnedAt();
    // Every bound has passed: what goes out later is late, or should not go out at all.
    Clock::time_point watchedUntil = returned;
    for (const DeviceRow& row : devices) watchedUntil = std::max(watchedUntil, returned + longestFirstStep(row.model));
    std::this_thread::sleep_until(watchedUntil);
    const std::vector<EnOceanModule::Received> received = module.received();
    const std::size_t heard = heardAgainLine();

    for (const DeviceRow& row : devices) {
        SCOPED_TRACE(row.role);
        const Told& what = told(row.id);
        bool reported = true;
        if (what.removed || what.reportedBeforeFrame || doneBeforeTheHang(row, received)) {
            checkNothingGoesOut(row, received);
        } else {
            reported = checkLastCommandGoesOut(row, received, returned);
            checkWriteSpacing(row, received);
        }
        if (what.removed) continue;
        EXPECT_FALSE(flaggedInLogFrom(row.id, heard))
            << "device " << row.id << " flagged after the hub heard the module again";
        if (what.reportedBeforeFrame) {
            EXPECT_FALSE(flaggedFrom(row.id, *what.reportedBeforeFrame))
                << "device " << row.id << " flagged after it reported the wanted state";
        }
        if (reported) {
            EXPECT_TRUE(showsState(row, *what.last)) << "device " << row.id << ": " << device(row.id).dump();
        }
        EXPECT_EQ(device(row.id)["problem"], false) << "device " << row.id << " still flagged";
    }
    EXPECT_EQ(errorCodes(), json::array()) << "the app still shows the module not answering";
    std::printf("radio fault sweep: %s %s\n", nameOf(sweep()).c_str(), HasFailure() ? "failed" : "passed");
}

INSTANTIATE_TEST_SUITE_P(, RadioFaultSweep, ::testing::ValuesIn(sweptCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) { return nameOf(info.param); });

} // namespace
} // namespace e2e
