#include "data/datastorage.h"

#include "callback/CallbackService.h"
#include "data/database.h"
#include "eventhub/EventHub.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/LogTags.h"

#include <utility>

namespace {

constexpr const char* unknownOutcomeText = "the outcome of the change is unknown: the file cannot be read";
constexpr const char* earlierOutcomeUnknownText =
    "refused: the outcome of an earlier change is unknown until the file can be read again";
constexpr const char* takeBackWaitsText =
    "refused: the disk is full: an earlier change whose outcome was unknown waits for space to be taken back out "
    "of the file";

// Any "config" a replacement announces other than a factory reset's is an edit.
constexpr Command replacementAnnouncement = Command::edit;

} // namespace

StorageOutcome DataStorage::replaceLiveDatabase(Database& source)
{
    return database_ ? database_->replaceWithWitnessed(source) : StorageOutcome::notStored;
}

// Told only once the copy went through: a refused replacement keeps the home, and what acts on
// it (a running alarm, a teach-in), as it was. The model in memory is still the replaced home's,
// and so is every write its listeners make as they end their work (a teach-in removes the device
// made for it, an alarm's end holds the commands that give the lights back): they go into the
// copy of that home, which goes with it, instead of into the home given. The model ends there
// too, so that no write it keeps, with that home's ids, is left waiting for the home given: one
// the copy does not take is lost with the copy.
bool DataStorage::announceReplacement(Database& replaced)
{
    const Database::ConnectionExchange exchange(*database_, replaced);
    if (!exchange.exchanged()) return false;
    preDeleteListeners_.notify(&DataInterfaces::PreDeleteListener::onPreReplaceAll);
    clear();
    return true;
}

void DataStorage::reloadHome(std::unique_ptr<Database> replaced, Command announced)
{
    if (!announceReplacement(*replaced)) {
        // Nothing of the model may end into the file, which no longer holds its home: the file
        // takes no write until the replacement is finished, as after an outcome it cannot tell.
        unfinishedCopy_ = {std::move(replaced), announced};
        database_->noteOutcomeUnknown("the replaced home cannot end on its copy: it ends once the file is asked again",
                                      Database::Outcome::unknownCopy);
        return;
    }
    if (announced == Command::delete_) eventHub_.publishFactoryReset();
    replaceAllListeners_.notify(&DataInterfaces::ReplaceAllListener::onReplaceAll);
    publishConfigChanged(announced);
    loadWhole();
}

StorageOutcome DataStorage::replaceHome(Database& replacement, Database& replaced, Message* request,
                                        HL::TemporaryStringView refusal)
{
    // The replaced home ends on its copy through a connection exchange, which a transaction open
    // on the live connection refuses: nothing is replaced then.
    if (database_ && database_->innermostTransaction()) {
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the home cannot be replaced inside a transaction");
        HL::respondIfFailed(false, request, refusal);
        return StorageOutcome::notStored;
    }
    // A flush whose outcome the file cannot tell keeps every write out of the file, the copy's too:
    // the copy waits for that outcome, as every other change does. A damaged file takes none of
    // them: they go with the home replaced.
    if (!homeRunsFromMemory()) flushDeferredWrites();
    if (outcomeUnknown()) {
        HL::respondIfFailed(false, request, refusal);
        return StorageOutcome::notStored;
    }
    // Foreign keys on, as in the live file: the listeners' deletes cascade there as they would.
    if (!HL::respondIfFailed(database_ && replaced.replaceWith(*database_) &&
                                 replaced.exec("PRAGMA foreign_keys = ON;"),
                             request, "failed to keep current db"))
        return StorageOutcome::notStored;
    replacementListeners_.notify(&DataInterfaces::ReplacementListener::onReplacing, replacement);
    // A copy whose outcome the file cannot tell is answered so (unknownOutcome), and finished or
    // dropped once the file can tell (readFileAgain).
    const StorageOutcome outcome = replaceLiveDatabase(replacement);
    HL::respondIfFailed(outcome == StorageOutcome::stored, request, refusal);
    return outcome;
}

bool DataStorage::replaceAndReload(Database& replacement, Command announced, Message* request,
                                   HL::TemporaryStringView refusal)
{
    // The home as it was, where its listeners' last writes go (replaceHome); kept while the
    // copy's outcome is unknown, as the copy may have to be finished.
    auto replaced = std::make_unique<Database>(":memory:");
    const StorageOutcome outcome = replaceHome(replacement, *replaced, request, refusal);
    if (outcome == StorageOutcome::unknown) unfinishedCopy_ = {std::move(replaced), announced};
    if (outcome != StorageOutcome::stored) return false;
    damagedFileReplaced();
    reloadHome(std::move(replaced), announced);
    return true;
}

bool DataStorage::replaceDatabase(Database& validated, Message* request)
{
    return replaceAndReload(validated, replacementAnnouncement, request, "failed to replace current db");
}

bool DataStorage::factoryReset(Message* request)
{
    Database empty(":memory:");
    return HL::respondIfFailed(empty.isOpen(), request, "unable to create empty db")
        && HL::respondIfFailed(empty.exec(Database::OPEN_TIME_SCRIPT), request, "initial pragmas failed")
        && HL::respondIfFailed(migrate(empty), request, "unable to create initial tables")
        && factoryReset(empty, request);
}

bool DataStorage::factoryReset(Database& empty, Message* request)
{
    return replaceAndReload(empty, Command::delete_, request, "unable to replace current db with empty one");
}

const char* DataStorage::unknownOutcome() const
{
    return outcomeUnknown() ? unknownOutcomeText : nullptr;
}

const char* DataStorage::refusalWhileUnsettled() const
{
    return lastTakeBack_ == TakeBackOutcome::diskFull ? takeBackWaitsText : earlierOutcomeUnknownText;
}

bool DataStorage::outcomeUnknown() const
{
    return database_ && database_->outcomeUnknown();
}

// The file is asked again a second after the outcome became unknown, then after two, then every
// four seconds: the app's requests are refused until it reads, so a card that recovers, also
// after a long fault, is read again within seconds. The log hears of it at a slower pace
// (stillUnreadable).
int DataStorage::askFileAgain()
{
    const int seconds = askPause_.failed();
    askFileIn(seconds);
    return seconds;
}

void DataStorage::askFileIn(int seconds)
{
    if (!callbacks_) return;
    fileAskedAgain_ = callbacks_->callIn(seconds, HL::Function<void()>(
                                                      this, +[](DataStorage* store) { store->readFileAgain(); }));
}

// The change whose outcome was unknown is asked of its witness first: memory already is the home
// without it, so only a file that holds it has anything to settle, and nothing of what runs on the
// home (an alarm, held radio commands, a teach-in, timers) is touched either way.
bool DataStorage::readFileAgain()
{
    if (!outcomeUnknown()) return true;
    const StorageOutcome outcome =
        database_->innermostTransaction() ? StorageOutcome::unknown : database_->askWitness();
    switch (outcome) {
    case StorageOutcome::unknown:
        stillUnreadable();
        break;
    case StorageOutcome::notStored:
        keepTheHome();
        break;
    case StorageOutcome::stored:
        settleWhatTheFileHolds();
        break;
    }
    if (outcomeUnknown()) return false;
    // Told once the home they act on is the file's: after a restore's load too.
    outcomeKnownListeners_.notify(&DataInterfaces::OutcomeKnownListener::onOutcomeKnown);
    return true;
}

// The road follows the change the file was asked about.
void DataStorage::settleWhatTheFileHolds()
{
    switch (database_->outcome()) {
    case Database::Outcome::unknownCopy:
        return finishCopy();
    case Database::Outcome::unknownCommit:
    case Database::Outcome::unknownTakeBack:
        return takeBackChange();
    case Database::Outcome::unknownOwnWork:
        return keepHeldWork();
    case Database::Outcome::unreadHome:
        return loadAgain();
    case Database::Outcome::known:
    case Database::Outcome::count:
        return;
    }
}

// The log says so at the first ask and then at the pace of the kept writes on a full disk, with
// the count of asks between: a card that died costs a few lines an hour.
void DataStorage::stillUnreadable()
{
    stillUnsettled("the file still cannot be read");
}

bool DataStorage::unsettledLineDue() const
{
    return !unreadableLines_.failing() || unreadableLineClock_.sinceMark() >= nextUnreadableLineMs_;
}

void DataStorage::stillUnsettled(HL::TemporaryStringView state, bool changed)
{
    const int askSeconds = askFileAgain();
    ++unreadableAsks_;
    if (!changed && !unsettledLineDue()) return;
    const int lineSeconds = unreadableLines_.failed();
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, state, " (asked ", unreadableAsks_,
            " times since the last line): asked again every ", askSeconds, " s, next said in ", lineSeconds, " s");
    nextUnreadableLineMs_ = std::int64_t{lineSeconds} * 1000;
    unreadableLineClock_.mark();
    unreadableAsks_ = 0;
}

void DataStorage::outcomeBecameKnown(HL::TemporaryStringView why)
{
    lastTakeBack_ = TakeBackOutcome::done;
    database_->outcomeKnown(why);
    askPause_.succeeded();
    unreadableLines_.succeeded();
    unreadableAsks_ = 0;
}

// The file does not hold the change: memory, rolled back as after a failure (a commit) or never
// replaced (a copy), is the file's home already. Nothing is read or announced: what runs on the
// home (an alarm, the held radio commands, a teach-in) goes on, and the writes kept meanwhile go
// to the file, or wait there as on a full disk.
void DataStorage::keepTheHome()
{
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
            "the file can be read again and does not hold the change: the home in memory is the file's");
    unfinishedCopy_ = {};
    outcomeBecameKnown();
    flushDeferredWrites();
}

// The file holds a commit of the hub's own work that its owner makes again, whole and writing the
// same rows, now that the outcome is known (Database::RepeatedWork): it stays in the file, which
// then holds the work whenever the process ends, before the work is made again or after.
void DataStorage::keepHeldWork()
{
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
            "the file can be read again and holds the hub's own work, which stays in it: the work is made again on "
            "the home in memory");
    outcomeBecameKnown();
    flushDeferredWrites();
}

// The file holds the restore or the reset: it is finished as when its copy went through at once.
void DataStorage::finishCopy()
{
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
            "the file can be read again and holds the home given: the home replaced ends");
    UnfinishedCopy copy = std::exchange(unfinishedCopy_, {});
    // Every copy whose outcome is unknown keeps the home it replaces.
    if (!copy.replaced) return loadAgain();
    outcomeBecameKnown();
    reloadHome(std::move(copy.replaced), copy.announced);
}

// The file holds a commit whose outcome it could not tell. Its request was answered that the
// outcome is unknown, and memory rolled it back then: the commit is taken back out of the file, so
// that the file is the home memory holds and shows, and nothing is read again. A take-back the
// file refuses (a full disk) is made again at the pace of the asks, as the requests wait for it,
// its lines said at the pace of the line that says so; one whose own outcome the file cannot tell
// is asked of its own witness. One that no try can make (the record cannot put a row back) leaves
// the change in the file rather than refuse every request for good or load the home again, which
// would end what runs on it (an alarm): the outcome is known, memory stays as it is, and the log
// says that the file holds a change that memory lacks until the next start reads it.
void DataStorage::takeBackChange()
{
    const TakeBackOutcome last = std::exchange(lastTakeBack_, TakeBackOutcome::done);
    const bool again = last == TakeBackOutcome::diskFull || last == TakeBackOutcome::refused;
    {
        const HL::QuietLines quiet(again && !unsettledLineDue());
        lastTakeBack_ = database_->takeBackUnsettledCommit();
    }
    switch (lastTakeBack_) {
    case TakeBackOutcome::done:
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
                "the file can be read again and held the change, which is taken back out of it: the home in memory "
                "is the file's");
        outcomeBecameKnown();
        flushDeferredWrites();
        break;
    case TakeBackOutcome::diskFull:
        stillUnsettled("the file holds the change but the disk is full: it is taken back out of the file once the "
                       "disk has space",
                       last != lastTakeBack_);
        break;
    case TakeBackOutcome::refused:
        stillUnsettled("the file holds the change but takes no write to take it back out", last != lastTakeBack_);
        break;
    case TakeBackOutcome::unknown:
        stillUnreadable();
        break;
    case TakeBackOutcome::impossible:
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage,
                "the file holds the change, which cannot be taken back out of it: it stays in the file, and the "
                "home in memory lacks it until the hub starts again");
        outcomeBecameKnown();
        flushDeferredWrites();
        break;
    }
}

// A home the load could not read whole was never shown nor run: it is loaded again.
void DataStorage::loadAgain()
{
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the file can be read again: the home is loaded");
    outcomeBecameKnown();
    loadWhole();
}

// A read the storage fails leaves part of the home out: it is read again once the file reads.
// A write it refuses (a listener's at the end of the load) leaves nothing out.
void DataStorage::loadWhole()
{
    if (!load())
        database_->noteOutcomeUnknown("the storage failed a read while the home was loaded: it is read again",
                                      Database::Outcome::unreadHome);
}

bool DataStorage::backupTo(HL::CStringView path, Message& request)
{
    if (!HL::respondIfFailed(database_ && database_->isOpen(), &request, "database not open")) return false;
    // The export holds every change made before it: one the file has not taken would be missing.
    if (!HL::respondIfFailed(flushDeferredWrites(), &request, "failed to store the changes still waiting"))
        return false;
    Database copy(path);
    return HL::respondIfFailed(copy.isOpen() && copy.replaceWith(*database_), &request, "failed to backup db")
        && HL::respondIfFailed(copy.close(), &request, "failed to close copy after writing");
}

void DataStorage::publishConfigChanged(Command cmd) const
{
    broadcast(Notify(cmd, Component::config, Json::Value(), Json::Value()));
}
