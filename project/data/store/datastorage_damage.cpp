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

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace {

constexpr const char* damagedFileText = "the home's file is damaged: restore a backup or reset the hub";
constexpr std::uint32_t damagedFileErrorCode = 505;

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

DataStorage::StartRead DataStorage::loadAtStart()
{
    if (removeRowsWhoseParentIsGone() && load(PageCheck::wholeFile)) return StartRead::whole;
    dropPartialHome();
    if (database_->openFailure()) return StartRead::unopened;
    const std::uint64_t damageReports = database_->damageReports();
    if (damageReports == 0 || damageReports != database_->storageFailures()) return StartRead::unread;
    const FileCheck check = checkLiveFile();
    if (check.finding != FileCheck::Finding::damaged) {
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
                "the file read as damaged, but its check finds it otherwise (", check.said,
                "): taken for a failed read");
        return StartRead::unread;
    }
    // Nothing is written to a file run without a home; a connection that cannot close (a
    // statement still prepared) is left to its query_only.
    if (!database_->close()) database_->exec("PRAGMA query_only = 1;");
    changeHomeFile(HomeFile::damaged, check.said);
    runWithoutHome();
    return StartRead::damaged;
}

// The load reads only the pages it needs: a start checks the rest (the free pages, a table read
// only by a later write) once, so that it finds what a later write would meet.
bool DataStorage::checkPages(PageCheck pages)
{
    return pages == PageCheck::readOnly || lookAtFile();
}

void DataStorage::lookForDamage()
{
    damageLookedAt_ = database_->damageReports();
    if (homeFile_ != HomeFile::whole || !database_->isOpen()) return;
    if (lookAtFile() && homeFile_ == HomeFile::whole)
        HL::log(HL::LogLevel::warn, HL::LogTag::dataStorage,
                "SQLite met damage in the file, but its check finds it sound: the file is taken for whole");
}

bool DataStorage::lookAtFile()
{
    const FileCheck check = checkLiveFile();
    // The check's own read of the live file may report the damage once more.
    damageLookedAt_ = database_->damageReports();
    if (check.finding == FileCheck::Finding::damaged) changeHomeFile(HomeFile::damagedInUse, check.said);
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

FileCheck DataStorage::checkLiveFile()
{
    return lookAtLiveFileApart(checkFile);
}

bool DataStorage::liveFileHoldsParentlessRows()
{
    return lookAtLiveFileApart(holdsParentlessRows);
}

// The hub's own writes (a device's state, a timer's run) fail as on a read-only file, and what is
// kept to write stays queued in memory, for a restore or a reset to end with the home it belongs to.
void DataStorage::keepWritesOutOfDamagedFile()
{
    if (homeFile_ == HomeFile::damagedInUse) database_->exec("PRAGMA query_only = 1;");
}

const char* DataStorage::damagedFile() const
{
    return homeFile_ == HomeFile::whole ? nullptr : damagedFileText;
}

bool DataStorage::homeRunsFromMemory() const
{
    return homeFile_ == HomeFile::damagedInUse || homeFile_ == HomeFile::copiedAside;
}

void DataStorage::addDamagedFileError(ErrorList& errors) const
{
    if (const char* text = damagedFile()) errors.add(damagedFileErrorCode, text, Json::Value(Json::objectValue));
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
    changeHomeFile(HomeFile::setAside, aside);
    openDatabase(callbacks_);
    if (HL::respondIfFailed(database_->isOpen() && load(), &request, "a new file cannot be made for the home"))
        return true;
    putDamagedFileBack();
    return false;
}

void DataStorage::endDamagedFileReplacement(bool replaced)
{
    if (homeFile_ != HomeFile::setAside && homeFile_ != HomeFile::copiedAside) return;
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
    changeHomeFile(HomeFile::damaged, back ? "the restore or reset was refused: the file is back in its place"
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
    static constexpr HL::KeyedText<HomeFile> lines[] = {
        {HomeFile::whole, "the hub runs on the home given; the damaged file is kept as "},
        {HomeFile::damaged, "the home's file is damaged: the hub runs without a home, refusing every request but a "
                            "restore and a factory reset, and leaves the file as it is: "},
        {HomeFile::setAside, "the damaged file is moved aside for a restore or reset, to "},
        {HomeFile::damagedInUse, "the home's file is damaged: the hub goes on with the home in memory, answering "
                                 "its reads, refusing its writes but a restore and a factory reset, and writes "
                                 "nothing into the file: "},
        {HomeFile::copiedAside, "the damaged file is copied aside for a restore or reset, to "},
    };
    static_assert(HL::textsFollowKeys(lines));
    homeFile_ = next;
    // What the state promises of the open file's writes: none while it is damaged and in use; a
    // replacement's while its bytes are copied aside (its copy over the file, the load after).
    if (next == HomeFile::damagedInUse) keepWritesOutOfDamagedFile();
    if (next == HomeFile::copiedAside) database_->exec("PRAGMA query_only = 0;");
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, HL::textOf(lines, next), detail);
}
