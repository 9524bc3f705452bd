// The boolean, read-only, time and delay properties and their rows.
#include "tests/triggers/TriggersFixture.h"

#include "data/database/Transaction.h"
#include "util/Json.h"

#include <climits>
#include <ctime>

namespace {

class ScalarProperties : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        loadHome({});
    }

    // The stored text of a property of the service; "<none>" without a row, "<null>" for NULL.
    std::string stored(const char* property)
    {
        SQLStatement select(database(), "SELECT propertyValue FROM ServiceProperty WHERE serviceName = 'fireAlarm' "
                                        "AND propertyName = ?1;");
        if (!select.bindText(1, property, false) || !select.next()) return "<none>";
        std::string text;
        select.getText(0, text);
        return select.isNull(0) ? "<null>" : text;
    }
    void storeText(const char* property, const char* text)
    {
        SQLStatement insert(database(), "INSERT OR REPLACE INTO ServiceProperty(serviceName, propertyName, "
                                        "propertyValue) VALUES ('fireAlarm', ?1, ?2);");
        ASSERT_TRUE(insert.bindText(1, property, false) &&
                    insert.bindText(2, text, -1, false, SQLStatement::Lifetime::Transient) && insert.step());
    }
};

TEST_F(ScalarProperties, BoolSetCommitAndRollback)
{
    ServiceBoolProperty& confirmed = service->confirmed;
    for (const char* refused : {"1", "\"true\"", "null", "[]"}) {
        SCOPED_TRACE(refused);
        RequestCapture::reset();
        EXPECT_FALSE(confirmed.set(parse(refused), request().get()));
        EXPECT_EQ(errors(), std::vector<std::string>{"property 'confirmed' must be a bool."});
    }
    EXPECT_FALSE(confirmed.equals(Json::Value(0)));

    auto same = confirmed.set(Json::Value(false), nullptr);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->isNoop());
    same->commit();
    EXPECT_TRUE(notifier.sent.empty());

    auto rolledBack = confirmed.set(Json::Value(true), nullptr);
    ASSERT_TRUE(rolledBack);
    EXPECT_FALSE(rolledBack->isNoop());
    EXPECT_TRUE(confirmed.get());
    rolledBack->rollback();
    rolledBack->commit();
    EXPECT_FALSE(confirmed.get());
    EXPECT_FALSE(rolledBack->isNoop()); // resolved
    EXPECT_TRUE(notifier.sent.empty());

    // Dropping an unresolved operation makes its change final and reported.
    confirmed.set(Json::Value(true), nullptr).reset();
    EXPECT_TRUE(confirmed.get());
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_TRUE(confirmed.equals(Json::Value(true)));
}

TEST_F(ScalarProperties, ReadOnlyPropertiesRefuseEverySet)
{
    for (ServiceProperty* property : std::initializer_list<ServiceProperty*>{
             &service->supported(), &service->lastTriggered, &service->lastTested, &service->triggeredDevices,
             &service->triggeredRooms}) {
        SCOPED_TRACE(property->name());
        RequestCapture::reset();
        EXPECT_FALSE(property->validate(Json::Value(), request().get()));
        EXPECT_FALSE(property->set(Json::Value(true), request().get()));
        EXPECT_EQ(errors(), (std::vector<std::string>(2, "property '" + property->name() + "' is read only.")));
        RequestCapture::reset();
        EXPECT_FALSE(property->set(Json::Value(true), nullptr));
        EXPECT_TRUE(errors().empty());
    }
    service->supported().update(true, false);
    EXPECT_TRUE(notifier.sent.empty());
    service->confirmed.setInternal(true);
    ASSERT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(notifier.sent[0]["param"]["supported"], true);
}

struct StoredTime {
    const char* text; // null: no row
    const char* json; // null: JSON null
    bool loads;
};

TEST_F(ScalarProperties, LastTestedLoadsWhatIsStored)
{
    const StoredTime cases[] = {
        {"1700000000", "2023-11-14T22:13:20Z", true},
        {" +1700000000", "2023-11-14T22:13:20Z", true},
        {"1700000000s", nullptr, true},
        {"99999999999999999999", nullptr, true},
        {"-5", nullptr, true},
        {"", nullptr, true}, // NULL: no time, not 1970
        {nullptr, nullptr, false},
    };
    for (const StoredTime& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no row");
        service->lastTested.set(5);
        exec("DELETE FROM ServiceProperty;");
        if (c.text) storeText("lastTested", *c.text ? c.text : nullptr);
        EXPECT_EQ(service->lastTested.load(), c.loads);
        EXPECT_EQ(json(service->lastTested), c.json ? Json::Value(c.json) : Json::Value());
    }
}

TEST_F(ScalarProperties, LastTestedStoresAndReportsEachNewTime)
{
    service->lastTested.set(1700000000);
    service->lastTested.set(1700000000);
    EXPECT_EQ(stored("lastTested"), "1700000000");
    EXPECT_EQ(notifier.sent.size(), 1u);
    // The time comes from the service's clock: a second stamp within the same second changes
    // nothing, one a second later is stored and reported.
    FakeClock::setSeconds(1700000100);
    service->lastTested.setNow();
    service->lastTested.setNow();
    EXPECT_EQ(stored("lastTested"), "1700000100");
    EXPECT_EQ(notifier.sent.size(), 2u);
    FakeClock::setSeconds(1700000101);
    service->lastTested.setNow();
    EXPECT_EQ(stored("lastTested"), "1700000101");
    ASSERT_EQ(notifier.sent.size(), 3u);
    EXPECT_EQ(notifier.sent[2]["param"]["lastTested"], "2023-11-14T22:15:01Z");
}

TEST_F(ScalarProperties, LastTriggeredUsesTheServiceRow)
{
    // NULL: never triggered.
    EXPECT_FALSE(service->lastTriggered.load());
    EXPECT_EQ(json(service->lastTriggered), Json::Value());
    service->lastTriggered.set(1700000000);
    EXPECT_EQ(count("SELECT lastTriggered FROM Service WHERE serviceName = 'fireAlarm';"), 1700000000);
    EXPECT_EQ(json(service->lastTriggered), "2023-11-14T22:13:20Z");
    EXPECT_EQ(notifier.sent.size(), 1u);

    exec("UPDATE Service SET lastTriggered = -7;");
    EXPECT_FALSE(service->lastTriggered.load());
    EXPECT_EQ(service->lastTriggered.get(), 1700000000);
    exec("UPDATE Service SET lastTriggered = 1600000000;");
    EXPECT_TRUE(service->lastTriggered.load());
    EXPECT_EQ(service->lastTriggered.get(), 1600000000);
}

// Times the file takes no write of (the outcome of a change unknown) are kept and reported all
// the same, and their writes wait with the deferred writes: the file has the times held last once
// it takes writes again.
TEST_F(ScalarProperties, TimesTheFileRefusesWaitWithTheDeferredWrites)
{
    database().noteOutcomeUnknown("the file cannot be read to tell whether it holds it",
                                  Database::Outcome::unknownCommit, 7);
    service->lastTested.set(1700000000);
    service->lastTested.set(1700000005);
    service->lastTriggered.set(1700000001);
    EXPECT_EQ(json(service->lastTested), "2023-11-14T22:13:25Z");
    EXPECT_EQ(notifier.sent.size(), 3u);
    EXPECT_FALSE(store->flushDeferredWrites());
    EXPECT_EQ(stored("lastTested"), "<none>");

    ASSERT_TRUE(store->readFileAgain());
    EXPECT_TRUE(store->flushDeferredWrites());
    EXPECT_EQ(stored("lastTested"), "1700000005");
    EXPECT_EQ(count("SELECT lastTriggered FROM Service WHERE serviceName = 'fireAlarm';"), 1700000001);
}

// A time stored in a transaction that rolls back, whether a batch of the deferred writes or a
// change that took it (its writes failed, or its commit met an outcome the file cannot tell and is
// taken back out of the file), stays what the service did: its write waits with the deferred
// writes, and the file has the time once they are stored.
TEST_F(ScalarProperties, TimesOfATransactionThatRollsBackAreKeptWrites)
{
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "in a batch" : "in a change");
        exec("DELETE FROM ServiceProperty; UPDATE Service SET lastTriggered = NULL;");
        const std::time_t base = batch ? 1700001000 : 1700000000;
        if (batch) {
            // Kept while the file took no write.
            database().noteOutcomeUnknown("the file cannot be read to tell whether it holds it", Database::Outcome::unknownCommit, 7);
            service->lastTested.set(base);
            service->lastTriggered.set(base + 1);
            database().outcomeKnown();
        }
        {
            Transaction change(database());
            ASSERT_TRUE(change.isActive());
            if (batch) {
                // The kept writes run inside the change, which then rolls back.
                EXPECT_TRUE(database().deferredActions().flush());
            } else {
                service->lastTested.set(base);
                service->lastTriggered.set(base + 1);
            }
            EXPECT_EQ(stored("lastTested"), std::to_string(base));
        }
        EXPECT_EQ(stored("lastTested"), "<none>");
        EXPECT_EQ(json(service->lastTested), HL::utcTimeJson(base));
        EXPECT_TRUE(store->flushDeferredWrites());
        EXPECT_EQ(stored("lastTested"), std::to_string(base));
        EXPECT_EQ(count("SELECT lastTriggered FROM Service WHERE serviceName = 'fireAlarm';"), base + 1);
    }
}

struct DelayCase {
    const char* json;
    int64_t nanoseconds; // what parse gives, whether in range or not
    const char* error;   // null: accepted
};

TEST_F(ScalarProperties, DelayParsesSecondsIntoTheRange)
{
    const char* range = "property 'delay' must be between 0 and 300";
    const char* number = "property 'delay' must be a number";
    const DelayCase cases[] = {
        {"30", 30 * second, nullptr},
        {"1.5", 1500000000, nullptr},
        {"300", 300 * second, nullptr},
        {"0", 0, nullptr},
        {"60.0", 60 * second, nullptr},
        {"0.0000000001", 0, nullptr},
        {"300.5", 300500000000, range},
        {"-1", -second, range},
        {"301", 301 * second, range},
        {"9223372037", INT64_MAX, range},
        {"1e30", INT64_MAX, range},
        {"18446744073709551615", INT64_MAX, range},
        {"-9223372037", INT64_MIN, range},
        {"-1e30", INT64_MIN, range},
        {"\"30\"", 0, number},
        {"true", 0, number},
        {"null", 0, number},
        {"[30]", 0, number},
    };
    for (const DelayCase& c : cases) {
        SCOPED_TRACE(c.json);
        RequestCapture::reset();
        int64_t out = 0;
        const bool accepted =
            ServiceDelay::parse(parse(c.json), out, 0, 300 * second, "delay", request().get());
        EXPECT_EQ(accepted, c.error == nullptr);
        if (c.error != number) {
            EXPECT_EQ(out, c.nanoseconds);
        }
        EXPECT_EQ(errors(), c.error ? std::vector<std::string>{c.error} : std::vector<std::string>{});
        EXPECT_EQ(service->delay.validate(parse(c.json), nullptr), c.error == nullptr);
    }
}

TEST_F(ScalarProperties, DelaySetStoresAndShowsSeconds)
{
    ServiceDelay& delay = service->delay;
    int callbacks = 0;
    delay.setChangedCallback({&callbacks, +[](int* calls) { ++*calls; }});
    EXPECT_EQ(json(delay), 120);
    delay.set(parse("20"), nullptr)->rollback();
    EXPECT_EQ(callbacks, 0);
    auto operation = delay.set(parse("1.5"), nullptr);
    ASSERT_TRUE(operation);
    EXPECT_FALSE(operation->isNoop());
    EXPECT_EQ(stored("delay"), "1500000000");
    EXPECT_EQ(json(delay), 1.5);
    operation.reset();
    EXPECT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(callbacks, 1);

    auto same = delay.set(parse("1.5"), nullptr);
    ASSERT_TRUE(same);
    EXPECT_TRUE(same->isNoop());
    same.reset();
    EXPECT_EQ(notifier.sent.size(), 1u);
    EXPECT_EQ(callbacks, 1);
    delay.setChangedCallback({});

    RequestCapture::reset();
    EXPECT_FALSE(delay.set(parse("301"), request().get()));
    EXPECT_EQ(delay.get(), 1500000000);
    EXPECT_EQ(stored("delay"), "1500000000");
}

TEST_F(ScalarProperties, DelayLoadsTheDefaultOrWhatIsStored)
{
    ServiceDelay& delay = service->delay;
    delay.set(parse("30"), nullptr)->rollback();
    exec("DELETE FROM ServiceProperty;");
    delay.set(parse("30"), nullptr).reset();
    exec("DELETE FROM ServiceProperty;");
    EXPECT_FALSE(delay.load());
    EXPECT_EQ(delay.get(), 120 * second);

    storeText("delay", "250000000000");
    EXPECT_TRUE(delay.load());
    EXPECT_EQ(json(delay), 250);
    storeText("delay", "abc");
    EXPECT_TRUE(delay.load());
    EXPECT_EQ(delay.get(), 120 * second);
    storeText("delay", "1");
    EXPECT_TRUE(delay.load());
    EXPECT_TRUE(json(delay).isDouble());
    EXPECT_DOUBLE_EQ(json(delay).asDouble(), 1e-9);
}

// A write the database refuses is a failure, also where the row and its old value exist:
// memory and file stay in step.
TEST_F(ScalarProperties, DelayWriteFailureIsRefused)
{
    service->delay.set(parse("30"), nullptr).reset();
    exec("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON ServiceProperty BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const std::unique_ptr<Message> message = request();
    EXPECT_FALSE(service->delay.set(parse("60"), message.get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"Failed to store property 'delay'."});
    EXPECT_EQ(service->delay.get(), 30 * second);
    EXPECT_EQ(stored("delay"), "30000000000");

    // A service without a row in table Service cannot insert its property rows.
    TestService orphan(*store, notifier, *classes, "noSuchService");
    RequestCapture::reset();
    EXPECT_FALSE(orphan.delay.set(parse("60"), request().get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"Failed to store property 'delay'."});
    EXPECT_EQ(orphan.delay.get(), 120 * second);
}

TEST_F(ScalarProperties, DelayDeadlinesSaturateAndNeverLieInThePast)
{
    ServiceDelay& delay = service->delay;
    EXPECT_EQ(delay.deadlineFrom(1000), 1000 + 120 * second);
    EXPECT_EQ(delay.deadlineFrom(INT64_MAX - 5), INT64_MAX);
    EXPECT_EQ(delay.deadlineFrom(INT64_MIN), INT64_MIN + 120 * second);
}

struct StoredDelayCase {
    const char* text;
    int64_t loaded;
    std::string line; // the log line, empty for none
};

// A stored delay outside the range a client may set (a restored file, an edited one) is held
// to the range with a line that says so: no alarm waits longer than its own maximum. The
// stored text stays until the next set.
TEST_F(ScalarProperties, StoredDelaysAreHeldToTheRangeAClientMaySet)
{
    const auto line = [](const char* stored, const char* used) {
        return std::string("ServiceDelay: stored 'delay' of fireAlarm is ") + stored +
               " ns, not a delay the alarm can wait: " + used + " s is used\n";
    };
    const StoredDelayCase cases[] = {
        {"300000000000", 300 * second, ""},
        {"0", 0, ""},
        {"1", 1, ""},
        {"299999999999", 300 * second - 1, ""},
        {"300000000001", 300 * second, line("300000000001", "300")},
        {"301000000000", 300 * second, line("301000000000", "300")},
        {"999000000000", 300 * second, line("999000000000", "300")},
        {"86400000000000", 300 * second, line("86400000000000", "300")},
        {"86400000000001", 300 * second, line("86400000000001", "300")},
        {"9223372036854775807", 300 * second, line("9223372036854775807", "300")},
        {"-1", 0, line("-1", "0")},
        {"-5000000000", 0, line("-5000000000", "0")},
        {"-9223372036854775808", 0, line("-9223372036854775808", "0")},
    };
    ServiceDelay& delay = service->delay;
    for (const StoredDelayCase& c : cases) {
        storeText("delay", c.text);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(delay.load()) << c.text;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.text;
        EXPECT_EQ(delay.get(), c.loaded) << c.text;
        EXPECT_EQ(stored("delay"), c.text);
        EXPECT_EQ(delay.deadlineFrom(1), 1 + c.loaded) << c.text;
    }
}

} // namespace
