#include "migration/SchemaMigration.h"

#include "data/database/ConnectionOptions.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "migration/ForeignLessExec.h"
#include "migration/SchemaScripts.h"
#include "util/File.h"
#include "util/Paths.h"
#include "util/log.h"

#include <sqlite3.h>

#include <cstdio>
#include <string>

namespace Migration {

namespace {

// The pre-release of the Vesk step left this version behind; no step leaves it.
constexpr int PRE_RELEASE_VERSION = 8;

bool setVersion(Database& database, int version)
{
    return database.runStatement("PRAGMA user_version = " + std::to_string(version) + ";");
}

bool create(Database& database)
{
    Transaction transaction(database);
    return transaction.isActive() && database.exec(Scripts::version1Tables()) &&
           database.exec(Scripts::version1Rows()) && setVersion(database, 1) && transaction.commit();
}

bool runWithData(Database& database, const Step& step)
{
    Transaction transaction(database);
    return transaction.isActive() && database.exec(Scripts::stepScript(step.from)) && step.data(database) &&
           setVersion(database, step.to) && transaction.commit();
}

// A full copy of the database as it stands at version 7, in the backup folder. A database this
// run created (a first start, a factory reset) holds no home: its copy never takes the place of
// an earlier one, which may be the only copy of a home from before the large step.
bool writeBackup(Database& database, bool created)
{
    if (!HL::makeDirectory(HL::Paths::backupFolder())) return false;
    if (created && HL::fileExists(HL::Paths::migrationBackup()).value_or(true)) return true;
    if (!HL::removeFile(HL::Paths::migrationBackup())) return false;
    Database backup(HL::Paths::migrationBackup());
    return backup.isOpen() && backup.replaceWith(database) && backup.close();
}

bool run(Database& database, const Step& step, bool created)
{
    switch (step.form) {
    case Form::creation: return create(database);
    case Form::script: return database.execInTransaction(Scripts::stepScript(step.from));
    case Form::foreignKeysOff: return foreignLessExec(database, Scripts::stepScript(step.from));
    case Form::withData: return runWithData(database, step);
    case Form::backup: return writeBackup(database, created);
    }
    return false;
}

// The step's progress line, written once the step has ended: one write, so that no line of
// another thread, nor the step's own error lines, lands inside it. "Done." marks a step that
// committed; the line of a failed step ends without it.
void writeProgress(const Step& step, bool done)
{
    std::string line = step.progress;
    line += done ? "Done.\n" : "\n";
    HL::writeToStdout(line);
}

// False with the refusal written when no step leaves `version`.
bool acceptVersion(int version)
{
    if (version == PRE_RELEASE_VERSION) {
        std::fputs("Error: migration of pre-release VESK is not supported\n", stderr);
        return false;
    }
    if (version < 0) {
        std::fputs("DataStorage: Unable to get user_version\n", stderr);
        return false;
    }
    if (version > CURRENT_VERSION) {
        std::fputs("DataStorage: user_version too new.\n", stderr);
        return false;
    }
    return true;
}

} // namespace

bool migrateTo(Database& database, int targetVersion)
{
    const int version = database.userVersion();
    if (version == targetVersion) return true;
    if (!acceptVersion(version) || version > targetVersion) return false;
    // The scripts of the chain were written for an SQLite that read double-quoted text as a string
    // literal where no column has that name, and whose ALTER TABLE RENAME with foreign keys off
    // left other tables' references to the old name alone (a rebuilt table takes its old name back
    // and keeps them). Newer versions need both asked for.
    const ConnectionOptions legacy(
        database.handle(),
        {{SQLITE_DBCONFIG_LEGACY_ALTER_TABLE, 1}, {SQLITE_DBCONFIG_DQS_DML, 1}, {SQLITE_DBCONFIG_DQS_DDL, 1}});
    const bool created = version == 0;
    for (const Step& step : STEPS) {
        if (step.from < version || step.from >= targetVersion) continue;
        const bool done = run(database, step, created);
        writeProgress(step, done);
        if (!done) return false;
    }
    return true;
}

bool migrate(Database& database)
{
    return migrateTo(database, CURRENT_VERSION);
}

} // namespace Migration
