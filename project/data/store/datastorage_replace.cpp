#include "data/datastorage.h"

#include "data/database.h"
#include "eventhub/EventHub.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/log.h"

bool DataStorage::replaceLiveDatabase(Database& source)
{
    return database_ && database_->replaceWithWitnessed(source);
}

// Told only once the copy went through: a refused replacement keeps the home, and what acts on
// it (a running alarm, a teach-in), as it was. The model in memory is still the replaced home's,
// and so is every write its listeners make as they end their work (a teach-in removes the device
// made for it, an alarm's end holds the commands that give the lights back): they go into the
// copy of that home, which goes with it, instead of into the home given. The model ends there
// too, so that no write it keeps, with that home's ids, is left waiting for the home given: one
// the copy does not take is lost with the copy.
void DataStorage::announceReplacement(Database& replaced)
{
    const Database::ConnectionExchange exchange(*database_, replaced);
    preDeleteListeners_.notify(&DataInterfaces::PreDeleteListener::onPreReplaceAll);
    clear();
}

bool DataStorage::replaceHome(Database& replacement, Database& replaced, Message* request,
                              HL::TemporaryStringView refusal)
{
    flushDeferredWrites();
    // Foreign keys on, as in the live file: the listeners' deletes cascade there as they would.
    if (!HL::respondIfFailed(database_ && replaced.replaceWith(*database_) &&
                                 replaced.exec("PRAGMA foreign_keys = ON;"),
                             request, "failed to keep current db"))
        return false;
    replacementListeners_.notify(&DataInterfaces::ReplacementListener::onReplacing, replacement);
    if (!HL::respondIfFailed(replaceLiveDatabase(replacement), request, refusal)) return false;
    announceReplacement(replaced);
    return true;
}

bool DataStorage::replaceDatabase(Database& validated, Message* request)
{
    // The home as it was, where its listeners' last writes go (replaceHome).
    Database replaced(":memory:");
    if (!replaceHome(validated, replaced, request, "failed to replace current db")) return false;
    replaceAllListeners_.notify(&DataInterfaces::ReplaceAllListener::onReplaceAll);
    publishConfigChanged(Command::edit);
    // A load leaves out what it cannot read and logs it: it never fails.
    load();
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
    eventHub_.publishFactoryReset();
    replaceAllListeners_.notify(&DataInterfaces::ReplaceAllListener::onReplaceAll);
    publishConfigChanged(Command::delete_);
    load();
    return true;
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
