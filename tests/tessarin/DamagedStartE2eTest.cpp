// A start on a file whose content SQLite finds wrong: such a file does not heal by waiting, so the
// daemon runs without a home instead of ending, refuses every request but a restore and a factory
// reset, and keeps the damaged bytes for a person to look at. A restore or a reset gives the hub a
// new file, and the next start loads it. A file that cannot be opened or made still ends the start.
#include "harness/Harness.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sysexits.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {
namespace {

using nlohmann::json;

constexpr const char* damagedText = "the home's file is damaged: restore a backup or reset the hub";
constexpr const char* damagedLine =
    "DataStorage: the home's file is damaged: the hub runs without a home, refusing every request but a restore "
    "and a factory reset, and leaves the file as it is: ";
constexpr const char* runsOnNewFileLine = "DataStorage: the hub runs on the home given; the damaged file is kept as ";
constexpr int damagedFileError = 505;
constexpr std::size_t pageBytes = 1024;

using Bytes = std::vector<char>;

Bytes bytesOf(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// The three damages the file meets: a page of the room table overwritten, a header that is no
// database's, and the file cut to half its length.
enum class Damage { roomPage, header, halfCut };

Bytes damaged(Bytes bytes, Damage damage, int roomRootPage)
{
    switch (damage) {
    case Damage::roomPage:
        std::fill_n(bytes.begin() + std::ptrdiff_t((roomRootPage - 1) * pageBytes), pageBytes, char(0x5a));
        return bytes;
    case Damage::header: {
        const std::string notADatabase = "this is no database at all";
        std::copy(notADatabase.begin(), notADatabase.end(), bytes.begin());
        return bytes;
    }
    case Damage::halfCut:
        bytes.resize(bytes.size() / 2);
        return bytes;
    }
    return bytes;
}

enum class Replacement { restore, factoryReset };

struct DamagedCase {
    const char* name;
    Damage damage;
    Replacement replacement;
};

void PrintTo(const DamagedCase& given, std::ostream* out)
{
    *out << given.name;
}

class DamagedFile : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            seedDatabase("INSERT INTO Area (areaId, areaTypeId, areaName) VALUES "
                         "(1, (SELECT areaTypeId FROM AreaType WHERE areaTypeName = 'residential'), 'Flat 1');"
                         "INSERT INTO room (roomId, roomType, outside, areaId) VALUES (101, 'living', 0, 1);"));
    }

    json home()
    {
        return answer({{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"area", "room"}}}}})["param"];
    }

    json exportedConfig() { return answer({{"cmd", "get"}, {"component", "config"}})["param"]; }

    int roomRootPage()
    {
        return std::stoi(SqliteFile(daemon.databasePath())
                             .scalar("SELECT rootpage FROM sqlite_master WHERE name = 'room';")
                             .value_or("0"));
    }

    // The files beside the live one whose names say they hold a damaged home.
    std::vector<std::filesystem::path> keptAside() const
    {
        std::vector<std::filesystem::path> kept;
        const std::filesystem::path live = daemon.databasePath();
        for (const auto& entry : std::filesystem::directory_iterator(live.parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(live.filename().string() + ".damaged-") && !name.ends_with("-journal"))
                kept.push_back(entry.path());
        }
        return kept;
    }

    // The lines of the daemon from `from` on that begin with `head`, once one has come.
    size_t linesFrom(size_t from, std::string_view head) const
    {
        const LineMatch begins = startingWith(head);
        if (!daemon.waitForLine(begins, kWait, from)) return 0;
        return daemon.lines(begins, from).size();
    }

    // A start on the damaged file: it runs, says why in one line, and answers only what gives it a
    // home, and the read of its errors.
    void startOnDamagedFile(const Bytes& damagedBytes)
    {
        const size_t from = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        EXPECT_EQ(linesFrom(from, damagedLine), 1u);
        ASSERT_NO_FATAL_FAILURE(expectRunsWithoutAHome(damagedBytes));
    }

    // A restore of the export, or a factory reset, on the file of `replacedBytes`: the hub runs on
    // the home given, says so once, shows no error, and keeps the file it replaced aside as it
    // was. The home given, as the app is shown it.
    json replaceHomeFile(Replacement replacement, const json& exported, const json& seeded, const Bytes& replacedBytes)
    {
        const size_t replacedFrom = daemon.lineCount();
        const json replaced = replacement == Replacement::restore
                                  ? answer({{"cmd", "edit"}, {"component", "config"}, {"param", exported}})
                                  : answer({{"cmd", "delete"}, {"component", "config"}});
        EXPECT_EQ(replaced["success"], true) << replaced.dump();
        EXPECT_EQ(linesFrom(replacedFrom, runsOnNewFileLine), 1u);
        EXPECT_EQ(errorCodes(), json::array());
        const json given = home();
        if (replacement == Replacement::restore) {
            EXPECT_EQ(given, seeded);
        } else {
            EXPECT_EQ(given["area"], json::array()) << given.dump();
        }
        const std::vector<std::filesystem::path> kept = keptAside();
        EXPECT_EQ(kept.size(), 1u);
        for (const std::filesystem::path& aside : kept) EXPECT_EQ(bytesOf(aside), replacedBytes);
        return given;
    }

    void expectRunsWithoutAHome(const Bytes& damagedBytes)
    {
        EXPECT_EQ(errorCodes(), json::array({damagedFileError}));
        for (const json& refused : {json{{"cmd", "get"}, {"component", "house"}},
                                    json{{"cmd", "get"}, {"component", nullptr}, {"param", {{"components", {"room"}}}}},
                                    json{{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "living"}}}},
                                    json{{"cmd", "get"}, {"component", "config"}}}) {
            const json answered = answer(refused);
            EXPECT_EQ(answered["success"], false) << refused.dump();
            EXPECT_EQ(answered["errors"][0]["msg"], damagedText) << refused.dump();
        }
        EXPECT_EQ(bytesOf(daemon.databasePath()), damagedBytes) << "the damaged file was written";
    }
};

class DamagedStart : public DamagedFile, public testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedStart, RunsWithoutAHomeUntilARestoreOrResetGivesItANewFile)
{
    const DamagedCase& given = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json seeded = home();
    const json exported = exportedConfig();
    ASSERT_TRUE(exported.contains("tessarin")) << exported.dump();
    ASSERT_EQ(daemon.stop(), 0);

    const Bytes damagedBytes = damaged(bytesOf(daemon.databasePath()), given.damage, roomRootPage());
    write(daemon.databasePath(), damagedBytes);
    // A second start finds the file as the first left it: the damage does not heal by waiting.
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(startOnDamagedFile(damagedBytes));
        if (start == 1) {
            ASSERT_EQ(daemon.stop(), 0);
        }
    }

    const json homeGiven = replaceHomeFile(given.replacement, exported, seeded, damagedBytes);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(daemon.stop(), 0);

    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(home(), homeGiven);
    EXPECT_EQ(errorCodes(), json::array());
    EXPECT_EQ(daemon.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedStart,
                         testing::Values(DamagedCase{"RoomPageRestored", Damage::roomPage, Replacement::restore},
                                         DamagedCase{"RoomPageReset", Damage::roomPage, Replacement::factoryReset},
                                         DamagedCase{"HeaderRestored", Damage::header, Replacement::restore},
                                         DamagedCase{"HalfCutReset", Damage::halfCut, Replacement::factoryReset}),
                         [](const testing::TestParamInfo<DamagedCase>& info) { return info.param.name; });

// A restore the hub refuses (a text that is no database) changes nothing: the damaged file is
// back in its place, and the hub, this run and the next, still runs without a home.
TEST_F(DamagedFile, ARefusedRestoreLeavesTheDamagedFileInItsPlace)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    ASSERT_EQ(daemon.stop(), 0);
    const Bytes damagedBytes = damaged(bytesOf(daemon.databasePath()), Damage::roomPage, roomRootPage());
    write(daemon.databasePath(), damagedBytes);
    ASSERT_NO_FATAL_FAILURE(startOnDamagedFile(damagedBytes));

    const json refused =
        answer({{"cmd", "edit"}, {"component", "config"}, {"param", {{"tessarin", {{"db", "bm90IGEgZGF0YWJhc2U="}}}}}});
    EXPECT_EQ(refused["success"], false) << refused.dump();
    EXPECT_EQ(refused["errors"][0]["msg"], "invalid db") << refused.dump();
    EXPECT_TRUE(keptAside().empty());
    ASSERT_NO_FATAL_FAILURE(expectRunsWithoutAHome(damagedBytes));
    ASSERT_EQ(daemon.stop(), 0);

    ASSERT_NO_FATAL_FAILURE(startOnDamagedFile(damagedBytes));
    EXPECT_EQ(daemon.stop(), 0);
}

constexpr const char* damagedInUseLine =
    "DataStorage: the home's file is damaged: the hub goes on with the home in memory, answering its reads, "
    "refusing its writes but a restore and a factory reset, and writes nothing into the file: ";

// Damage that the start's load does not read: the page of the free pages' list (its first trunk
// page), or the page of the macro table, which a room add's foreign key reads.
enum class Unread { freelistTrunk, macroPage };

struct UnreadCase {
    const char* name;
    Unread damage;
    Replacement replacement;
};

void PrintTo(const UnreadCase& given, std::ostream* out)
{
    *out << given.name;
}

std::uint32_t bigEndian(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t index = at; index < at + 4; ++index) value = value << 8 | std::uint8_t(bytes[index]);
    return value;
}

class DamagedUnread : public DamagedFile {
protected:
    void SetUp() override
    {
        DamagedFile::SetUp();
        // A table filled and dropped leaves its pages free, listed on a trunk page.
        ASSERT_TRUE(SqliteFile(daemon.databasePath())
                        .exec("CREATE TABLE filler (x);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                              "INSERT INTO filler SELECT randomblob(900) FROM n;"
                              "DROP TABLE filler;"));
    }

    // The first page of the damage, numbered from 1.
    std::uint32_t pageOf(Unread damage)
    {
        if (damage == Unread::freelistTrunk) return bigEndian(bytesOf(daemon.databasePath()), 32);
        return std::uint32_t(std::stoi(SqliteFile(daemon.databasePath())
                                           .scalar("SELECT rootpage FROM sqlite_master WHERE name = 'macro';")
                                           .value_or("0")));
    }

    // Overwrites the page in place, as a failing card would, whether the daemon runs or not.
    void overwrite(std::uint32_t page)
    {
        ASSERT_GT(page, 1u);
        std::fstream file(daemon.databasePath(), std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(std::streamoff((page - 1) * pageBytes));
        const Bytes filled(pageBytes, char(0x5a));
        file.write(filled.data(), std::streamsize(filled.size()));
        ASSERT_TRUE(file.flush().good());
    }

    json addRoom() { return answer({{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "living"}}}}); }

    // The home goes on from memory: its reads answered as before, its writes and its export
    // refused with the damage, the error component showing it, and the file left as it is.
    void expectRunsOnFromMemory(const json& seeded)
    {
        const Bytes damagedBytes = bytesOf(daemon.databasePath());
        EXPECT_EQ(errorCodes(), json::array({damagedFileError}));
        EXPECT_EQ(home(), seeded);
        EXPECT_EQ(answer({{"cmd", "get"}, {"component", "house"}})["success"], true);
        for (const json& refused : {json{{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "living"}}}},
                                    json{{"cmd", "delete"}, {"component", "room"}, {"id", 101}},
                                    json{{"cmd", "get"}, {"component", "config"}}}) {
            const json answered = answer(refused);
            EXPECT_EQ(answered["success"], false) << refused.dump();
            EXPECT_EQ(answered["errors"][0]["msg"], damagedText) << refused.dump();
        }
        EXPECT_EQ(home(), seeded);
        EXPECT_EQ(bytesOf(daemon.databasePath()), damagedBytes) << "the damaged file was written";
    }

    // A restore or a reset keeps the damaged bytes aside and gives the hub a whole file, which the
    // next start loads as such.
    void expectReplacementKeepsTheDamageAside(Replacement replacement, const json& exported, const json& seeded)
    {
        replaceHomeFile(replacement, exported, seeded, bytesOf(daemon.databasePath()));
        ASSERT_FALSE(HasFailure());
        EXPECT_EQ(addRoom()["success"], true);
        ASSERT_EQ(daemon.stop(), 0);

        ASSERT_NO_FATAL_FAILURE(startDaemon());
        EXPECT_EQ(errorCodes(), json::array());
        EXPECT_EQ(answer({{"cmd", "get"}, {"component", "config"}})["success"], true);
        EXPECT_EQ(daemon.stop(), 0);
    }
};

class DamagedUnreadAtStart : public DamagedUnread, public testing::WithParamInterface<UnreadCase> {};

// The start's check finds what its load did not read: the home loads and runs from memory.
TEST_P(DamagedUnreadAtStart, RunsOnFromMemoryRefusingWritesUntilARestoreOrReset)
{
    const UnreadCase& given = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json seeded = home();
    const json exported = exportedConfig();
    ASSERT_TRUE(exported.contains("tessarin")) << exported.dump();
    ASSERT_EQ(daemon.stop(), 0);
    ASSERT_NO_FATAL_FAILURE(overwrite(pageOf(given.damage)));

    const size_t from = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(linesFrom(from, damagedInUseLine), 1u);
    ASSERT_NO_FATAL_FAILURE(expectRunsOnFromMemory(seeded));
    ASSERT_NO_FATAL_FAILURE(expectReplacementKeepsTheDamageAside(given.replacement, exported, seeded));
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedUnreadAtStart,
                         testing::Values(UnreadCase{"FreelistTrunkRestored", Unread::freelistTrunk,
                                                    Replacement::restore},
                                         UnreadCase{"MacroPageReset", Unread::macroPage, Replacement::factoryReset}),
                         [](const testing::TestParamInfo<UnreadCase>& info) { return info.param.name; });

// Damage met while the hub runs: the write that meets it fails, the file is looked at again, and
// from then on the hub goes on as after a start that found it.
TEST_F(DamagedUnread, DamageMetWhileRunningIsTakenAsAtTheStart)
{
    // Found before the start: the running daemon keeps the file locked. No export before the
    // damage: its copy would keep every page in the live connection's cache.
    const std::uint32_t macroPage = pageOf(Unread::macroPage);
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json seeded = home();
    const size_t from = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(overwrite(macroPage));

    EXPECT_EQ(addRoom()["success"], false);
    EXPECT_EQ(linesFrom(from, damagedInUseLine), 1u);
    ASSERT_NO_FATAL_FAILURE(expectRunsOnFromMemory(seeded));
    ASSERT_NO_FATAL_FAILURE(expectReplacementKeepsTheDamageAside(Replacement::factoryReset, json(), seeded));
}

// Damage no statement met: the export's copy, page for page the live file's, is checked before it
// is answered, and its damage is the live file's.
TEST_F(DamagedUnread, AnExportRefusesACopyThatHoldsTheDamage)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const size_t from = daemon.lineCount();
    ASSERT_NO_FATAL_FAILURE(overwrite(pageOf(Unread::freelistTrunk)));
    const json exported = answer({{"cmd", "get"}, {"component", "config"}});
    EXPECT_EQ(exported["success"], false);
    EXPECT_EQ(exported["errors"][0]["msg"], damagedText) << exported.dump();
    EXPECT_EQ(linesFrom(from, damagedInUseLine), 1u);
    EXPECT_EQ(errorCodes(), json::array({damagedFileError}));
    EXPECT_EQ(addRoom()["errors"][0]["msg"], damagedText);

    // A restore the hub refuses leaves no copy aside, and the home runs on from memory.
    const json seeded = home();
    const json refused =
        answer({{"cmd", "edit"}, {"component", "config"}, {"param", {{"tessarin", {{"db", "bm90IGEgZGF0YWJhc2U="}}}}}});
    EXPECT_EQ(refused["errors"][0]["msg"], "invalid db") << refused.dump();
    EXPECT_TRUE(keptAside().empty());
    ASSERT_NO_FATAL_FAILURE(expectRunsOnFromMemory(seeded));
    EXPECT_EQ(daemon.stop(), 0);
}

#ifdef UNREADABLE_PAGE_LIBRARY

constexpr const char* unreadableText = "the home's file cannot be read whole: restore a backup or reset the hub";
constexpr int unreadableFileError = 506;
constexpr const char* unreadableLine =
    "DataStorage: the home's file cannot be read whole: the hub runs without a home, refusing every request but a "
    "restore and a factory reset, and leaves the file as it is: ";

// The page whose every read fails, at every start, as on a worn card's bad sector: the free
// pages' trunk page and the macro table's root, which only the start's check reads, and the room
// table's root, which the load reads.
enum class BadPage { freelistTrunk, macroRoot, roomRoot };

struct BadPageCase {
    const char* name;
    BadPage page;
    Replacement replacement;
};

void PrintTo(const BadPageCase& given, std::ostream* out)
{
    *out << given.name;
}

class UnreadablePage : public DamagedUnread, public testing::WithParamInterface<BadPageCase> {
protected:
    std::uint32_t pageOf(BadPage page)
    {
        switch (page) {
        case BadPage::freelistTrunk:
            return DamagedUnread::pageOf(Unread::freelistTrunk);
        case BadPage::macroRoot:
            return DamagedUnread::pageOf(Unread::macroPage);
        case BadPage::roomRoot:
            return std::uint32_t(roomRootPage());
        }
        return 0;
    }

    // From the next start on, every read of the page fails, in the file that is at the live path
    // as the daemon starts.
    void failReadsOf(std::uint32_t page)
    {
        daemon.setEnv("LD_PRELOAD", UNREADABLE_PAGE_LIBRARY);
        daemon.setEnv("ASAN_OPTIONS", "verify_asan_link_order=0");
        daemon.setEnv("UNREADABLE_FILE", daemon.databasePath().string());
        daemon.setEnv("UNREADABLE_FROM", std::to_string((page - 1) * pageBytes));
        daemon.setEnv("UNREADABLE_BYTES", std::to_string(pageBytes));
    }

    void healReads() { daemon.setEnv("LD_PRELOAD", ""); }

    void expectStartEndsForItsSupervisor()
    {
        ASSERT_TRUE(daemon.start());
        EXPECT_EQ(daemon.waitForExit(), EX_TEMPFAIL);
    }

    bool startsCounted() const { return std::filesystem::exists(daemon.hostPath(HL::Paths::unreadStarts())); }

    // A start that takes the file for one that cannot be read: it runs without a home, says so in
    // one line and in the error component, answers only what gives it a home, and writes nothing.
    void startOnUnreadableFile(const Bytes& unreadableBytes)
    {
        const size_t from = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        EXPECT_EQ(linesFrom(from, unreadableLine), 1u);
        EXPECT_EQ(errorCodes(), json::array({unreadableFileError}));
        for (const json& refused : {json{{"cmd", "get"}, {"component", "house"}},
                                    json{{"cmd", "add"}, {"component", "room"}, {"param", {{"type", "living"}}}},
                                    json{{"cmd", "get"}, {"component", "config"}}}) {
            const json answered = answer(refused);
            EXPECT_EQ(answered["success"], false) << refused.dump();
            EXPECT_EQ(answered["errors"][0]["msg"], unreadableText) << refused.dump();
        }
        EXPECT_EQ(bytesOf(daemon.databasePath()), unreadableBytes) << "the unreadable file was written";
    }
};

// A read that fails at a start may pass at the next, which the supervisor makes 5 s later: two
// starts end, and a start that reads the file whole forgets them. The third start in a row that
// cannot read it takes the file for what it is, and so does every start after, at once; a restore
// or a reset makes a new file beside it and keeps it aside.
TEST_P(UnreadablePage, TheThirdStartInARowRunsWithoutAHomeUntilARestoreOrReset)
{
    const BadPageCase& given = GetParam();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const json seeded = home();
    const json exported = exportedConfig();
    ASSERT_TRUE(exported.contains("tessarin")) << exported.dump();
    ASSERT_EQ(daemon.stop(), 0);
    const std::uint32_t page = pageOf(given.page);
    ASSERT_GT(page, 1u);

    failReadsOf(page);
    for (int start = 1; start <= 2; ++start) ASSERT_NO_FATAL_FAILURE(expectStartEndsForItsSupervisor());
    EXPECT_TRUE(startsCounted());
    healReads();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(home(), seeded);
    ASSERT_EQ(daemon.stop(), 0);
    EXPECT_FALSE(startsCounted());

    const Bytes unreadableBytes = bytesOf(daemon.databasePath());
    failReadsOf(page);
    for (int start = 1; start <= 2; ++start) ASSERT_NO_FATAL_FAILURE(expectStartEndsForItsSupervisor());
    for (int start = 3; start <= 4; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        ASSERT_NO_FATAL_FAILURE(startOnUnreadableFile(unreadableBytes));
        if (start == 3) {
            ASSERT_EQ(daemon.stop(), 0);
        }
    }

    const json homeGiven = replaceHomeFile(given.replacement, exported, seeded, unreadableBytes);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(daemon.stop(), 0);

    healReads();
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    EXPECT_EQ(home(), homeGiven);
    EXPECT_EQ(errorCodes(), json::array());
    EXPECT_FALSE(startsCounted());
    EXPECT_EQ(daemon.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, UnreadablePage,
    testing::Values(BadPageCase{"FreelistTrunkRestored", BadPage::freelistTrunk, Replacement::restore},
                    BadPageCase{"MacroRootReset", BadPage::macroRoot, Replacement::factoryReset},
                    BadPageCase{"RoomRootRestored", BadPage::roomRoot, Replacement::restore}),
    [](const testing::TestParamInfo<BadPageCase>& info) { return info.param.name; });

#endif

// The folder of the file is missing: the start ends as for a file that cannot be read, but its
// line names the cause, and the file that could not be made.
TEST(UnopenedStart, NamesWhyAndWhichFileAndEndsForItsSupervisor)
{
    Broker broker;
    ASSERT_TRUE(broker.start());
    Daemon daemon(broker);
    std::filesystem::remove_all(daemon.databasePath().parent_path());
    ASSERT_TRUE(daemon.start());
    EXPECT_EQ(daemon.waitForExit(), EX_TEMPFAIL);
    EXPECT_EQ(daemon.countLines("Tessarin: the home's file cannot be opened or made (unable to open database file): " +
                                daemon.databasePath().string() +
                                ": the process ends, for its supervisor to start it again"),
              1u);
    EXPECT_EQ(daemon.countLines("Tessarin: the home could not be read whole from its file: the process ends, for its "
                                "supervisor to start it again"),
              0u);
}

} // namespace
} // namespace e2e
