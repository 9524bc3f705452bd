#include "RadioLink.h"

#include "enocean/BaseOffsetOrganizer.h"
#include "enocean/TelegramSender.h"
#include "harness/EnOceanModule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::Bytes;
using e2e::EnOceanModule;
using EnOcean::BaseOffsetOrganizer;

class BaseOffsetOrganizerTest : public ScratchRooted, public ::testing::Test {
protected:
    void readSettings(const std::string& sharedOffset, const std::string& freedOffsets = "")
    {
        storage.setSetting(BaseOffsetOrganizer::sharedOffsetSetting, sharedOffset);
        storage.setSetting(BaseOffsetOrganizer::freedOffsetsSetting, freedOffsets);
        organizer.onSettingsRead();
    }

    EventHub eventHub;
    DataStorage storage{eventHub};
    BaseOffsetOrganizer organizer{storage};
};

TEST_F(BaseOffsetOrganizerTest, TheSharedOffsetComesFromItsSettingAndIsNeverHandedOut)
{
    for (const char* unusable : {"", "128", "-1", "7x"}) {
        readSettings(unusable);
        EXPECT_EQ(organizer.sharedOffset(), 0) << unusable;
        EXPECT_EQ(organizer.allocate(1), 1) << unusable;
        EXPECT_EQ(organizer.allocate(2), 2) << unusable;
    }
    readSettings("5");
    EXPECT_EQ(organizer.sharedOffset(), 5);
    EXPECT_FALSE(organizer.claim(1, 5));
    EXPECT_FALSE(organizer.reserve(1, 5));
    for (std::int64_t device = 1; device <= 127; ++device) EXPECT_NE(organizer.allocate(device), 5);
    EXPECT_EQ(organizer.offsetOf(1), 0);
    EXPECT_EQ(organizer.allocate(200), -1);
}

TEST_F(BaseOffsetOrganizerTest, ClaimsReservationsReleasesAndDeletions)
{
    readSettings("");
    EXPECT_TRUE(organizer.claim(1, 3));
    EXPECT_FALSE(organizer.claim(2, 3));
    EXPECT_FALSE(organizer.reserve(2, 3));
    EXPECT_TRUE(organizer.reserve(1, 3));
    EXPECT_FALSE(organizer.claim(1, 128));

    // Not taught in: its offset waits for it and comes back at its teach-in.
    EXPECT_TRUE(organizer.reserve(4, 4));
    EXPECT_TRUE(organizer.isReserved(4));
    EXPECT_EQ(organizer.allocate(5), 1);
    EXPECT_EQ(organizer.allocate(4), 4);
    EXPECT_FALSE(organizer.isReserved(4));

    organizer.release(1);
    EXPECT_TRUE(organizer.isReserved(3));
    EXPECT_FALSE(organizer.claim(2, 3));
    EXPECT_TRUE(organizer.claim(1, 3));
    organizer.release(1);
    organizer.onDelete(Component::room, 1);
    EXPECT_TRUE(organizer.isReserved(3));
    organizer.onDelete(Component::device, 1);
    EXPECT_TRUE(organizer.isFree(3));
    EXPECT_EQ(organizer.offsetOf(1), -1);

    // A reload forgets every record: the drivers claim theirs again.
    readSettings("");
    EXPECT_EQ(organizer.offsetOf(4), -1);
    EXPECT_TRUE(organizer.isFree(4));
}

TEST_F(BaseOffsetOrganizerTest, WithNothingFreeTheLowestReservationGoesToTheNextDevice)
{
    readSettings("");
    for (std::int64_t device = 1; device <= 126; ++device) ASSERT_EQ(organizer.allocate(device), int(device));
    ASSERT_TRUE(organizer.reserve(1000, 127));
    EXPECT_EQ(organizer.allocate(2000), 127);
    EXPECT_EQ(organizer.offsetOf(1000), -1);
    EXPECT_EQ(organizer.allocate(1000), -1);
    EXPECT_FALSE(organizer.reserve(1000, 127));

    organizer.release(5);
    organizer.release(9);
    EXPECT_EQ(organizer.allocate(1000), 5);
    EXPECT_EQ(organizer.offsetOf(5), -1);
    EXPECT_EQ(organizer.offsetOf(9), 9);
}

// A deleted device's actuator still obeys its offset: offsets never used go first, then the
// freed ones, the one freed longest ago first, and a reload (a restart) keeps that order.
TEST_F(BaseOffsetOrganizerTest, FreedOffsetsComeLastOldestFirstAcrossReloads)
{
    readSettings("");
    for (std::int64_t device = 1; device <= 3; ++device) ASSERT_EQ(organizer.allocate(device), int(device));
    organizer.onDelete(Component::device, 2);
    organizer.onDelete(Component::device, 1);
    EXPECT_EQ(storage.getSetting(BaseOffsetOrganizer::freedOffsetsSetting), "2,1");
    EXPECT_EQ(organizer.allocate(4), 4);

    readSettings("", storage.getSetting(BaseOffsetOrganizer::freedOffsetsSetting));
    ASSERT_TRUE(organizer.claim(3, 3));
    ASSERT_TRUE(organizer.claim(4, 4));
    for (std::int64_t device = 5; device <= 127; ++device) ASSERT_EQ(organizer.allocate(device), int(device));
    EXPECT_EQ(organizer.allocate(200), 2);
    EXPECT_EQ(storage.getSetting(BaseOffsetOrganizer::freedOffsetsSetting), "1");
    EXPECT_EQ(organizer.allocate(201), 1);
    EXPECT_EQ(storage.getSetting(BaseOffsetOrganizer::freedOffsetsSetting), "");
    EXPECT_EQ(organizer.allocate(202), -1);
}

// The stored order is only an order: what is no offset, the shared one or a repeat is dropped.
TEST_F(BaseOffsetOrganizerTest, UnusableEntriesOfTheFreedOrderAreDropped)
{
    readSettings("9", "5,x,5,,9,200,-1,3");
    std::vector<int> handedOut;
    for (std::int64_t device = 1; device <= 127; ++device) handedOut.push_back(organizer.allocate(device));
    EXPECT_EQ(handedOut.back(), 3);
    EXPECT_EQ(handedOut[125], 5);
    EXPECT_EQ(handedOut[124], 127);
    EXPECT_EQ(organizer.allocate(300), -1);
}

class TelegramSenderTest : public RadioLink, public ::testing::Test {
protected:
    void SetUp() override
    {
        storage.setSetting(BaseOffsetOrganizer::sharedOffsetSetting, "7");
        organizer.onSettingsRead();
    }

    BaseOffsetOrganizer organizer{storage};
    TelegramSender sender{gateway, baseAddressHandler, organizer};
};

TEST_F(TelegramSenderTest, TelegramsGoOutFromTheOffsetsSenderId)
{
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFF800000u));
    EXPECT_EQ(sender.send4BS(0x02, 0x64, 0x00, 0x09, 5), 0);
    const std::uint8_t rocker = 0x50;
    EXPECT_EQ(sender.send(0xF6, &rocker, 1, -1), 0);
    const std::uint8_t query[] = {0x03, 0x00, 0x00};
    EXPECT_EQ(sender.sendTo(0xD2, query, 3, 0x0180A5F2u), 0);
    const std::vector<Bytes> sent = module.frames();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], (Bytes{0x55, 0x00, 0x0A, 0x07, 0x01, 0xEB, 0xA5, 0x02, 0x64, 0x00, 0x09, 0xFF, 0x80, 0x00,
                              0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x92}));
    EXPECT_EQ(sent[2], EnOceanModule::frame(1, {0xF6, 0x50, 0, 0, 0, 0, 0}, {3, 0, 0, 0, 0, 0xFF, 0}));
    EXPECT_EQ(sent[3], EnOceanModule::frame(1, {0xD2, 0x03, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x07, 0},
                                            {3, 0x01, 0x80, 0xA5, 0xF2, 0xFF, 0}));

    module.setAnswer(EnOceanModule::Answer::Refuse);
    EXPECT_EQ(sender.send4BS(0, 0, 0, 0, 1), 2);
}

TEST_F(TelegramSenderTest, AClosedGatewayFailsAtOnce)
{
    unplug();
    Gateway closed(&TestClock::now);
    TelegramSender offline{closed, baseAddressHandler, organizer};
    EXPECT_EQ(offline.send4BS(0, 0, 0, 0, 1), -1);
    EXPECT_EQ(module.frameCount(), 1u);
}

} // namespace
