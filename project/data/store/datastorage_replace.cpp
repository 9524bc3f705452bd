#include "data/datastorage.h"

#include "callback/CallbackService.h"
#include "data/database.h"
#include "eventhub/EventHub.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/LogTags.h"

#include <algorithm>

namespace {

constexpr const char* unknownOutcomeText = "the outcome of the change is unknown: the file cannot be read";

// The file is asked again from a second after the outcome became unknown, the pause doubling up
// to four seconds: the app's requests are refused until it reads, so a card that recovers, also
// after a long fault, is read again within seconds; one that does not costs a log line every four
// seconds.
constexpr int firstAskAgainSeconds = 1;
constexpr int lastAskAgainSeconds = 4;

} // namespace

bool DataStorage::replaceLiveDatabase(Database& source)
{
    return database_ && database_->replaceWithWitnessed(source) == StorageOutcome::stored;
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

void DataStorage::reloadHome(Database& replaced, Command announced)
{
    if (!announceReplacement(replaced)) {
        // Nothing of the model may end into the file, which no longer holds its home: the file
        // takes no write until the model is read from it, as after an outcome it cannot tell.
        database_->noteOutcomeUnknown("the replaced home cannot end on its copy: it is loaded from the file again");
        return;
    }
    if (announced == Command::delete_) eventHub_.publishFactoryReset();
    replaceAllListeners_.notify(&DataInterfaces::ReplaceAllListener::onReplaceAll);
    publishConfigChanged(announced);
    // A load leaves out what it cannot read and logs it: it never fails.
    load();
}

bool DataStorage::replaceHome(Database& replacement, Database& replaced, Message* request,
                              HL::TemporaryStringView refusal)
{
    // The replaced home ends on its copy through a connection exchange, which a transaction open
    // on the live connection refuses: nothing is replaced then.
    if (database_ && database_->innermostTransaction()) {
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the home cannot be replaced inside a transaction");
        return HL::respondIfFailed(false, request, refusal);
    }
    flushDeferredWrites();
    // Foreign keys on, as in the live file: the listeners' deletes cascade there as they would.
    if (!HL::respondIfFailed(database_ && replaced.replaceWith(*database_) &&
                                 replaced.exec("PRAGMA foreign_keys = ON;"),
                             request, "failed to keep current db"))
        return false;
    replacementListeners_.notify(&DataInterfaces::ReplacementListener::onReplacing, replacement);
    // A copy whose outcome the file cannot tell is answered so (unknownOutcome), and the home is
    // loaded from the file once it can be read (readFileAgain).
    return HL::respondIfFailed(replaceLiveDatabase(replacement), request, refusal);
}

bool DataStorage::replaceDatabase(Database& validated, Message* request)
{
    // The home as it was, where its listeners' last writes go (replaceHome).
    Database replaced(":memory:");
    if (!replaceHome(validated, replaced, request, "failed to replace current db")) return false;
    reloadHome(replaced, Command::edit);
    return true;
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
    Database replaced(":memory:");
    if (!replaceHome(empty, replaced, request, "unable to replace current db with empty one")) return false;
    reloadHome(replaced, Command::delete_);
    return true;
}

const char* DataStorage::unknownOutcome() const
{
    return outcomeUnknown() ? unknownOutcomeText : nullptr;
}

bool DataStorage::outcomeUnknown() const
{
    return database_ && database_->outcomeUnknown();
}

int DataStorage::askFileAgain()
{
    askAgainSeconds_ =
        askAgainSeconds_ == 0 ? firstAskAgainSeconds : std::min(askAgainSeconds_ * 2, lastAskAgainSeconds);
    if (!callbacks_) return askAgainSeconds_;
    fileAskedAgain_ =
        callbacks_->callIn(askAgainSeconds_, HL::Function<void()>(
                                                 this, +[](DataStorage* store) { store->readFileAgain(); }));
    return askAgainSeconds_;
}

bool DataStorage::readFileAgain()
{
    if (!outcomeUnknown()) return true;
    // The copy reads every page of the file: the load that follows finds it whole.
    Database replaced(":memory:");
    if (database_->innermostTransaction() || !replaced.replaceWith(*database_)) {
        HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the file still cannot be read: asked again in ",
                askFileAgain(), " s");
        return false;
    }
    HL::log(HL::LogLevel::error, HL::LogTag::dataStorage, "the file can be read again: the home is loaded from it");
    replaced.exec("PRAGMA foreign_keys = ON;");
    const std::uint64_t failuresBefore = database_->storageFailures();
    database_->outcomeKnown();
    askAgainSeconds_ = 0;
    reloadHome(replaced, Command::edit);
    if (database_->storageFailures() != failuresBefore && !outcomeUnknown())
        database_->noteOutcomeUnknown("the storage failed a read while the home was loaded: it is loaded again");
    return !outcomeUnknown();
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
