#include "mqtt/Inbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using mqtt::inbox_block_t;
using Message = std::pair<std::string, std::string>;

constexpr auto never = [] { return false; };

// Takes at most `count` records out as the main loop does, and gives them back after copying.
std::vector<Message> takeOut(mqtt::inbox_t& inbox, mqtt::inbox_batch_t& batch, std::size_t count)
{
    std::vector<Message> taken;
    while (taken.size() < count && (!batch.empty() || inbox.take(batch))) {
        const mqtt::inbound_record_t record = batch.next();
        taken.emplace_back(record.topic.toString(), record.payload.toString());
    }
    if (!taken.empty())
        inbox.give_back(batch);
    return taken;
}

Message message(std::size_t index, std::size_t payloadBytes)
{
    std::string payload(payloadBytes, static_cast<char>('a' + index % 26));
    if (payloadBytes >= 8)
        payload.replace(0, 8, std::to_string(10000000 + index));
    return {"dev/" + std::to_string(1000 + index % 9000), std::move(payload)}; // a topic of 8 bytes
}

// Puts a record as the client does: a small one is copied, a large one kept with its owner,
// which the test watches.
void putAsTheClient(mqtt::inbox_t& inbox, const Message& message, std::vector<std::weak_ptr<const void>>& keepers)
{
    if (inbox_block_t::copies(inbox_block_t::record_bytes(message.first, message.second))) {
        inbox.put(message.first, message.second, never);
        return;
    }
    auto kept = std::make_shared<const Message>(message);
    keepers.push_back(kept);
    inbox.put_kept({HL::StringView(kept->first), HL::StringView(kept->second)}, kept, never);
}

// Records of every size come out as they went in, whichever block they landed in, also when
// the main loop takes some while more are written: device events spanning many blocks, among
// them empty ones, ones that just fit a block's quarter or just miss it, and ones larger than
// a block, copied or kept. What was kept goes once its record is given back.
TEST(Inbox, KeepsOrderAndBytesAcrossBlocksAndBatches)
{
    constexpr std::size_t block = inbox_block_t::standardBytes;
    constexpr std::size_t quarterPayload = block / 4 - inbox_block_t::headerBytes - 8; // with a topic of 8 bytes
    const std::size_t specialSizes[] = {0, quarterPayload, quarterPayload + 1, block - 8, block + 1, 3 * block};
    mqtt::inbox_t inbox;
    mqtt::inbox_batch_t batch;
    std::vector<Message> sent;
    std::vector<Message> received;
    std::vector<std::weak_ptr<const void>> keepers;
    const auto takeSome = [&](std::size_t count) {
        std::vector<Message> taken = takeOut(inbox, batch, count);
        received.insert(received.end(), taken.begin(), taken.end());
        return !taken.empty();
    };
    for (int round = 0; round < 3; ++round) {
        for (std::size_t index = 0; index < 1200; ++index) {
            const std::size_t special = index / 100 % std::size(specialSizes);
            sent.push_back(message(sent.size(), index % 100 == 50 ? specialSizes[special] : 250));
            if (round == 1)
                inbox.put(sent.back().first, sent.back().second, never);
            else
                putAsTheClient(inbox, sent.back(), keepers);
            if (index % 97 == 0)
                takeSome(32);
        }
        while (takeSome(32)) {}
        EXPECT_EQ(inbox.queued_records(), 0u);
        EXPECT_EQ(inbox.queued_bytes(), 0u);
    }
    ASSERT_EQ(received.size(), sent.size());
    for (std::size_t index = 0; index < sent.size(); ++index)
        ASSERT_EQ(received[index], sent[index]) << index;
    ASSERT_FALSE(keepers.empty());
    for (const std::weak_ptr<const void>& keeper : keepers)
        EXPECT_TRUE(keeper.expired());
}

TEST(Inbox, CountsEachRecordWithItsLengthsUntilGivenBack)
{
    mqtt::inbox_t inbox;
    mqtt::inbox_batch_t batch;
    inbox.put("a/b", "payload", never);
    inbox.put("", "", never);
    EXPECT_EQ(inbox.queued_records(), 2u);
    EXPECT_EQ(inbox.queued_bytes(), 2 * inbox_block_t::headerBytes + 3 + 7);
    ASSERT_TRUE(inbox.take(batch));
    const mqtt::inbound_record_t first = batch.next();
    EXPECT_EQ(first.topic.toString(), "a/b");
    EXPECT_EQ(first.payload.toString(), "payload");
    EXPECT_EQ(inbox.queued_records(), 2u);
    EXPECT_EQ(inbox.give_back(batch), inbox_block_t::headerBytes);
    EXPECT_EQ(inbox.queued_records(), 1u);
    const mqtt::inbound_record_t second = batch.next();
    EXPECT_TRUE(second.topic.empty());
    EXPECT_TRUE(second.payload.empty());
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(inbox.give_back(batch), 0u);
    EXPECT_FALSE(inbox.take(batch));
}

// The library's side writes as fast as it can; the inbox holds it back at its limit until the
// main loop gives records back, and a stop lets it through whatever the inbox holds.
class InboxHoldBack : public ::testing::Test {
protected:
    static constexpr std::size_t payloadBytes = 1024 * 1024;
    static constexpr std::size_t fitting = mqtt::inboxLimitBytes / (payloadBytes + 64);
    // Only a hung writer takes this long: under a sanitizer on two busy cores, writing the
    // records that fit takes seconds.
    static constexpr auto writerWait = 120s;

    // The inbox asks the writer's stopping check only when a record does not fit, under its lock,
    // just before the writer waits: from that call on the writer is held, whatever the scheduler
    // does, until records are given back or the inbox is woken.
    void startWriter(std::size_t count)
    {
        writer = std::thread([this, count] {
            for (std::size_t index = 0; index < count; ++index) {
                const Message sent = message(index, payloadBytes);
                inbox.put(sent.first, sent.second, [this] {
                    heldAfter = written.load();
                    return stopping.load();
                });
                ++written;
            }
        });
    }

    // Waits until the writer is held with the first `records` records written.
    void expectHeldAfter(std::size_t records)
    {
        const auto deadline = std::chrono::steady_clock::now() + writerWait;
        while (heldAfter != records && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(heldAfter, records);
        EXPECT_EQ(written, records);
        EXPECT_EQ(inbox.queued_records(), fitting);
        EXPECT_LE(inbox.queued_bytes(), mqtt::inboxLimitBytes);
    }

    // A test that failed may leave the writer held: it is let through, so the failure is
    // reported rather than hung on.
    void TearDown() override
    {
        stopping = true;
        inbox.wake();
        if (writer.joinable())
            writer.join();
    }

    mqtt::inbox_t inbox;
    mqtt::inbox_batch_t batch;
    std::atomic<bool> stopping{false};
    std::atomic<std::size_t> written{0};
    // The records written when the writer was last held; none while it never was.
    std::atomic<std::size_t> heldAfter{std::numeric_limits<std::size_t>::max()};
    std::thread writer;
};

TEST_F(InboxHoldBack, WriterWaitsAtTheLimitAndGoesOnAsRecordsAreGivenBack)
{
    const std::size_t count = fitting + 10;
    startWriter(count);
    ASSERT_NO_FATAL_FAILURE(expectHeldAfter(fitting));

    std::vector<Message> received = takeOut(inbox, batch, 3);
    ASSERT_EQ(received.size(), 3u);
    ASSERT_NO_FATAL_FAILURE(expectHeldAfter(fitting + 3));
    // Records taken but not given back yet still count.
    ASSERT_TRUE(inbox.take(batch) || !batch.empty());
    received.push_back({batch.next().topic.toString(), ""});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(written, fitting + 3);
    inbox.give_back(batch);

    for (auto deadline = std::chrono::steady_clock::now() + writerWait;
         received.size() < count && std::chrono::steady_clock::now() < deadline;)
        for (Message& taken : takeOut(inbox, batch, 32)) received.push_back(std::move(taken));
    writer.join();
    ASSERT_EQ(received.size(), count);
    for (std::size_t index = 0; index < count; ++index)
        ASSERT_EQ(received[index].first, message(index, 0).first);
    EXPECT_EQ(received.back(), message(count - 1, payloadBytes));
}

TEST_F(InboxHoldBack, StopLetsAHeldWriterThrough)
{
    startWriter(fitting + 2);
    ASSERT_NO_FATAL_FAILURE(expectHeldAfter(fitting));
    stopping = true;
    inbox.wake();
    writer.join();
    EXPECT_EQ(inbox.queued_records(), fitting + 2);
    EXPECT_GT(inbox.queued_bytes(), mqtt::inboxLimitBytes);
}

TEST_F(InboxHoldBack, AnEmptyInboxTakesARecordOverTheLimit)
{
    const std::string topic = "dev/huge";
    const std::string payload(mqtt::inboxLimitBytes, 'h');
    inbox.put(topic, payload, never);
    EXPECT_EQ(inbox.queued_records(), 1u);
    const std::vector<Message> taken = takeOut(inbox, batch, 32);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].second, payload);
}

} // namespace
