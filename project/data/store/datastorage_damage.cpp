#include "data/datastorage.h"

#include "data/database.h"
#include "data/database/FileCheck.h"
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
    if (load()) return StartRead::whole;
    dropPartialHome();
    if (database_->openFailure()) return StartRead::unopened;
    const std::uint64_t damageReports = database_->damageReports();
    if (damageReports == 0 || damageReports != database_->storageFailures()) return StartRead::unread;
    // The live connection keeps the file locked, and its cache is no second look.
    database_->close();
    const FileCheck check = checkFile(HL::Paths::database());
    if (check.finding != FileCheck::Finding::damaged) {
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
                "the file read as damaged, but its check finds it otherwise (", check.said,
                "): taken for a failed read");
        return StartRead::unread;
    }
    changeHomeFile(HomeFile::damaged, check.said);
    runWithoutHome();
    return StartRead::damaged;
}

const char* DataStorage::damagedFile() const
{
    return homeFile_ == HomeFile::whole ? nullptr : damagedFileText;
}

void DataStorage::addDamagedFileError(ErrorList& errors) const
{
    if (const char* text = damagedFile()) errors.add(damagedFileErrorCode, text, Json::Value(Json::objectValue));
}

bool DataStorage::setDamagedFileAside(Message& request)
{
    const std::string aside = asidePath();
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
    if (homeFile_ != HomeFile::setAside) return;
    if (replaced || outcomeUnknown())
        changeHomeFile(HomeFile::whole, damagedFileAside_);
    else
        putDamagedFileBack();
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
    };
    static_assert(HL::textsFollowKeys(lines));
    homeFile_ = next;
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, HL::textOf(lines, next), detail);
}
