/*
 * Drives the packet handler from end to end: a fake module injects telegrams, the pumped gateway
 * and handler carry them to recording listeners, and the tests compare the recorded deliveries and
 * the log. They settle who gets a telegram and in which order, which telegrams are turned away,
 * and when a staged registration or removal takes effect. The fixture's marker listener tells that
 * the telegrams injected before its own have been handled, so a test reads its recorders only
 * after process() has returned.
 */
#include "RadioLink.h"

#include "enocean/Packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using EnOcean::Address;

struct Delivery {
    // The address the listener was matched under. For a listener to all senders it is
    // Address::allSenders, and so differs from the sender.
    Address address;
    Address sender;
    bool operator==(const Delivery&) const = default;
};

// Records what it is handed; an optional action runs inside its handler.
class Recorder : public EnOcean::Listener {
public:
    bool onPacket(const Packet& packet, Address address) override
    {
        // Keeps its default value when the packet has no sender, as sender() then leaves its
        // argument alone.
        Address sender;
        packet.sender(sender);
        deliveries.push_back({address, sender});
        // Runs after the delivery is recorded, so an action that removes its own listener still
        // leaves the entry.
        if (action) action(packet, address);
        return true;
    }

    std::vector<Delivery> deliveries;
    // Lets a test add or remove listeners in the middle of a delivery. Left empty, the recorder
    // only records.
    std::function<void(const Packet&, Address)> action;
};

// Lies outside the 128 IDs from 0xFF800000 that the answering module calls its own, so its
// telegrams are not taken for repeats of the hub's.
constexpr std::uint32_t deviceId = 0x0180A5F2u;
// Must differ from the senders that tests pass to process(): one of those with this ID would end
// the wait before the later telegrams are handled.
constexpr std::uint32_t markerId = 0x01000001u;

class PacketHandlerTest : public RadioLink, public ::testing::Test {
protected:
    // The answer goes down through the base class because the gateway and the base address handler
    // are built there: it has to be set before they first talk to the module.
    explicit PacketHandlerTest(e2e::EnOceanModule::Answer answer = e2e::EnOceanModule::Answer::Normal)
        : RadioLink(answer)
    {
    }

    void SetUp() override
    {
        // The registration is only staged here. processPackets() takes it up while process()
        // pumps, before the marker telegram is delivered.
        packetHandler.addListener(markerId, marker);
    }

    // Injects the telegrams, then a marker telegram, and runs the main loop's radio steps
    // until the marker has come through: everything before it has been handled.
    std::string process(const std::vector<std::uint32_t>& senders)
    {
        for (std::uint32_t sender : senders) module.injectTelegram(0xF6, {0x50}, sender);
        module.injectTelegram(0xF6, {0x10}, markerId);
        // Deliveries happen on this thread inside pumpUntil, so a count taken after the injection
        // misses none. Comparing with it, not with zero, lets a test call process() more than
        // once.
        const std::size_t before = marker->deliveries.size();
        ::testing::internal::CaptureStdout();
        const bool done = pumpUntil([&] { return marker->deliveries.size() > before; });
        // The capture ends before the check, so that a failure message goes to the real output
        // with the log in it.
        const std::string log = ::testing::internal::GetCapturedStdout();
        // An ASSERT would not compile here, as it returns without a value from a function that has
        // to return the log.
        EXPECT_TRUE(done) << log;
        return log;
    }

    // The handler holds listeners by weak reference, so the fixture has to keep the marker alive.
    std::shared_ptr<Recorder> marker = std::make_shared<Recorder>();
};

TEST_F(PacketHandlerTest, StagedChangesTakeTheLatestPerListenerAndIgnoreAddressZero)
{
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    const std::weak_ptr<EnOcean::Listener> firstRef = first, secondRef = second;

    packetHandler.addListener(deviceId, firstRef);
    EXPECT_TRUE(packetHandler.hasListener(deviceId));
    // The later change wins for the same listener and address: add then remove leaves nothing,
    // while remove then add, as for 0x02 below, leaves the listener registered.
    packetHandler.removeListener(deviceId, firstRef);
    EXPECT_FALSE(packetHandler.hasListener(deviceId));
    packetHandler.removeListener(0x02u, secondRef);
    packetHandler.addListener(0x02u, secondRef);
    packetHandler.addListener(Address(), firstRef);
    EXPECT_FALSE(packetHandler.hasListener(Address()));

    packetHandler.applyPendingListeners();
    EXPECT_FALSE(packetHandler.hasListener(deviceId));
    EXPECT_TRUE(packetHandler.hasListener(0x02u));
    // This registration has already been applied, yet hasListener() reports its removal while that
    // is still only staged.
    packetHandler.removeListener(0x02u, secondRef);
    EXPECT_FALSE(packetHandler.hasListener(0x02u));
    packetHandler.addListener(0x02u, secondRef);
    packetHandler.applyPendingListeners();

    // One object is held once per address, however often it registers.
    packetHandler.addListener(0x02u, secondRef);
    packetHandler.applyPendingListeners();
    const Packet telegram = Packet::makeRadio(0xF6, nullptr, 0, 0x02u, Address());
    // dispatch() returns how many listeners it reached: 1 although the object was added again
    // after it was already held, and 0 for an address without listeners.
    EXPECT_EQ(packetHandler.dispatch(telegram, 0x02u), 1);
    EXPECT_EQ(packetHandler.dispatch(telegram, deviceId), 0);
}

TEST_F(PacketHandlerTest, AllSendersComeFirstThenTheSender)
{
    auto device = std::make_shared<Recorder>();
    packetHandler.addListener(deviceId, device);
    // The same object under a second address is called once for each address that matches.
    packetHandler.addListener(Address::allSenders, device);

    const std::string log = process({deviceId, 0x0180A5F3u});
    // The first telegram matches both registrations and gives two entries, all-senders first. The
    // neighbouring ID and the marker match only all-senders and give one each.
    EXPECT_EQ(device->deliveries, (std::vector<Delivery>{{Address::allSenders, deviceId},
                                                         {deviceId, deviceId},
                                                         {Address::allSenders, 0x0180A5F3u},
                                                         {Address::allSenders, markerId}}));
    EXPECT_NE(log.find("EnOcean: processing [RORG=0xF6, Sender=0x0180A5F2, Data=0x50, Power=-72dBm (medium)] - "
                       "matched addr=0xFFFFFFFF\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("EnOcean: processing [RORG=0xF6, Sender=0x0180A5F2, Data=0x50, Power=-72dBm (medium)] - "
                       "matched addr=0x0180A5F2\n"),
              std::string::npos);
    // While someone listens to all senders nothing that reaches the deliveries is dropped.
    EXPECT_EQ(log.find(" - dropped"), std::string::npos) << log;
}

TEST_F(PacketHandlerTest, ALearnerThatAdoptsTheSenderGetsTheSameTelegramAgain)
{
    auto learner = std::make_shared<Recorder>();
    std::weak_ptr<EnOcean::Listener> self = learner;
    // The swap is staged during the all-senders delivery and applied before the sender's own
    // listeners are looked up, so the same telegram comes a second time under the new address.
    // From then on 0x0180A5F3 and the marker no longer reach the learner.
    learner->action = [&](const Packet& packet, Address address) {
        Address sender;
        // The second delivery comes under the sender's address, so this test keeps it from
        // adopting again.
        if (address == Address::allSenders && packet.sender(sender)) {
            packetHandler.removeListener(Address::allSenders, self);
            packetHandler.addListener(sender, self);
        }
    };
    packetHandler.addListener(Address::allSenders, learner);

    process({deviceId, 0x0180A5F3u});
    EXPECT_EQ(learner->deliveries, (std::vector<Delivery>{{Address::allSenders, deviceId}, {deviceId, deviceId}}));
    EXPECT_TRUE(packetHandler.hasListener(deviceId));
    EXPECT_FALSE(packetHandler.hasListener(Address::allSenders));
}

TEST_F(PacketHandlerTest, OwnInvalidAndUnheardTelegramsAreDroppedWithTheirLine)
{
    ASSERT_EQ(baseAddressHandler.baseAddress(), Address(0xFF800000u));
    auto device = std::make_shared<Recorder>();
    // Both ends of the own range, 0xFF800000 and 0xFF80007F, and the neighbours just outside it,
    // 0xFF800080 and 0xFF7FFFFF.
    for (std::uint32_t sender : {0xFF800000u, 0xFF80007Fu, 0xFF800080u, 0xFF7FFFFFu})
        packetHandler.addListener(sender, device);
    // A RESPONSE goes aside; a frame of another type and a telegram too short to have a sender are queued.
    module.inject(e2e::EnOceanModule::frame(4, {0x01}));
    // Six data bytes are one too few: RORG, one value, a four-byte sender and a status byte make
    // seven.
    module.inject(e2e::EnOceanModule::frame(1, {0xF6, 0x50, 1, 2, 3, 4}, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0}));

    const std::string log = process({0xFF800000u, 0xFF80007Fu, 0xFF800080u, 0xFF7FFFFFu, deviceId});
    // Being registered does not help the two own IDs: their telegrams are turned away before any
    // listener gets them.
    EXPECT_EQ(device->deliveries, (std::vector<Delivery>{{0xFF800080u, 0xFF800080u}, {0xFF7FFFFFu, 0xFF7FFFFFu}}));
    EXPECT_NE(log.find("EnOcean: processing [04 01 ---] - invalid sender\n"), std::string::npos) << log;
    EXPECT_NE(log.find("EnOcean: processing [01 F65001020304 01FFFFFFFFFF00] - invalid sender\n"), std::string::npos);
    for (const char* own : {"FF800000", "FF80007F"})
        EXPECT_NE(log.find(std::string("EnOcean: processing [RORG=0xF6, Sender=0x") + own +
                           ", Data=0x50, Power=-72dBm (medium)] - repeated from self\n"),
                  std::string::npos)
            << own;
    // Nobody listens to deviceId in this test, so it stands for the unheard telegram.
    EXPECT_NE(log.find("EnOcean: processing [RORG=0xF6, Sender=0x0180A5F2, Data=0x50, Power=-72dBm (medium)] - "
                       "dropped\n"),
              std::string::npos);
}

// 0 and 0xFFFFFFFF are no device's ID: a telegram from the all-senders ID would otherwise
// reach a learner twice, the second time as if from a device of that ID.
TEST_F(PacketHandlerTest, TelegramsFromTheReservedIdsReachNoListener)
{
    auto learner = std::make_shared<Recorder>();
    packetHandler.addListener(Address::allSenders, learner);
    // A smoke alarm from FFFFFFFF, as a neighbour's faulty device sends it.
    module.inject({0x55, 0x00, 0x07, 0x07, 0x01, 0x7A, 0xF6, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x00,
                   0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x55});
    // With the base ID known, 0 is outside the hub's own range, so it is turned away as reserved
    // and not as repeated.
    const std::string log = process({0x00000000u});
    EXPECT_EQ(learner->deliveries, (std::vector<Delivery>{{Address::allSenders, markerId}})) << log;
    // The dBm byte of this telegram is 0xFF, for which the text shows no power.
    EXPECT_NE(log.find("EnOcean: processing [RORG=0xF6, Sender=0xFFFFFFFF, Data=0x10] - reserved sender, dropped\n"),
              std::string::npos)
        << log;
    // A sender of 0 is left out of the text, so the line has no Sender field.
    EXPECT_NE(log.find("EnOcean: processing [RORG=0xF6, Data=0x50, Power=-72dBm (medium)] - reserved sender, "
                       "dropped\n"),
              std::string::npos)
        << log;
}

TEST_F(PacketHandlerTest, AListenerThatIsGoneCountsNothingAndIsUnregistered)
{
    auto device = std::make_shared<Recorder>();
    packetHandler.addListener(deviceId, device);
    packetHandler.applyPendingListeners();
    // Drops the last strong reference. The registration stays, as the next check shows, until a
    // delivery finds the listener gone.
    device.reset();
    EXPECT_TRUE(packetHandler.hasListener(deviceId));

    const std::string log = process({deviceId});
    EXPECT_NE(log.find("Sender=0x0180A5F2, Data=0x50, Power=-72dBm (medium)] - dropped\n"), std::string::npos) << log;
    EXPECT_FALSE(packetHandler.hasListener(deviceId));
}

// A handler that is removed by another handler during the same delivery still gets the
// telegram of the walk that had started, and nothing after.
TEST_F(PacketHandlerTest, RemovalsDuringADeliveryWaitForTheNextTelegram)
{
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();
    const std::weak_ptr<EnOcean::Listener> firstRef = first, secondRef = second;
    // Each handler removes both listeners, so the result does not depend on which is called first.
    const auto removeBoth = [&](const Packet&, Address) {
        packetHandler.removeListener(deviceId, firstRef);
        packetHandler.removeListener(deviceId, secondRef);
    };
    first->action = removeBoth;
    second->action = removeBoth;
    packetHandler.addListener(deviceId, first);
    packetHandler.addListener(deviceId, second);

    // The first telegram reaches both although the removals are staged during it; the second
    // reaches neither, which leaves one delivery each.
    process({deviceId, deviceId});
    EXPECT_EQ(first->deliveries.size(), 1u);
    EXPECT_EQ(second->deliveries.size(), 1u);
}

class SilentModulePacketHandlerTest : public PacketHandlerTest {
protected:
    SilentModulePacketHandlerTest() : PacketHandlerTest(e2e::EnOceanModule::Answer::Silent) {}
};

// Before the base ID is known, senders 0 to 127 count as the hub's own.
TEST_F(SilentModulePacketHandlerTest, SendersBelow128AreOwnWhileTheBaseIdIsUnknown)
{
    // An unknown base ID counts as 0 in the range check: 0x7F is the last own ID and 0x80 the
    // first that is delivered.
    ASSERT_TRUE(baseAddressHandler.baseAddress().isNone());
    auto device = std::make_shared<Recorder>();
    packetHandler.addListener(0x0000007Fu, device);
    packetHandler.addListener(0x00000080u, device);
    const std::string log = process({0x0000007Fu, 0x00000080u});
    EXPECT_EQ(device->deliveries, (std::vector<Delivery>{{0x00000080u, 0x00000080u}}));
    EXPECT_NE(log.find("Sender=0x0000007F, Data=0x50, Power=-72dBm (medium)] - repeated from self\n"),
              std::string::npos)
        << log;
}

} // namespace
