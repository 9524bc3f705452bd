// The service's change notifications and its request-level set and edit.
#include "tests/triggers/TriggersFixture.h"

namespace {

// Each test starts from a home without devices, loaded once the base fixture is set up, so the
// service's device groups are empty. The tests change single properties or pass whole requests to
// handleSet and handleEdit, then read what the notifier was given, what the service holds and, for
// enabled, what the table holds.
class ServiceValueTest : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        loadHome({});
    }

    // Reads the column itself and not the service's own value, so an edit that changed memory but
    // not the file would show.
    bool storedEnabled() { return count("SELECT enabled FROM Service WHERE serviceName = 'fireAlarm';") != 0; }
};

// Counts notifications in three situations: a lone change, several changes inside nested
// transactions, and a set to the value already held.
TEST_F(ServiceValueTest, OneNotificationPerBurst)
{
    ASSERT_TRUE(service->enabled().get()); // the schema's row says enabled
    // No transaction is open here, so this one change is sent at once.
    service->confirmed.setInternal(true);
    ASSERT_EQ(notifier.sent.size(), 1u);
    // This refers to an element of notifier.sent, so it must not be used after the clear() below.
    const Json::Value& sent = notifier.sent[0];
    EXPECT_EQ(sent["cmd"], "set");
    EXPECT_EQ(sent["component"], "service");
    EXPECT_EQ(sent["id"], "fireAlarm");
    EXPECT_EQ(sent["param"]["confirmed"], true);
    EXPECT_EQ(sent["param"]["delay"], 120); // the whole service, not only the change
    EXPECT_EQ(sent["param"]["sirens"], Json::Value(Json::objectValue));

    notifier.sent.clear();
    {
        // Only the end of the outermost transaction sends. The inner one closes with two changes
        // pending and the list is still empty afterwards.
        ServiceValueTransaction outer(*service);
        {
            ServiceValueTransaction inner(*service);
            service->confirmed.setInternal(false);
            service->lastTested.set(1700000000);
        }
        // confirmed was true before the outer transaction and goes false, true, false within it.
        // The property stays marked as changed until the outer transaction ends, and sending
        // clears the mark.
        service->confirmed.setInternal(true);
        service->confirmed.setInternal(false);
        EXPECT_TRUE(notifier.sent.empty());
        EXPECT_TRUE(service->hasChanged(service->confirmed));
    }
    // Four changes came in under the outer transaction, two of them after the inner one had
    // closed, and they make one message.
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0]["param"]["lastTested"], "2023-11-14T22:13:20Z");
    EXPECT_FALSE(service->hasChanged(service->confirmed));

    // A set that changes nothing sends nothing.
    service->confirmed.setInternal(false);
    EXPECT_EQ(notifier.sent.size(), 1u);
}

// Follows the service from enabled to disabled and back. Each switch is stored, calls for one
// reset and is reported as an edit.
TEST_F(ServiceValueTest, DisabledServiceReportsOnlyItsCommonProperties)
{
    ASSERT_TRUE(service->handleEdit(parse(R"({"enabled": false})"), request().get()));
    EXPECT_EQ(service->resets, 1);
    EXPECT_FALSE(storedEnabled());
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0]["cmd"], "edit");
    // The whole param is compared, so a further property such as confirmed or delay in it would
    // fail the test.
    EXPECT_EQ(notifier.sent[0]["param"], parse(R"({"enabled": false, "supported": false})"));

    // Neither property is shown while the service is disabled, so their changes send nothing. The
    // values are kept: confirmed is true in the message sent on enabling.
    service->confirmed.setInternal(true);
    service->lastTested.set(1700000000);
    EXPECT_EQ(notifier.sent.size(), 1u);

    // supported is shown even when disabled, so its change goes out. It goes as a set because the
    // earlier edit's mark ended with that edit's own message.
    service->supported().update(true, true);
    ASSERT_EQ(notifier.sent.size(), 2u);
    EXPECT_EQ(notifier.sent[1]["cmd"], "set");
    EXPECT_EQ(notifier.sent[1]["param"], parse(R"({"enabled": false, "supported": true})"));

    ASSERT_TRUE(service->handleEdit(parse(R"({"enabled": true})"), request().get()));
    EXPECT_EQ(service->resets, 2);
    EXPECT_TRUE(storedEnabled());
    ASSERT_EQ(notifier.sent.size(), 3u);
    EXPECT_EQ(notifier.sent[2]["cmd"], "edit");
    EXPECT_EQ(notifier.sent[2]["param"]["confirmed"], true);
    EXPECT_FALSE(service->hasChanged(service->confirmed)); // pending changes went with it

    // Nothing is left pending: an unrelated change reports alone, as a set.
    service->lastTested.set(1700000001);
    ASSERT_EQ(notifier.sent.size(), 4u);
    EXPECT_EQ(notifier.sent[3]["cmd"], "set");
}

// One request and the state the service is in before it. A refused request must give exactly this
// one error, and either way enabled must stay as it was.
struct RequestCase {
    const char* name;
    bool edit; // else a set
    bool enabled;
    const char* param;
    const char* error; // null: accepted
};

TEST_F(ServiceValueTest, RequestLevelChecks)
{
    // A request may repeat the current enabled value next to other properties, but changing it
    // needs an edit with nothing else in it. The value 1 is refused even though the service is
    // enabled, as it is not a bool.
    const RequestCase cases[] = {
        {"set of a non-object", false, true, "[1]", "param must be an object"},
        {"edit of a non-object", true, true, "5", "param must be an object"},
        {"set that disables", false, true, R"({"enabled": false})", "cannot enable/disable in a set request"},
        {"set with a non-bool enabled", false, true, R"({"enabled": 1})", "cannot enable/disable in a set request"},
        {"set with the current enabled", false, true, R"({"enabled": true, "confirmed": true})", nullptr},
        {"set of a disabled service", false, false, R"({"confirmed": true})", "cannot set a disabled service"},
        {"edit of a disabled service", true, false, R"({"delay": 5})", "cannot edit a disabled service"},
        {"edit that disables and edits", true, true, R"({"enabled": false, "delay": 5})",
         "cannot edit and enable/disable at the same time"},
        {"edit with the current enabled", true, true, R"({"enabled": true, "delay": 5})", nullptr},
        {"edit of nothing", true, true, "{}", nullptr},
        {"edit of the current enabled only", true, true, R"({"enabled": true})", nullptr},
        {"edit with an unknown property", true, true, R"({"nope": 1})", "property 'nope' not found"},
    };
    for (const RequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The state is written to the row and loaded, since switching through handleEdit would
        // count a reset. resets is not cleared between cases, so the check for 0 at the end of the
        // loop covers all cases run so far.
        exec(std::string("UPDATE Service SET enabled = ") + (c.enabled ? "1" : "0") + ";");
        service->load();
        RequestCapture::reset();
        notifier.sent.clear();
        const std::unique_ptr<Message> message = request();
        const bool accepted = c.edit ? service->handleEdit(parse(c.param), message.get())
                                     : service->handleSet(parse(c.param), message.get());
        EXPECT_EQ(accepted, c.error == nullptr);
        EXPECT_EQ(errors(), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        EXPECT_EQ(service->enabled().get(), c.enabled);
        EXPECT_EQ(service->resets, 0);
    }
}

// The service is already enabled, so neither request changes a value, and an accepted edit alone
// is no reason for a reset or a message.
TEST_F(ServiceValueTest, EditOfTheCurrentEnabledSendsNothing)
{
    EXPECT_TRUE(service->handleEdit(parse(R"({"enabled": true})"), request().get()));
    EXPECT_TRUE(service->handleEdit(parse("{}"), request().get()));
    EXPECT_TRUE(notifier.sent.empty());
    EXPECT_EQ(service->resets, 0);
}

// An edit that changed nothing must not turn the next, unrelated notification into an edit.
TEST_F(ServiceValueTest, EditWithoutNotificationLeavesNoEditMark)
{
    // 120 is the delay the service already holds, so the edit is accepted without a change.
    ASSERT_TRUE(service->handleEdit(parse(R"({"delay": 120})"), request().get()));
    EXPECT_TRUE(notifier.sent.empty());
    service->confirmed.setInternal(true);
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0]["cmd"], "set");

    // An edit that changes something is reported as one.
    ASSERT_TRUE(service->handleEdit(parse(R"({"delay": 30, "confirmed": false})"), request().get()));
    // The two properties of the edit share one message.
    ASSERT_EQ(notifier.sent.size(), 2u);
    EXPECT_EQ(notifier.sent[1]["cmd"], "edit");
    EXPECT_EQ(notifier.sent[1]["param"]["delay"], 30);

    // Inside an enclosing transaction the edit's mark waits for the notification to come.
    {
        ServiceValueTransaction hold(*service);
        ASSERT_TRUE(service->handleEdit(parse(R"({"delay": 40})"), request().get()));
    }
    // The message is sent when hold ends, after handleEdit has returned, and still says edit.
    ASSERT_EQ(notifier.sent.size(), 3u);
    EXPECT_EQ(notifier.sent[2]["cmd"], "edit");
}

TEST_F(ServiceValueTest, EnablingWithoutARowFailsAndChangesNothing)
{
    // Table Service has no row of this name, so load() fails and the service counts as disabled.
    // Enabling must store the new value first. As that fails, memory keeps false and neither a
    // reset nor a message follows.
    TestService orphan(*store, notifier, *classes, "noSuchService");
    EXPECT_FALSE(orphan.load());
    const std::unique_ptr<Message> message = request();
    EXPECT_FALSE(orphan.handleEdit(parse(R"({"enabled": true})"), message.get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"failed to store property 'enabled' persistently."});
    EXPECT_FALSE(orphan.enabled().get());
    EXPECT_EQ(orphan.resets, 0);
    EXPECT_TRUE(notifier.sent.empty());
}

TEST_F(ServiceValueTest, JsonOfADisabledServiceIsTheCommonPropertiesOnly)
{
    Json::Value out;
    service->toJson(out);
    // Json::Value returns member names in sorted order, so the expected list is alphabetical
    // whatever order toJson adds them in.
    EXPECT_EQ(out.getMemberNames(),
              (std::vector<std::string>{"confirmed", "delay", "enabled", "heaters", "lastTested", "lastTriggered",
                                        "sirens", "supported", "triggeredDevices", "triggeredRooms"}));
    exec("UPDATE Service SET enabled = 0;");
    service->load();
    // out still holds the ten members of the first call. The comparison with just two shows that
    // toJson replaces the old content and does not add to it.
    service->toJson(out);
    EXPECT_EQ(out, parse(R"({"enabled": false, "supported": false})"));
}

} // namespace
