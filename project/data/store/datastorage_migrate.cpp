/*
 * Opens the home's database and migrates it, with the hooks for damage and for an unknown outcome
 * set before the first script runs.
 */
#include "callback/CallbackService.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "migration/SchemaMigration.h"
#include "util/Paths.h"

bool DataStorage::migrate(Database& database)
{
    return Migration::migrate(database);
}

void DataStorage::openDatabase(CallbackService* callbacks)
{
    database_ = std::make_shared<Database>(HL::Paths::database(), callbacks);
    damageLookedAt_ = 0;
    if (callbacks)
        damageWatch_ = callbacks->addPassHook(HL::Function<void()>(
            this, +[](DataStorage* store) { store->lookForDamageMet(); }));
    database_->onOutcomeUnknown([this] { askFileAgain(); });
    if (!database_->isOpen()) return;
    // A database whose script or migration fails is closed, so later isOpen() checks see it as not
    // open.
    if (!database_->exec(Database::OPEN_TIME_SCRIPT) || !migrate(*database_)) database_->close();
}
