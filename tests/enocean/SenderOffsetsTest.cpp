#include "RadioLink.h"

#include "data/database.h"
#include "data/database/Transaction.h"
#include "enocean/BaseOffsetOrganizer.h"
#include "enocean/TelegramSender.h"
#include "harness/EnOceanModule.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Bytes;
using e2e::EnOceanModule;
using EnOcean::BaseOffsetOrganizer;

class BaseOffsetOrganizerTest : public RadioLink, public ::testing::Test {
protected:
    explicit BaseOffsetOrganizerTest(EnOceanModule::Answer answer = EnOceanModule::Answer::Normal) : RadioLink(answer)
    {
    }

    void readSettings(const std::string& sharedOffset, const std::string& freedOffsets = "")
    {
        storage.setSetting(BaseOffsetOrganizer::sharedOffsetSetting, sharedOffset);
        storage.setSetting(BaseOffsetOrganizer::freedOffsetsSetting, freedOffsets);
        storage.setSetting(BaseOffsetOrganizer::carriedOffsetsSetting, "");
        organizer.onSettingsRead();
    }

    // What the export hands the app, opened anew as the restore opens it: a copy of the live
    // database in a file.
    std::unique_ptr<Database> exported() const
    {
        const std::string path = (scratchRootPath() / "exported.sqlite").string();
        std::filesystem::remove(path);
        {
            Database copy{HL::CStringView(path)};
            EXPECT_TRUE(copy.replaceWith(*storage.getDatabase()));
        }
        return std::make_unique<Database>(HL::CStringView(path));
    }

    // Offsets 1 and 2 given out and the device of 2 deleted here; into `home`, this home
    // exported as home B on FF900000 whose freed order is "5".
    void exportHomeBAfterADelete(std::unique_ptr<Database>& home)
    {
        ASSERT_EQ(organizer.allocate(1), 1);
        ASSERT_EQ(organizer.allocate(2), 2);
        organizer.onDeleting(Component::device, 2);
        home = exported();
        ASSERT_TRUE(DataStorage::storeSetting(*home, EnOcean::BaseAddressHandler::settingKey, "FF900000"));
        ASSERT_TRUE(DataStorage::storeSetting(*home, BaseOffsetOrganizer::freedOffsetsSetting, "5"));
    }

    // As stored: this store is never loaded, so a replacement does not renew what it keeps.
    std::string freedOrder() const { return stored(BaseOffsetOrganizer::freedOffsetsSetting); }
    std::string carried() const { return stored(BaseOffsetOrganizer::carriedOffsetsSetting); }
    std::string stored(const char* setting) const { return DataStorage::settingOf(*storage.getDatabase(), setting); }

    // Whether the module's base ID is known, asked again at the next retry when it is not: its
    // answer may come too late on a loaded machine.
    bool baseIdKnown()
    {
        TestClock::advance(EnOcean::BaseAddressHandler::retryDelayMs);
        return pumpUntil([this] { return !baseAddressHandler.baseAddress().isNone(); });
    }

    BaseOffsetOrganizer organizer{storage, baseAddressHandler};
};

// Reads the live database's freed order and carried offsets at the end of the copy, before the
// load writes anything: what a replacement killed right after its copy leaves behind.
class OrderAfterCopy : public DataInterfaces::ReplaceAllListener {
public:
    explicit OrderAfterCopy(DataStorage& storage) : storage_(storage) { storage_.addListener(this); }
    ~OrderAfterCopy() override { storage_.removeListener(this); }
    void onReplaceAll() override
    {
        order = DataStorage::settingOf(*storage_.getDatabase(), BaseOffsetOrganizer::freedOffsetsSetting);
        carried = DataStorage::settingOf(*storage_.getDatabase(), BaseOffsetOrganizer::carriedOffsetsSetting);
    }

    std::string order;
    std::string carried;

private:
    DataStorage& storage_;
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
    organizer.onDeleting(Component::room, 1);
    EXPECT_TRUE(organizer.isReserved(3));
    organizer.onDeleting(Component::device, 1);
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
    organizer.onDeleting(Component::device, 2);
    organizer.onDeleting(Component::device, 1);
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

// A delete whose transaction rolls back leaves the device its offset, in memory as in the file,
// so that its retry frees it: the next teach-in then takes an offset never used.
TEST_F(BaseOffsetOrganizerTest, AFailedDeleteLeavesTheOffsetForItsRetry)
{
    readSettings("");
    ASSERT_EQ(organizer.allocate(1), 1);
    ASSERT_EQ(organizer.allocate(2), 2);
    {
        Transaction failedDelete(storage.getDatabase().get());
        organizer.onDeleting(Component::device, 1);
    }
    EXPECT_EQ(organizer.offsetOf(1), 1);
    EXPECT_FALSE(organizer.isFree(1));
    EXPECT_EQ(freedOrder(), "");
    EXPECT_EQ(storage.getSetting(BaseOffsetOrganizer::freedOffsetsSetting), "");

    organizer.onDeleting(Component::device, 1);
    EXPECT_EQ(freedOrder(), "1");
    readSettings("", freedOrder());
    ASSERT_TRUE(organizer.claim(2, 2));
    EXPECT_EQ(organizer.allocate(3), 3);
}

// With every offset in use, a failed delete frees none: two devices never share a sender.
TEST_F(BaseOffsetOrganizerTest, AFailedDeleteWithEveryOffsetInUseFreesNone)
{
    readSettings("");
    for (std::int64_t device = 1; device <= 127; ++device) ASSERT_EQ(organizer.allocate(device), int(device));
    {
        Transaction failedDelete(storage.getDatabase().get());
        organizer.onDeleting(Component::device, 1);
    }
    EXPECT_FALSE(organizer.canAllocate(200));
    EXPECT_EQ(organizer.allocate(200), -1);
    EXPECT_EQ(organizer.offsetOf(1), 1);
}

// Allocations whose transaction rolls back give back what they took, the freed order and an
// offset reserved for another device too, whatever the order in which their undos run.
TEST_F(BaseOffsetOrganizerTest, AllocationsRolledBackGiveBackWhatTheyTook)
{
    readSettings("");
    for (std::int64_t device = 1; device <= 126; ++device) ASSERT_EQ(organizer.allocate(device), int(device));
    ASSERT_TRUE(organizer.reserve(1000, 127));
    organizer.onDeleting(Component::device, 5);
    organizer.onDeleting(Component::device, 7);
    ASSERT_EQ(freedOrder(), "5,7");
    {
        Transaction failedTeachIns(storage.getDatabase().get());
        EXPECT_EQ(organizer.allocate(200), 5);
        {
            Transaction inner(storage.getDatabase().get());
            EXPECT_EQ(organizer.allocate(201), 7);
            EXPECT_TRUE(inner.commit());
        }
        EXPECT_EQ(organizer.allocate(202), 127);
    }
    EXPECT_EQ(freedOrder(), "5,7");
    EXPECT_EQ(organizer.offsetOf(200), -1);
    EXPECT_EQ(organizer.offsetOf(1000), 127);
    EXPECT_TRUE(organizer.isReserved(127));
    EXPECT_EQ(organizer.allocate(203), 5);
    EXPECT_EQ(freedOrder(), "7");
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

// The actuators of the home a restore replaces keep obeying their offsets: the copy carries
// them with the module's base ID, those freed first, then those recorded, and the offsets the
// restored home takes again are in use. A new teach-in takes an offset never used; the carried
// ones come last, after the restored home's own freed ones.
TEST_F(BaseOffsetOrganizerTest, ARestoreFreesTheOffsetsOfTheHomeItReplaces)
{
    ASSERT_TRUE(baseIdKnown());
    readSettings("");
    ASSERT_EQ(organizer.allocate(1), 1);
    ASSERT_EQ(organizer.allocate(2), 2);
    const std::unique_ptr<Database> home = exported();
    ASSERT_EQ(organizer.allocate(3), 3);
    ASSERT_EQ(organizer.allocate(4), 4);
    organizer.onDeleting(Component::device, 4);

    OrderAfterCopy afterCopy(storage);
    ASSERT_TRUE(storage.replaceDatabase(*home, nullptr));
    EXPECT_EQ(afterCopy.order, "");
    EXPECT_EQ(afterCopy.carried, "FF800000:4,1,2,3");
    // The restored devices start and claim theirs.
    ASSERT_TRUE(organizer.claim(1, 1));
    ASSERT_TRUE(organizer.claim(2, 2));
    EXPECT_EQ(freedOrder(), "");
    EXPECT_EQ(carried(), "FF800000:4,3");
    std::vector<int> handedOut;
    for (std::int64_t device = 10; device <= 135; ++device) handedOut.push_back(organizer.allocate(device));
    EXPECT_EQ(handedOut.front(), 5);
    EXPECT_EQ(handedOut[122], 127);
    EXPECT_EQ(handedOut[123], 4);
    EXPECT_EQ(handedOut[124], 3);
    EXPECT_EQ(handedOut[125], -1);
}

// A factory reset frees every recorded offset, reserved ones too (an unlearned actuator obeys
// its offset as well), after those freed before.
TEST_F(BaseOffsetOrganizerTest, AFactoryResetFreesEveryRecordedOffset)
{
    ASSERT_TRUE(baseIdKnown());
    readSettings("", "9");
    ASSERT_EQ(organizer.allocate(1), 1);
    ASSERT_TRUE(organizer.reserve(2, 5));
    ASSERT_EQ(organizer.allocate(3), 2);

    OrderAfterCopy afterCopy(storage);
    ASSERT_TRUE(storage.factoryReset(nullptr));
    EXPECT_EQ(afterCopy.carried, "FF800000:9,1,2,5");
    EXPECT_EQ(carried(), "FF800000:9,1,2,5");
    EXPECT_EQ(organizer.allocate(7), 3);
}

// The carried offsets describe the module's sender IDs: they are set aside exactly while the
// module has the base ID they were carried for. A replacement with another base ID has the
// module take that one (once a run), and then every offset is new but the replacement's own
// freed ones; the carried ones stay with their base ID.
TEST_F(BaseOffsetOrganizerTest, CarriedOffsetsAreSetAsideOnTheirBaseIdOnly)
{
    const struct {
        const char* siteBaseId;
        std::uint32_t moduleAfter;
        const char* carried;
        int firstHandedOut;
    } cases[] = {
        {"FF800000", 0xFF800000u, "FF800000:2,1", 3},
        {"", 0xFF800000u, "FF800000:2,1", 3},
        {"FFFFFFFF", 0xFF800000u, "FF800000:2,1", 3},
        {"FF900000", 0xFF900000u, "FF800000:2,1", 1},
        // Written once already in this run: the module is not asked again and keeps its ID.
        {"FF700000", 0xFF900000u, "FF900000:2,1", 3},
    };
    ASSERT_TRUE(baseIdKnown());
    for (const auto& c : cases) {
        readSettings("");
        ASSERT_EQ(organizer.allocate(1), 1);
        ASSERT_EQ(organizer.allocate(2), 2);
        organizer.onDeleting(Component::device, 2);
        const std::unique_ptr<Database> home = exported();
        ASSERT_TRUE(DataStorage::storeSetting(*home, EnOcean::BaseAddressHandler::settingKey, c.siteBaseId));
        ASSERT_TRUE(DataStorage::storeSetting(*home, BaseOffsetOrganizer::freedOffsetsSetting, "5"));

        ASSERT_TRUE(storage.replaceDatabase(*home, nullptr)) << c.siteBaseId;
        EXPECT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(c.moduleAfter)) << c.siteBaseId;
        EXPECT_EQ(organizer.allocate(10), c.firstHandedOut) << c.siteBaseId;
        EXPECT_EQ(freedOrder(), "5") << c.siteBaseId;
        EXPECT_EQ(carried(), c.carried) << c.siteBaseId;
    }
}

// The carried lists come with a restored file: what is no list, no base ID or no offset
// carries nothing, and the rest of the setting still holds.
TEST_F(BaseOffsetOrganizerTest, UnusableCarriedListsCarryNothing)
{
    const struct {
        const char* carried;
        int firstHandedOut;
    } cases[] = {
        {"FF800000:1,2;FF900000:3", 3}, {"FF80000:1", 1},          {"FFFFFFFF:1;00000000:1", 1},
        {"FF800000:x,300,-1,1", 2},     {"FF800000:1;;FF800000:2", 3}, {"FF800000:;FF800000", 1},
    };
    ASSERT_TRUE(baseIdKnown());
    for (const auto& c : cases) {
        readSettings("");
        storage.setSetting(BaseOffsetOrganizer::carriedOffsetsSetting, c.carried);
        organizer.onSettingsRead();
        EXPECT_EQ(organizer.allocate(1), c.firstHandedOut) << c.carried;
    }
}

// The module is asked to take the base ID of the restored home once it is loaded, and may
// refuse: modules allow only a few changes in their life. A write it did not answer may not have
// reached it: it is asked again once it answers. The copy carries the old home's offsets for the
// module's base ID as it was; the base ID the module has when the next offset is handed out
// decides whether they are set aside, and while it is unknown they are.
struct BaseIdWriteCase {
    const char* name;
    EnOceanModule::Answer answer; // while the home is restored
    std::uint8_t writeCode;
    std::uint32_t moduleAfter; // as it answers afterwards
    std::uint32_t baseIdThen;  // once it answers, and was asked again after a write it did not answer
    int firstHandedOut;
};

// Its name, as the test lists show the case.
void PrintTo(const BaseIdWriteCase& c, std::ostream* out)
{
    *out << c.name;
}

class OrderAfterTheBaseIdWrite : public BaseOffsetOrganizerTest,
                                 public ::testing::WithParamInterface<BaseIdWriteCase> {};

TEST_P(OrderAfterTheBaseIdWrite, FollowsTheBaseIdTheModuleHas)
{
    const BaseIdWriteCase& c = GetParam();
    ASSERT_TRUE(baseIdKnown());
    readSettings("");
    std::unique_ptr<Database> home;
    ASSERT_NO_FATAL_FAILURE(exportHomeBAfterADelete(home));
    module.setBaseIdWriteCode(c.writeCode);
    module.setAnswer(c.answer);

    OrderAfterCopy afterCopy(storage);
    ASSERT_TRUE(storage.replaceDatabase(*home, nullptr));
    // What a run killed right after the copy starts from.
    EXPECT_EQ(afterCopy.order, "5");
    EXPECT_EQ(afterCopy.carried, "FF800000:2,1");
    EXPECT_EQ(module.commandCount(EnOceanModule::writeBaseId), 1u);

    // A silent module may have taken the write: it tells at its next answer.
    module.setBaseId(c.moduleAfter);
    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(baseIdKnown());
    EXPECT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(c.baseIdThen));
    EXPECT_EQ(organizer.allocate(10), c.firstHandedOut);
    EXPECT_EQ(freedOrder(), "5");
    EXPECT_EQ(carried(), "FF800000:2,1");
}

INSTANTIATE_TEST_SUITE_P(
    , OrderAfterTheBaseIdWrite,
    ::testing::Values(
        BaseIdWriteCase{"Taken", EnOceanModule::Answer::Normal, 0, 0xFF900000u, 0xFF900000u, 1},
        BaseIdWriteCase{"Refused", EnOceanModule::Answer::Normal, 2, 0xFF800000u, 0xFF800000u, 3},
        BaseIdWriteCase{"TakenUnanswered", EnOceanModule::Answer::Silent, 0, 0xFF900000u, 0xFF900000u, 1},
        BaseIdWriteCase{"UnansweredAndKeptThenAskedAgain", EnOceanModule::Answer::Silent, 0, 0xFF800000u, 0xFF900000u,
                        1}),
    ::testing::PrintToStringParamName());

// While the module's base ID is unknown no offset that the replaced home's actuators may obey
// is handed out early, and none is taken off the carried lists: nothing tells on which base ID
// the restored home takes or frees it.
TEST_F(BaseOffsetOrganizerTest, CarriedOffsetsStayUntilTheBaseIdIsKnown)
{
    ASSERT_TRUE(baseIdKnown());
    readSettings("");
    ASSERT_EQ(organizer.allocate(1), 1);
    ASSERT_EQ(organizer.allocate(2), 2);
    ASSERT_EQ(organizer.allocate(3), 3);
    const std::unique_ptr<Database> home = exported();
    ASSERT_TRUE(DataStorage::storeSetting(*home, EnOcean::BaseAddressHandler::settingKey, "FF900000"));
    module.setAnswer(EnOceanModule::Answer::Silent);
    ASSERT_TRUE(storage.replaceDatabase(*home, nullptr));
    ASSERT_TRUE(baseAddressHandler.baseAddress().isNone());
    ASSERT_TRUE(organizer.claim(1, 1));
    organizer.onDeleting(Component::device, 1);
    EXPECT_EQ(organizer.allocate(10), 4);
    EXPECT_EQ(carried(), "FF800000:1,2,3");

    module.setBaseId(0xFF900000u);
    module.setAnswer(EnOceanModule::Answer::Normal);
    ASSERT_TRUE(baseIdKnown());
    EXPECT_EQ(organizer.allocate(11), 2);
    EXPECT_EQ(freedOrder(), "1");
}

// The module's base ID unknown during a restore: the replaced home's offsets are carried for its
// own base ID, which the module may leave for the restored home's before it answers; only a
// home that names none puts them into the order.
class SilentModuleOrganizerTest : public BaseOffsetOrganizerTest {
protected:
    SilentModuleOrganizerTest() : BaseOffsetOrganizerTest(EnOceanModule::Answer::Silent) {}
};

TEST_F(SilentModuleOrganizerTest, TheReplacedHomesOwnBaseIdCarriesItsOffsets)
{
    const struct {
        const char* homeBaseId;
        const char* order;
        const char* carried;
    } cases[] = {
        {"FF800000", "5", "FF800000:2,1"},
        {"", "5,2,1", ""},
        {"FFFFFFFF", "5,2,1", ""},
    };
    for (const auto& c : cases) {
        readSettings("");
        ASSERT_TRUE(storage.setSetting(EnOcean::BaseAddressHandler::settingKey, c.homeBaseId));
        baseAddressHandler.onSettingsRead();
        std::unique_ptr<Database> home;
        ASSERT_NO_FATAL_FAILURE(exportHomeBAfterADelete(home));
        ASSERT_TRUE(DataStorage::storeSetting(*home, BaseOffsetOrganizer::carriedOffsetsSetting, ""));

        OrderAfterCopy afterCopy(storage);
        ASSERT_TRUE(storage.replaceDatabase(*home, nullptr)) << c.homeBaseId;
        ASSERT_TRUE(baseAddressHandler.baseAddress().isNone());
        EXPECT_EQ(afterCopy.order, c.order) << c.homeBaseId;
        EXPECT_EQ(afterCopy.carried, c.carried) << c.homeBaseId;
    }
}

class TelegramSenderTest : public RadioLink, public ::testing::Test {
protected:
    explicit TelegramSenderTest(EnOceanModule::Answer answer = EnOceanModule::Answer::Normal) : RadioLink(answer) {}

    void SetUp() override
    {
        storage.setSetting(BaseOffsetOrganizer::sharedOffsetSetting, "7");
        organizer.onSettingsRead();
    }

    BaseOffsetOrganizer organizer{storage, baseAddressHandler};
    TelegramSender sender{gateway, baseAddressHandler, organizer};
};

TEST_F(TelegramSenderTest, TelegramsGoOutFromTheOffsetsSenderId)
{
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFF800000u));
    EXPECT_EQ(sender.send4BS(0x02, 0x64, 0x00, 0x09, 5), 0);
    const std::uint8_t rocker = 0x50;
    EXPECT_EQ(sender.send(0xF6, &rocker, 1, 127), 0);
    const std::uint8_t query[] = {0x03, 0x00, 0x00};
    EXPECT_EQ(sender.sendTo(0xD2, query, 3, 0x0180A5F2u), 0);
    // The module's 128 IDs are the only senders: an offset outside them sends nothing.
    EXPECT_EQ(sender.send(0xF6, &rocker, 1, -1), TelegramSender::noSender);
    EXPECT_EQ(sender.send(0xF6, &rocker, 1, 128), TelegramSender::noSender);
    const std::vector<Bytes> sent = module.frames();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[1], (Bytes{0x55, 0x00, 0x0A, 0x07, 0x01, 0xEB, 0xA5, 0x02, 0x64, 0x00, 0x09, 0xFF, 0x80, 0x00,
                              0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x92}));
    EXPECT_EQ(sent[2], EnOceanModule::frame(1, {0xF6, 0x50, 0xFF, 0x80, 0x00, 0x7F, 0}, {3, 0, 0, 0, 0, 0xFF, 0}));
    EXPECT_EQ(sent[3], EnOceanModule::frame(1, {0xD2, 0x03, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x07, 0},
                                            {3, 0x01, 0x80, 0xA5, 0xF2, 0xFF, 0}));

    module.setAnswer(EnOceanModule::Answer::Refuse);
    EXPECT_EQ(sender.send4BS(0, 0, 0, 0, 1), 2);
}

// A module that lost the write of the site's base ID holds its own: no telegram leaves from its
// IDs, which the site's actuators do not obey, until the write is made again and taken.
TEST_F(TelegramSenderTest, NoTelegramLeavesFromTheModulesOwnIdWhileTheSitesIsStillToBeWritten)
{
    module.loseBaseIdWrites(1);
    ASSERT_TRUE(storage.setSetting(EnOcean::BaseAddressHandler::settingKey, "FF900000"));
    ::testing::internal::CaptureStdout();
    baseAddressHandler.onSettingsRead();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFF800000u));
    EXPECT_EQ(sender.link(), TelegramSender::Link::baseIdNotSites);
    EXPECT_FALSE(sender.isReady());
    const std::size_t before = module.frameCount();
    EXPECT_EQ(sender.send4BS(0, 0, 0, 0, 1), TelegramSender::waitsForLink);
    EXPECT_EQ(module.frameCount(), before);

    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    ASSERT_TRUE(pumpUntil([this] { return baseAddressHandler.baseAddress() == EnOcean::Address(0xFF900000u); }));
    EXPECT_EQ(sender.link(), TelegramSender::Link::ready);
    EXPECT_EQ(sender.send4BS(0, 0, 0, 0, 1), 0);
    EXPECT_EQ(module.frames().back(),
              EnOceanModule::frame(1, {0xA5, 0, 0, 0, 0, 0xFF, 0x90, 0x00, 0x01, 0}, {3, 0, 0, 0, 0, 0xFF, 0}));
}

TEST_F(TelegramSenderTest, AClosedGatewayFailsAtOnceForItsLink)
{
    unplug();
    Gateway closed(&TestClock::now);
    TelegramSender offline{closed, baseAddressHandler, organizer};
    EXPECT_EQ(offline.send4BS(0, 0, 0, 0, 1), TelegramSender::waitsForLink);
    EXPECT_EQ(offline.link(), TelegramSender::Link::lineClosed);
    EXPECT_EQ(module.frameCount(), 1u);
}

// A frame that the line does not take is not written, and never answered, whatever answer the
// frame before it had: after an answered telegram, one whose write stalls on a line still open
// waits for the link, and is not taken for the module's refusal.
TEST_F(TelegramSenderTest, ATelegramTheLineDidNotTakeWaitsForTheLinkAfterAnAnsweredOne)
{
    ASSERT_EQ(sender.send4BS(0, 0, 0, 0, 1), 0);
    ASSERT_TRUE(gateway.responseReceived());
    module.hang();
    const int line = ::open(module.slavePath().c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(line, 0);
    // Filled from its other end, until it has taken nothing for twice the hub's stall limit: the
    // kernel moves what the line holds on in steps of its own.
    const std::vector<std::uint8_t> filler(4096);
    auto progress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - progress < std::chrono::milliseconds(200)) {
        if (::write(line, filler.data(), filler.size()) > 0 || ::write(line, filler.data(), 1) > 0)
            progress = std::chrono::steady_clock::now();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(line);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(sender.send4BS(0, 0, 0, 0, 1), TelegramSender::waitsForLink);
    ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(gateway.responseReceived());
    EXPECT_TRUE(gateway.isOpen());
}

// The radio link on a module that the test may unplug, or exchange for another.
class UnpluggableModuleLink : public ScratchRooted, public ::testing::Test {
protected:
    // The module goes, and the gateway finds its line gone.
    void unplugModule()
    {
        module.reset();
        PluggedModule::unplug();
        for (int pass = 0; pass < 3 && gateway.isOpen(); ++pass) gateway.poll();
    }

    std::optional<EnOceanModule> module{std::in_place};
    bool plugged = module->plugInto(HL::Paths::enoceanDevice());
    EventHub eventHub;
    DataStorage storage{eventHub};
    Gateway gateway{&TestClock::now, moduleAnswerWaitMs};
    EnOcean::BaseAddressHandler baseAddressHandler{storage, gateway, &TestClock::now};
    BaseOffsetOrganizer organizer{storage, baseAddressHandler};
    TelegramSender sender{gateway, baseAddressHandler, organizer};
};

// Offsets 1 and 2 are carried for the site's FF800000: a restore dropped their devices, whose
// actuators still obey them. The module is exchanged for one holding FFA00000 that loses the
// first write of the site's ID. An actuator taught in while the write waits has its telegrams
// held until the module holds the site's ID, and then obeys them from it: it gets no offset of
// the carried ones, whatever the module holds meanwhile.
using ExchangedModuleOffsetsTest = UnpluggableModuleLink;

TEST_F(ExchangedModuleOffsetsTest, OffsetsCarriedForTheSitesIdStaySetAsideWhileItsWriteWaits)
{
    ASSERT_TRUE(plugged);
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFF800000u));
    storage.setSetting(EnOcean::BaseAddressHandler::settingKey, "FF800000");
    storage.setSetting(BaseOffsetOrganizer::carriedOffsetsSetting, "FF800000:2,1");
    baseAddressHandler.onSettingsRead();
    organizer.onSettingsRead();
    EXPECT_EQ(organizer.allocate(10), 3);

    unplugModule();
    ASSERT_FALSE(gateway.isOpen());
    EnOceanModule exchanged;
    exchanged.setBaseId(0xFFA00000u);
    exchanged.loseBaseIdWrites(1);
    ASSERT_TRUE(exchanged.plugInto(HL::Paths::enoceanDevice()));
    TestClock::advance(Gateway::lostLineRetryDelayMs);
    ::testing::internal::CaptureStdout();
    gateway.poll();
    baseAddressHandler.update(true);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFFA00000u)) << log;
    ASSERT_TRUE(baseAddressHandler.siteBaseIdPending()) << log;
    EXPECT_EQ(organizer.allocate(11), 4);
    EXPECT_EQ(storage.getSetting(BaseOffsetOrganizer::carriedOffsetsSetting), "FF800000:2,1");

    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    ::testing::internal::CaptureStdout();
    baseAddressHandler.update(true);
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(baseAddressHandler.baseAddress(), EnOcean::Address(0xFF800000u));
    EXPECT_EQ(organizer.allocate(12), 5);
}

// A telegram written whole whose line goes away before its answer comes (the module unplugged
// while it sends) may have reached the air: it is unconfirmed, a write like any unanswered one,
// not a telegram that was never written.
using LineGoneTest = UnpluggableModuleLink;

TEST_F(LineGoneTest, ATelegramWhoseLineWentAwayBeforeItsAnswerIsUnconfirmed)
{
    ASSERT_TRUE(plugged);
    ASSERT_FALSE(baseAddressHandler.baseAddress().isNone());
    module->setAnswer(EnOceanModule::Answer::Silent);
    const std::size_t written = module->frameCount() + 1;
    std::thread unplugging([&] {
        if (module->waitForFrames(written)) module.reset();
    });
    ::testing::internal::CaptureStdout();
    const int result = sender.send4BS(0, 0, 0, 0, 1);
    const std::string log = ::testing::internal::GetCapturedStdout();
    unplugging.join();
    EXPECT_EQ(result, TelegramSender::unconfirmed) << log;
}

// A module that did not answer the read of its base ID at start.
class UnreadyLinkTest : public TelegramSenderTest {
protected:
    UnreadyLinkTest() : TelegramSenderTest(EnOceanModule::Answer::Silent) {}

    std::size_t radioFrames() const
    {
        std::size_t count = 0;
        for (const Bytes& frame : module.frames()) count += EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1;
        return count;
    }
};

// Until the base ID is known, a sender ID would be the offset alone, which no actuator obeys
// although the module takes the telegram: nothing is written, and the caller learns that the
// link is not ready. Once the base ID is read, the same telegram goes out from the base range.
TEST_F(UnreadyLinkTest, NoTelegramLeavesBeforeTheBaseIdIsKnown)
{
    ASSERT_TRUE(baseAddressHandler.baseAddress().isNone());
    EXPECT_EQ(sender.link(), TelegramSender::Link::baseIdUnknown);
    EXPECT_EQ(sender.send4BS(0x02, 0x64, 0x00, 0x09, 5), TelegramSender::waitsForLink);
    const std::uint8_t query[] = {0x03, 0x00, 0x00};
    EXPECT_EQ(sender.sendTo(0xD2, query, 3, 0x0180A5F2u), TelegramSender::waitsForLink);
    EXPECT_EQ(radioFrames(), 0u);

    module.setAnswer(EnOceanModule::Answer::Normal);
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    ASSERT_TRUE(pumpUntil([this] { return !baseAddressHandler.baseAddress().isNone(); }));
    EXPECT_EQ(sender.link(), TelegramSender::Link::ready);
    EXPECT_EQ(sender.send4BS(0x02, 0x64, 0x00, 0x09, 5), 0);
    EXPECT_EQ(module.frames().back(), (Bytes{0x55, 0x00, 0x0A, 0x07, 0x01, 0xEB, 0xA5, 0x02, 0x64, 0x00, 0x09, 0xFF,
                                             0x80, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x92}));
}

// A telegram the module did not answer is unconfirmed, a link in doubt, from the first missed
// answer on: not a refusal, and not the same as one that was not handed over at all. A silent
// module is still handed each telegram, which it may pass on, unheard: its answer is not waited
// for.
TEST_F(UnreadyLinkTest, AnUnansweredTelegramIsUnconfirmedNotRefused)
{
    module.setAnswer(EnOceanModule::Answer::Normal);
    TestClock::advance(EnOcean::BaseAddressHandler::firstRetryDelayMs);
    ASSERT_TRUE(pumpUntil([this] { return !baseAddressHandler.baseAddress().isNone(); }));
    module.setAnswer(EnOceanModule::Answer::Silent);
    while (!gateway.isUnresponsive()) ASSERT_EQ(sender.send4BS(0, 0, 0, 0, 1), TelegramSender::unconfirmed);
    EXPECT_EQ(sender.link(), TelegramSender::Link::moduleSilent);
    EXPECT_FALSE(sender.isReady());
    const std::size_t before = module.frameCount();
    EXPECT_EQ(sender.send4BS(0, 0, 0, 0, 1), TelegramSender::unheard);
    ASSERT_TRUE(module.waitForFrames(before + 1));
    EXPECT_EQ(EnOceanModule::typeOf(module.frames().back()), EnOceanModule::radioErp1);
}

} // namespace
