// A property's row in table ServiceProperty, and the all-or-nothing batch of a request.
#include "tests/triggers/TriggersFixture.h"

#include "triggers/storage/ServicePropertyStorage.h"

namespace {

using Status = ServicePropertyStorage::Status;

class Persistence : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        // The properties tested here need no devices, so the home stays empty.
        loadHome({});
    }
    int64_t totalChanges() { return database().totalChanges(); }
};

TEST_F(Persistence, StorageReadsAndWritesOneRow)
{
    {
        // The constructor looks up the property's row. Without one the id is -1 and device data
        // cannot be removed; the first store inserts the row and gives the object its id.
        ServicePropertyStorage absent(service->delay);
        EXPECT_EQ(absent.status(), Status::notFound);
        EXPECT_FALSE(absent.hasValue());
        EXPECT_EQ(absent.id(), -1);
        EXPECT_EQ(absent.removeDeviceData(7), Status::notFound);
        EXPECT_EQ(absent.store("42"), Status::ok);
        EXPECT_GT(absent.id(), 0);

        // A second object over the same property finds what the first one wrote, which shows that
        // the value reached the table.
        ServicePropertyStorage again(service->delay);
        EXPECT_EQ(again.status(), Status::ok);
        EXPECT_EQ(again.id(), absent.id());
        EXPECT_EQ(again.value(), "42");
        const int64_t before = totalChanges();
        EXPECT_EQ(again.store("42"), Status::ok);
        // Storing the value already held must not touch the table; the counter would show even an
        // identical rewrite.
        EXPECT_EQ(totalChanges(), before);

        // The empty text is stored as SQL NULL, not as an empty string.
        EXPECT_EQ(again.store(""), Status::ok);
    }
    EXPECT_EQ(count("SELECT count(*) FROM ServiceProperty WHERE propertyName = 'delay' AND propertyValue IS NULL;"), 1);
    ServicePropertyStorage null(service->delay);
    EXPECT_EQ(null.status(), Status::ok);
    // A NULL row counts as a value, namely null, although its text is empty. Callers must ask
    // hasValue to tell it from a property that has no row.
    EXPECT_TRUE(null.hasValue());
    EXPECT_EQ(null.value(), "");
    // Removing device data succeeds when there is none to remove, as long as the property's own
    // row exists.
    EXPECT_EQ(null.removeDeviceData(7), Status::ok);
}

// A row holding the empty text (which this daemon never writes) is written by its id.
TEST_F(Persistence, StorageRewritesARowHoldingTheEmptyText)
{
    exec("INSERT INTO ServiceProperty(serviceName, propertyName, propertyValue) VALUES ('fireAlarm', 'delay', '');");
    ServicePropertyStorage storage(service->delay);
    // An empty text in the row is reported as empty and as no value, unlike NULL, which is a
    // value.
    EXPECT_EQ(storage.status(), Status::empty);
    EXPECT_FALSE(storage.hasValue());
    EXPECT_EQ(storage.store("5"), Status::ok);
    EXPECT_EQ(count("SELECT count(*) FROM ServiceProperty WHERE propertyName = 'delay' AND propertyValue = '5';"), 1);
}

TEST_F(Persistence, StorageWithoutDatabase)
{
    // A service whose data storage is null, to reach the paths that have no database.
    struct NoStore final : TestService {
        using TestService::TestService;
        DataStorage* dataStorage() const override { return nullptr; }
    };
    NoStore orphan(*store, notifier, *classes);
    ServicePropertyStorage storage(orphan.delay);
    EXPECT_EQ(storage.status(), Status::noDatabase);
    EXPECT_FALSE(storage.hasValue());
    EXPECT_EQ(storage.store("1"), Status::noDatabase);
    EXPECT_EQ(storage.removeDeviceData(1), Status::noDatabase);
    // Without a database load reports failure, while the batch below still sets and commits
    // values.
    EXPECT_FALSE(orphan.enabled().load());
    EXPECT_FALSE(orphan.lastTriggered.load());

    // The batch then works in memory only.
    ServicePropertyTransaction batch(nullptr);
    ASSERT_TRUE(batch.isActive());
    EXPECT_TRUE(batch.set(orphan.confirmed, Json::Value(true), nullptr));
    EXPECT_TRUE(batch.commit(nullptr));
    EXPECT_TRUE(orphan.confirmed.get());
}

TEST_F(Persistence, BatchIsAllOrNothing)
{
    // Kept to show later that the refused requests added no row.
    const int64_t rowsBefore = count("SELECT count(*) FROM ServiceProperty;");
    const std::unique_ptr<Message> message = request();
    // "confirmed" comes first and is set, then "delay" is refused: both are undone.
    EXPECT_FALSE(service->apply(parse(R"({"delay": 400, "confirmed": true})"), message.get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"property 'delay' must be between 0 and 300"});
    EXPECT_FALSE(service->confirmed.get());
    EXPECT_TRUE(notifier.sent.empty());

    // A stored value goes with the savepoint.
    RequestCapture::reset();
    // "confirmed" and "delay" are both valid and sort before the read-only name, so the refusal
    // comes after work was done that has to be undone. The temporary message lives until the end
    // of the full expression, so its pointer is valid throughout the call.
    EXPECT_FALSE(service->apply(parse(R"({"confirmed": true, "delay": 30, "lastTested": 1})"), request().get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"property 'lastTested' is read only."});
    EXPECT_EQ(service->delay.get(), 120 * second);
    EXPECT_FALSE(service->confirmed.get());
    EXPECT_EQ(count("SELECT count(*) FROM ServiceProperty;"), rowsBefore);
    EXPECT_TRUE(notifier.sent.empty());

    // An unknown name that sorts first touches nothing.
    RequestCapture::reset();
    EXPECT_FALSE(service->apply(parse(R"({"aaa": 1, "delay": 30})"), request().get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"property 'aaa' not found"});
    EXPECT_EQ(service->delay.get(), 120 * second);

    EXPECT_TRUE(service->apply(parse(R"({"delay": 30, "confirmed": true})"), nullptr));
    EXPECT_EQ(service->delay.get(), 30 * second);
    // A request gives the delay in seconds, but the row holds it in the finer unit of the
    // constant, 30 * second. The cast is there because the column holds text.
    EXPECT_EQ(count("SELECT CAST(propertyValue AS INTEGER) FROM ServiceProperty WHERE propertyName = 'delay';"), 30 * second);
    EXPECT_EQ(notifier.sent.size(), 1u);
}

TEST_F(Persistence, BatchKnowsWhatItChanged)
{
    ServicePropertyTransaction batch(&database());
    ASSERT_TRUE(batch.isActive());
    EXPECT_TRUE(batch.setAll(parse(R"({"enabled": false, "confirmed": false, "delay": 10})"), service->properties,
                             nullptr));
    EXPECT_FALSE(batch.contains(service->confirmed)); // set to its current value
    EXPECT_TRUE(batch.contains(service->delay));
    // setAll succeeds but leaves "enabled" as it was: the request said false and the property is
    // still true.
    EXPECT_TRUE(service->enabled().get());
    EXPECT_TRUE(batch.commit(nullptr));
    EXPECT_EQ(notifier.sent.size(), 1u);

    const std::unique_ptr<Message> message = request();
    // The commit above ended the batch, and it cannot be used again. Both calls fail, yet just one
    // error is reported, the one about set.
    EXPECT_FALSE(batch.set(service->confirmed, Json::Value(true), message.get()));
    EXPECT_FALSE(batch.commit(message.get()));
    EXPECT_EQ(errors(), std::vector<std::string>{"internal error: set on inactive ServicePropertyTransaction"});

    // A wrong type for "enabled" passes here, in line with setAll passing that name over. The
    // delay is checked strictly: the text "1" is refused where the number 1 is accepted.
    EXPECT_TRUE(ServicePropertyTransaction::validateAll(service->properties, parse(R"({"enabled": 3, "delay": 1})"),
                                                        nullptr));
    EXPECT_FALSE(ServicePropertyTransaction::validateAll(service->properties, parse(R"({"delay": "1"})"), nullptr));
    // Still the 10 seconds committed above: the accepted check with delay 1 did not apply it.
    EXPECT_EQ(service->delay.get(), 10 * second);
}

TEST_F(Persistence, FailedCommitRollsBackMemoryAndRows)
{
    const int64_t rowsBefore = count("SELECT count(*) FROM ServiceProperty;");
    {
        // The scope makes both transactions end before the checks below. The nested one is
        // declared later and so is destroyed first.
        ServicePropertyTransaction batch(&database());
        ASSERT_TRUE(batch.set(service->delay, Json::Value(30), nullptr));
        // A savepoint opened above the batch's one makes its release fail.
        Transaction nested(&database());
        ASSERT_TRUE(nested.isActive());
        const std::unique_ptr<Message> message = request();
        EXPECT_FALSE(batch.commit(message.get()));
        EXPECT_EQ(errors(), std::vector<std::string>{"failed to commit transaction"});
    }
    // The failed commit must leave neither the new delay in memory nor its row in the table, and
    // must not have told anyone of the change.
    EXPECT_EQ(service->delay.get(), 120 * second);
    EXPECT_EQ(count("SELECT count(*) FROM ServiceProperty;"), rowsBefore);
    EXPECT_TRUE(notifier.sent.empty());
}

} // namespace
