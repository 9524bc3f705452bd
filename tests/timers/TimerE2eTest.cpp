// Timers seen from outside: added, edited and deleted over the WebSocket with their rows, and
// fired by the running daemon at their time.
#include "harness/Harness.h"
#include "tests/data/AppRequests.h"

#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>

namespace e2e {
namespace {

using nlohmann::json;

using AppRequests::errorOf;
using AppRequests::request;

// The daemon runs with TZ=UTC: local texts are UTC texts without the Z.
std::string localText(std::time_t time, const char* format)
{
    // The buffer must hold the text and its final zero. The longest format used here, a date and
    // time with a Z, needs 21 characters of the 32; a result that did not fit would leave the
    // contents undefined.
    std::tm broken{};
    gmtime_r(&time, &broken);
    char text[32];
    std::strftime(text, sizeof text, format, &broken);
    return text;
}

// Each test starts its own daemon and connects one client to it. Tests send a request, wait for
// the notification it causes, and look at the database file only after the daemon has stopped.
class TimerE2eTest : public DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        // The order matters: the base class prepares the daemon, which must run before the client
        // can connect. A fatal failure here skips the test body.
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    }

    json send(json data) { return AppRequests::send(app, std::move(data)); }

    // The data of the first notification at or after `from` with this cmd, component and id.
    std::optional<json> notification(std::string_view cmd, std::string_view component, const json& id, size_t from)
    {
        // All four fields must match, as other notifications may arrive in between. The caller
        // takes app.count() before its request and passes it as from; taken afterwards, it could
        // already be past the frame and the wait would end with nothing.
        const auto matches = [&](const json& frame) {
            return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/cmd") == cmd
                && field(frame, "/msg/data/component") == component && field(frame, "/msg/data/id") == id;
        };
        // Waits up to kWait and gives no value if nothing matched, so callers assert has_value()
        // before they use the result.
        const std::optional<json> frame = app.waitFor(matches, kWait, from);
        return frame ? std::optional<json>((*frame)["msg"]["data"]) : std::nullopt;
    }

    AppClient app;
};

// Three timers are accepted, one is edited and one deleted, and every refused request must leave
// nothing. The rows read at the end therefore have to be exactly two.
TEST_F(TimerE2eTest, TimesAreNormalisedOrRefusedAndTimersAreEditedAndDeleted)
{
    // What is sent and how the daemon gives it back. Single digits are padded, so 9:0:0 becomes
    // 09:00:00, and the Z is dropped. The days fr, mo, mo come back as mo, fr: each once and in
    // the order of the week.
    const struct {
        json time;
        json reported;
        const char* pattern; // the stored column; "" for NULL
    } accepted[] = {
        {"2030-5-1T9:0:0Z", "2030-05-01T09:00:00", ""},
        {{{"recurring", "weekdays"}, {"when", "7:30:00"}}, {{"recurring", "weekdays"}, {"when", "07:30:00"}}, "weekdays"},
        {{{"recurring", {{"days", {"fr", "mo", "mo"}}, {"skipHolidays", true}}}, {"when", "22:05:00"}},
         {{"recurring", {{"days", {"mo", "fr"}}, {"skipHolidays", true}}}, {"when", "22:05:00"}},
         "162"},
    };
    std::vector<int64_t> ids;
    for (const auto& test : accepted) {
        const size_t from = app.count();
        const json added = send(request("add", "timer", nullptr, {{"time", test.time}, {"action", "away"}}));
        ASSERT_EQ(added["success"], true) << added.dump();
        ids.push_back(added["param"]["id"]);
        // The notification of an addition has a null id; the id of the new timer is taken from the
        // response.
        const std::optional<json> announced = notification("add", "timer", nullptr, from);
        ASSERT_TRUE(announced.has_value());
        EXPECT_EQ((*announced)["param"]["time"], test.reported);
        EXPECT_EQ((*announced)["param"]["action"], "away");
        // A timer that has not fired yet has no previous trigger.
        EXPECT_EQ((*announced)["param"]["prev"], nullptr);
        // Asking for the timer must give the very object that was announced, so clients can use
        // either.
        EXPECT_EQ(send(request("get", "timer", ids.back()))["param"], (*announced)["param"]);
    }
    // Each request has one fault and the exact error text for it. The later entries have a valid
    // time, so that the check of the action is reached at all.
    const struct {
        json param;
        const char* error;
    } refused[] = {
        {json::object(), "param.time must be a string or an object"},
        {{{"time", "soon"}}, "invalid time"},
        {{{"time", {{"recurring", "custom"}, {"when", "07:00:00"}}}}, "param.time.recurring is invalid"},
        {{{"time", {{"recurring", "weekdays"}, {"when", "07:30"}}}}, "param.time.when is invalid"},
        {{{"time", {{"recurring", json::object()}, {"when", "07:00:00"}}}},
         "custom recurring timers must have param.time.recurring.days"},
        {{{"enabled", nullptr}, {"time", "2030-01-01T00:00:00"}}, "param.enabled must true or false"},
        {{{"time", "2030-01-01T00:00:00"}, {"action", "Away"}}, "mode not found"},
        {{{"time", "2030-01-01T00:00:00"}, {"action", 999}}, "shortcut not found"},
        {{{"time", "2030-01-01T00:00:00"}, {"action", 12.5}},
         "action must be either a mode name, shortcut id or action object"},
        {{{"time", "2030-01-01T00:00:00"}, {"action", {{"room", {{"999", nullptr}}}}}}, "room 999 not found"},
        {{{"time", "2030-01-01T00:00:00"}, {"action", {{"room", {{"2", {{"heating", {{"desired", json::object()}}}}}}}}}},
         "heating.desired must be a number."},
    };
    for (const auto& test : refused)
        EXPECT_EQ(errorOf(send(request("add", "timer", nullptr, test.param))), test.error) << test.param.dump();

    // An edit to an action object clears the mode; disabling drops the next trigger.
    const size_t from = app.count();
    // No time is sent, and the timer keeps the one it has: its row below still reads 07:30:00 and
    // weekdays.
    const json edited = send(request("edit", "timer", ids[1],
                                     {{"enabled", false}, {"action", {{"room", {{"2", {{"heating", {{"desired", 20}}}}}}}}}}));
    EXPECT_EQ(edited["success"], true) << edited.dump();
    const std::optional<json> announced = notification("edit", "timer", ids[1], from);
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ((*announced)["param"]["enabled"], false);
    EXPECT_EQ((*announced)["param"]["next"], nullptr);
    EXPECT_EQ((*announced)["param"]["action"], (json{{"room", {{"2", {{"heating", {{"desired", 20}}}}}}}}));
    EXPECT_EQ(errorOf(send(request("edit", "timer", ids[1], {{"enabled", "no"}}))), "param.enabled must null, true or false");
    EXPECT_EQ(errorOf(send(request("edit", "timer", 999, json::object()))), "timer not found");

    // The first deletion succeeds, the second finds nothing and must answer with an error, not
    // with success.
    EXPECT_EQ(send(request("delete", "timer", ids[0]))["success"], true);
    EXPECT_EQ(errorOf(send(request("delete", "timer", ids[0]))), "not found");
    app.expectSingleResponses();

    // The daemon must have ended, and with exit code 0, before its database file is opened here.
    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    const auto rows = database.query("SELECT timerId, enabled, time, pattern, modeName FROM timer ORDER BY timerId;");
    ASSERT_EQ(rows.size(), 2u);
    // This is the edited timer: disabled, and with NULL for the mode, since its action is now an
    // object. The untouched one after it still has "away".
    EXPECT_EQ(rows[0], (SqliteFile::Row{std::to_string(ids[1]), "0", "07:30:00", "weekdays", std::nullopt}));
    EXPECT_EQ(rows[1], (SqliteFile::Row{std::to_string(ids[2]), "1", "22:05:00", "162", "away"}));
    // An action object is stored per room in a table of its own. The text holds what is set for
    // the room, without the room's id.
    EXPECT_EQ(database.scalar("SELECT setJSON FROM macroroomdata NATURAL JOIN timer WHERE timerId = " +
                              std::to_string(ids[1]) + ";"),
              R"({"heating":{"desired":20}})");
}

TEST_F(TimerE2eTest, DueTimersFireTheirActions)
{
    // A one-shot timer in the past switches the house to away at once and goes.
    size_t from = app.count();
    // 2020 is in the past, so the timer is due as soon as it is added.
    const json oneShot = send(request("add", "timer", nullptr, {{"time", "2020-01-01T00:00:00"}, {"action", "away"}}));
    ASSERT_EQ(oneShot["success"], true) << oneShot.dump();
    const int64_t oneShotId = oneShot["param"]["id"];
    const std::optional<json> switched = notification("set", "hub", "mode", from);
    ASSERT_TRUE(switched.has_value());
    EXPECT_EQ((*switched)["param"], (json{{"prev", "home"}, {"current", "away"}}));
    // Searched from the same starting point as the mode change, so the test does not depend on
    // which of the two comes first.
    EXPECT_TRUE(notification("delete", "timer", oneShotId, from).has_value());
    // A one-shot timer is deleted after it has fired, not just disabled.
    EXPECT_EQ(errorOf(send(request("get", "timer", oneShotId))), "timer not found");

    // A daily timer due within seconds fires once, with its next trigger a day later.
    const std::time_t due = std::time(nullptr) + 3;
    from = app.count();
    // With all seven days listed the timer is due whatever day the test runs on, even when the
    // three seconds cross midnight.
    const json recurring = send(request(
        "add", "timer", nullptr,
        {{"time", {{"recurring", {{"days", {"su", "mo", "tu", "we", "th", "fr", "sa"}}}}, {"when", localText(due, "%H:%M:%S")}}},
         {"action", {{"room", {{"2", {{"heating", {{"desired", 24}}}}}}}}}}));
    ASSERT_EQ(recurring["success"], true) << recurring.dump();
    const int64_t id = recurring["param"]["id"];
    const std::optional<json> fired = notification("set", "timer", id, from);
    ASSERT_TRUE(fired.has_value());
    // Exactly 86400 seconds later: in UTC no day is longer or shorter because of a clock change.
    EXPECT_EQ((*fired)["param"]["next"], localText(due + 86400, "%Y-%m-%dT%H:%M:%SZ"));
    // Now that it has fired, the previous trigger is a text and no longer null.
    EXPECT_TRUE((*fired)["param"]["prev"].is_string());
    const json room = send(request("get", "room", 2))["param"];
    // The room itself must have the new temperature, which shows that the action ran and was not
    // merely announced.
    EXPECT_EQ(field(room, "/param/heating/desired"), 24) << room.dump();

    // A timer an hour ahead starts the heating of its room, which has no temperature, at once.
    from = app.count();
    // The action is for room 3, not room 2, so this notification cannot be mistaken for one caused
    // by the timer before.
    const json ahead = send(request(
        "add", "timer", nullptr,
        {{"time", {{"recurring", {{"days", {"su", "mo", "tu", "we", "th", "fr", "sa"}}}},
                   {"when", localText(std::time(nullptr) + 3600, "%H:%M:%S")}}},
         {"action", {{"room", {{"3", {{"heating", {{"desired", 25}}}}}}}}}}));
    ASSERT_EQ(ahead["success"], true) << ahead.dump();
    const std::optional<json> heated = notification("set", "room", 3, from);
    ASSERT_TRUE(heated.has_value());
    EXPECT_EQ(field(*heated, "/param/param/heating/desired"), 25) << heated->dump();
    app.expectSingleResponses();

    ASSERT_EQ(daemon.stop(), 0);
    SqliteFile database(daemon.databasePath());
    EXPECT_TRUE(database.scalar("SELECT lastTriggered FROM timer WHERE timerId = " + std::to_string(id) + ";").has_value());
    // Three timers were added and the one-shot one is gone, which leaves the two daily ones.
    EXPECT_EQ(database.scalar("SELECT COUNT(*) FROM timer;"), "2");
}

// While the house is on vacation a recurring mode timer runs nothing, keeps no last trigger,
// and is still announced with its next trigger.
TEST_F(TimerE2eTest, RecurringModeTimerWaitsWhileTheHouseIsOnVacation)
{
    // Set before the timer is added, so the house is already on vacation when it becomes due.
    ASSERT_EQ(send(request("set", "mode", "vacation"))["success"], true);
    const std::time_t due = std::time(nullptr) + 3;
    const size_t from = app.count();
    const json added = send(request(
        "add", "timer", nullptr,
        {{"time", {{"recurring", {{"days", {"su", "mo", "tu", "we", "th", "fr", "sa"}}}}, {"when", localText(due, "%H:%M:%S")}}},
         {"action", "home"}}));
    ASSERT_EQ(added["success"], true) << added.dump();
    // The notification still comes at the due time; the checks after it tell a skipped trigger
    // from one that ran.
    const std::optional<json> fired = notification("set", "timer", added["param"]["id"], from);
    ASSERT_TRUE(fired.has_value());
    // Null, where the timer that ran in the test above has a text here.
    EXPECT_EQ((*fired)["param"]["prev"], nullptr);
    // The skipped trigger is not made up for later: the next one is the regular one a day on.
    EXPECT_EQ((*fired)["param"]["next"], localText(due + 86400, "%Y-%m-%dT%H:%M:%SZ"));
    // The action would have set the house to home, so the unchanged mode proves that it did not
    // run.
    EXPECT_EQ(send(request("get", "house", nullptr))["param"]["mode"], "vacation");
}

} // namespace
} // namespace e2e
