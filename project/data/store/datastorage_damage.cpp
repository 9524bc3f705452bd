#include "data/datastorage.h"

#include "data/database.h"
#include "data/database/FileCheck.h"
#include "data/database/ParentlessRows.h"
#include "enums/ErrorList.h"
#include "request/RequestError.h"
#include "util/File.h"
#include "util/Json.h"
#include "util/KeyedRows.h"
#include "util/LogTags.h"
#include "util/Paths.h"
#include "util/log.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace {

constexpr const char* damagedFileText = "the home's file is damaged: restore a backup or reset the hub";
constexpr std::uint32_t damagedFileErrorCode = 505;
constexpr const char* unreadableFileText = "the home's file cannot be read whole: restore a backup or reset the hub";
constexpr std::uint32_t unreadableFileErrorCode = 506;

// A start whose file cannot be read whole ends, for its supervisor to start it again, as a read
// that fails now may pass at the next start; the third start in a row that cannot read it (about
// 10 s with the unit's 5 s between starts) takes the file for one that does not heal.
constexpr int unreadStartsTaken = 3;

// The starts in a row that could not read the file whole, as the file beside it counts them; none
// when it is missing or cannot be read.
int unreadStartsCounted()
{
    char text[16];
    const ssize_t got = HL::readSmallFile(HL::Paths::unreadStarts(), text, HL::FailureReport::none);
    int starts = 0;
    if (got > 0) std::from_chars(text, text + got, starts);
    return starts;
}

void countUnreadStarts(int starts)
{
    if (!HL::writeSmallFile(HL::Paths::unreadStarts(), std::to_string(starts)))
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the count of the starts that could not read the file "
                                                              "cannot be written: ", HL::Paths::unreadStarts());
}

std::string journalOf(const std::string& database)
{
    return database + "-journal";
}

// Beside the live file, named with the time of the move; its journal beside it under SQLite's
// name for it, so that a look at the file finds what SQLite would play back.
std::string asidePath()
{
    std::string time = HL::utcTimeJson(std::time(nullptr)).asString();
    std::erase(time, ':');
    return HL::Paths::database() + ".damaged-" + time;
}

// The file and its journal, if any, or neither. A journal left behind would be played back into
// the file that takes the live path, with the pages of the damaged one.
bool moveWithJournal(const std::string& from, const std::string& to)
{
    if (HL::fileExists(to).value_or(true) || HL::fileExists(journalOf(to)).value_or(true)) return false;
    const std::optional<bool> journal = HL::fileExists(journalOf(from));
    if (!journal || (*journal && !HL::moveFile(journalOf(from), journalOf(to)))) return false;
    if (HL::moveFile(from, to)) return true;
    if (*journal) HL::moveFile(journalOf(to), journalOf(from));
    return false;
}

} // namespace

// What each state says in the log as it begins, what refuses a request and shows in the app's
// error component (none while the file is whole), and whether the open file takes writes: not
// while it is damaged or unreadable, also while its bytes are copied aside (SQLite's copy of a
// restore or a reset over it takes no heed of that); the file of a home set aside is a new one.
struct DataStorage::HomeFileRow {
    HomeFile key;
    const char* line;
    const char* refusal;
    std::uint32_t errorCode;
    bool writesKeptOut;
};

const DataStorage::HomeFileRow& DataStorage::homeFileRow(HomeFile state)
{
    static constexpr HomeFileRow rows[] = {
        {HomeFile::whole, "the hub runs on the home given; the damaged file is kept as ", nullptr, 0, false},
        {HomeFile::damaged,
         "the home's file is damaged: the hub runs without a home, refusing every request but a restore and a "
         "factory reset, and leaves the file as it is: ",
         damagedFileText, damagedFileErrorCode, true},
        {HomeFile::unreadable,
         "the home's file cannot be read whole: the hub runs without a home, refusing every request but a restore "
         "and a factory reset, and leaves the file as it is: ",
         unreadableFileText, unreadableFileErrorCode, true},
        {HomeFile::setAside, "the damaged file is moved aside for a restore or reset, to ", damagedFileText,
         damagedFileErrorCode, false},
        {HomeFile::unreadableSetAside, "the unreadable file is moved aside for a restore or reset, to ",
         unreadableFileText, unreadableFileErrorCode, false},
        {HomeFile::damagedInUse,
         "the home's file is damaged: the hub goes on with the home in memory, answering its reads, refusing its "
         "writes but a restore and a factory reset, and writes nothing into the file: ",
         damagedFileText, damagedFileErrorCode, true},
        {HomeFile::copiedAside, "the damaged file is copied aside for a restore or reset, to ", damagedFileText,
         damagedFileErrorCode, true},
    };
    static_assert(HL::rowsFollowKeys(rows, [](const HomeFileRow& row) { return row.key; },
                                     std::size_t(HomeFile::count)));
    return rows[std::size_t(state)];
}

DataStorage::StartRead DataStorage::loadAtStart()
{
    if (removeRowsWhoseParentIsGone() && load(PageCheck::wholeFile)) {
        HL::removeFile(HL::Paths::unreadStarts());
        return StartRead::whole;
    }
    dropPartialHome();
    if (database_->openFailure()) return StartRead::unopened;
    const FileCheck check = damagedAtStart();
    if (check.finding == FileCheck::Finding::damaged) {
        runWithoutFile(HomeFile::damaged, check.said);
        return StartRead::damaged;
    }
    const int counted = unreadStartsCounted();
    const int starts = std::clamp(counted + 1, 1, unreadStartsTaken);
    if (starts != counted) countUnreadStarts(starts);
    if (starts < unreadStartsTaken) return StartRead::unread;
    runWithoutFile(HomeFile::unreadable, std::to_string(starts) + " starts in a row could not read it whole");
    return StartRead::unreadable;
}

// Only a file whose every failure SQLite gave as damage is looked at; the look reads what the
// statements read, the indexes too.
FileCheck DataStorage::damagedAtStart()
{
    const std::uint64_t damageReports = database_->damageReports();
    if (damageReports == 0 || damageReports != database_->storageFailures())
        return {FileCheck::Finding::unreadable, "the storage failed a read"};
    FileCheck check = checkLiveFile(FileCheck::Depth::indexes);
    if (check.finding != FileCheck::Finding::damaged)
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
                "the file read as damaged, but its check finds it otherwise (", check.said,
                "): taken for a failed read");
    return check;
}

// Nothing is written to a file run without a home; a connection that cannot close (a statement
// still prepared) is left to its query_only, which the state sets.
void DataStorage::runWithoutFile(HomeFile state, HL::TemporaryStringView detail)
{
    changeHomeFile(state, detail);
    database_->close();
    runWithoutHome();
}

// The load reads only the pages it needs: a start checks the rest (the free pages, a table read
// only by a later write) once, so that it finds what a later write would meet.
bool DataStorage::checkPages(PageCheck pages)
{
    return pages == PageCheck::readOnly || lookAtFile(FileCheck::Depth::structure);
}

void DataStorage::lookForDamage()
{
    damageLookedAt_ = database_->damageReports();
    if (homeFile_ != HomeFile::whole || !database_->isOpen()) return;
    if (lookAtFile(FileCheck::Depth::indexes) && homeFile_ == HomeFile::whole)
        HL::log(HL::LogLevel::warn, HL::LogTag::dataStorage,
                "SQLite met damage in the file, but its check finds it sound: the file is taken for whole");
}

bool DataStorage::lookAtFile(FileCheck::Depth depth)
{
    const FileCheck check = checkLiveFile(depth);
    // The check's own read of the live file may report the damage once more.
    damageLookedAt_ = database_->damageReports();
    if (check.finding == FileCheck::Finding::damaged) takeFileAsDamaged(check.said);
    if (check.finding != FileCheck::Finding::unreadable) return true;
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the file's check cannot read it: ", check.said);
    return false;
}

void DataStorage::lookForDamageMet()
{
    if (database_->damageReports() != damageLookedAt_ && !database_->inTransaction()) lookForDamage();
}

// The live connection keeps the file locked for itself (locking_mode EXCLUSIVE), so it lets go of
// the lock for a look on a connection of the look's own: in NORMAL mode the next read unlocks, and
// the mode set back takes the lock again at the read after the look. Not by closing it: a statement
// still prepared keeps a connection open, and the look would find the file locked, not damaged.
template <typename Look>
auto DataStorage::lookAtLiveFileApart(Look look)
{
    database_->exec("PRAGMA locking_mode = NORMAL;");
    database_->userVersion();
    auto found = look(HL::Paths::database());
    database_->exec("PRAGMA locking_mode = EXCLUSIVE;");
    return found;
}

FileCheck DataStorage::checkLiveFile(FileCheck::Depth depth)
{
    return lookAtLiveFileApart([depth](HL::CStringView path) { return checkFile(path, depth); });
}

bool DataStorage::liveFileHoldsParentlessRows()
{
    return lookAtLiveFileApart(holdsParentlessRows);
}

// The home in memory goes on, and the file takes no write: the hub's own writes (a device's state,
// a timer's run) fail as on a read-only file, and what is kept to write stays queued in memory,
// for a restore or a reset to end with the home it belongs to. A change whose outcome the file
// could not tell no longer matters: memory holds the home without it, and the file is left as it
// is until a restore or a reset replaces it; what waited for the outcome goes on. A home that
// could not be read whole (an unread home) left nothing in memory to go on with.
void DataStorage::takeFileAsDamaged(HL::TemporaryStringView said)
{
    const bool unsettled = outcomeUnknown();
    const bool homeUnread = database_->outcome() == Database::Outcome::unreadHome;
    changeHomeFile(homeUnread ? HomeFile::damaged : HomeFile::damagedInUse, said);
    if (unsettled) {
        unfinishedCopy_ = {};
        outcomeBecameKnown("the file is damaged: what it holds of the change whose outcome it could not tell stays "
                           "in it, and the home in memory is not read from it again");
    }
    if (homeUnread) {
        database_->close();
        runWithoutHome();
    } else if (unsettled) {
        outcomeKnownListeners_.notify(&DataInterfaces::OutcomeKnownListener::onOutcomeKnown);
    }
}

const char* DataStorage::damagedFile() const
{
    return homeFileRow(homeFile_).refusal;
}

bool DataStorage::homeRunsFromMemory() const
{
    return homeFile_ == HomeFile::damagedInUse || homeFile_ == HomeFile::copiedAside;
}

void DataStorage::addDamagedFileError(ErrorList& errors) const
{
    const HomeFileRow& row = homeFileRow(homeFile_);
    if (row.refusal) errors.add(row.errorCode, row.refusal, Json::Value(Json::objectValue));
}

bool DataStorage::setDamagedFileAside(Message& request)
{
    const std::string aside = asidePath();
    if (homeRunsFromMemory()) {
        // Outside a transaction, as every request runs: no page of the file waits in the journal.
        if (!HL::respondIfFailed(HL::copyFile(HL::Paths::database(), aside), &request,
                                 "the damaged file cannot be copied aside"))
            return false;
        damagedFileAside_ = aside;
        changeHomeFile(HomeFile::copiedAside, aside);
        return true;
    }
    if (!HL::respondIfFailed(moveWithJournal(HL::Paths::database(), aside), &request,
                             "the damaged file cannot be moved aside"))
        return false;
    damagedFileAside_ = aside;
    changeHomeFile(homeFile_ == HomeFile::unreadable ? HomeFile::unreadableSetAside : HomeFile::setAside, aside);
    openDatabase(callbacks_);
    if (HL::respondIfFailed(database_->isOpen() && load(), &request, "a new file cannot be made for the home"))
        return true;
    putDamagedFileBack();
    return false;
}

// The copy over the file went through: the file holds the home given, and takes its writes (its
// load's among them).
void DataStorage::damagedFileReplaced()
{
    if (homeFile_ == HomeFile::copiedAside) changeHomeFile(HomeFile::whole, damagedFileAside_);
}

void DataStorage::endDamagedFileReplacement(bool replaced)
{
    if (homeFile_ != HomeFile::setAside && homeFile_ != HomeFile::unreadableSetAside &&
        homeFile_ != HomeFile::copiedAside)
        return;
    if (replaced || outcomeUnknown()) {
        changeHomeFile(HomeFile::whole, damagedFileAside_);
    } else if (homeFile_ == HomeFile::copiedAside) {
        // The file is the damaged one still, its bytes kept at the live path: the copy goes, and
        // the home runs on from memory.
        HL::removeFile(damagedFileAside_);
        changeHomeFile(HomeFile::damagedInUse, "the restore or reset was refused: the hub goes on with the home "
                                               "in memory");
    } else {
        putDamagedFileBack();
    }
}

void DataStorage::putDamagedFileBack()
{
    dropPartialHome();
    database_->close();
    const std::string& live = HL::Paths::database();
    const bool back =
        HL::removeFile(live) && HL::removeFile(journalOf(live)) && moveWithJournal(damagedFileAside_, live);
    changeHomeFile(homeFile_ == HomeFile::unreadableSetAside ? HomeFile::unreadable : HomeFile::damaged,
                   back ? "the restore or reset was refused: the file is back in its place"
                        : "the restore or reset was refused, and the file cannot be put back from " +
                              damagedFileAside_);
    runWithoutHome();
}

void DataStorage::runWithoutHome()
{
    dropPartialHome();
    settings_.clear();
    settingsReadListeners_.notify(&DataInterfaces::SettingsReadListener::onSettingsRead);
    dataReadListeners_.notify(&DataInterfaces::DataReadListener::onDataRead);
}

void DataStorage::changeHomeFile(HomeFile next, HL::TemporaryStringView detail)
{
    homeFile_ = next;
    const HomeFileRow& row = homeFileRow(next);
    database_->keepWritesOutOfDamagedFile(row.writesKeptOut);
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, row.line, detail);
}
