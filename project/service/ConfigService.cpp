#include "service/ConfigService.h"

#include "data/database/FileCheck.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "migration/SchemaMigration.h"
#include "request/Message.h"
#include "util/Base64.h"
#include "util/File.h"
#include "util/Paths.h"
#include "util/Json.h"
#include "request/RequestError.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t backupChunkSize = 768;
// What a copy may take of the main thread before it is accepted: a copy of a real home is
// checked and migrated in a fraction of this.
constexpr std::chrono::seconds copyRunTime{5};

// The scratch copy of an export or restore, with its journal: a run killed while a restore
// wrote into its copy leaves that journal, and SQLite would roll the next copy back with the
// pages of the killed one's.
void removeScratch()
{
    const std::string& scratch = HL::Paths::configScratch();
    HL::removeFile(scratch);
    HL::removeFile(scratch + "-journal");
}

// Decodes the whole text into the file; false for a text that is not base64 to its end.
bool writeDecoded(HL::TemporaryStringView text, const char* path)
{
    const std::optional<std::vector<uint8_t>> bytes = HL::base64::decodeWhole(text);
    if (!bytes) return false;
    FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    // An empty vector may hold no buffer at all, and fwrite must not be given a null one.
    const bool written = bytes->empty() || std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
    return (std::fclose(file) == 0) && written;
}

// SQLite's structural check of the whole file.
bool passesQuickCheck(Database& database)
{
    SQLStatement check(database, "PRAGMA quick_check;");
    std::string result;
    return check.next() && check.getText(0, result) && result == "ok";
}

using TableColumns = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The tables of a database with their columns.
TableColumns tablesOf(const Database& database)
{
    TableColumns tables;
    SQLStatement names(database, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%';");
    while (names.next()) names.getText(0, tables.emplace_back().first);
    for (auto& [table, columns] : tables) {
        SQLStatement info(database, "SELECT name FROM pragma_table_info(?1);");
        if (!info.bindText(1, table, false)) continue;
        while (info.next()) info.getText(0, columns.emplace_back());
    }
    return tables;
}

using SchemaObject = std::tuple<std::string, std::string, std::string>;

// The objects of the schema by type, name and table; the indexes SQLite makes for a table's
// own constraints, and its sequence table, come with the tables. None when the schema cannot
// be read or holds a virtual table, whose module runs code of its own on every read.
std::optional<std::set<SchemaObject>> schemaOf(const Database& database)
{
    std::set<SchemaObject> objects;
    SQLStatement rows(database, "SELECT type, name, tbl_name, sql LIKE 'CREATE VIRTUAL%' FROM sqlite_master "
                                "WHERE name NOT LIKE 'sqlite\\_autoindex\\_%' ESCAPE '\\' "
                                "AND name <> 'sqlite_sequence';");
    while (rows.next()) {
        int isVirtual = 0;
        if (!rows.getInt(3, isVirtual) || isVirtual != 0) return std::nullopt;
        SchemaObject object;
        rows.getText(0, std::get<0>(object));
        rows.getText(1, std::get<1>(object));
        rows.getText(2, std::get<2>(object));
        objects.insert(std::move(object));
    }
    if (!rows.isDone()) return std::nullopt;
    return objects;
}

// Whether the migrated copy holds nothing that the daemon's own migrations, which made the
// live schema, would not create. A copy runs as it came: a planted trigger fires on the
// daemon's next write, and a view in place of a table runs whatever query it holds on every
// load.
bool holdsOnlyOwnObjects(const Database& live, const Database& copy)
{
    const std::optional<std::set<SchemaObject>> own = schemaOf(live);
    const std::optional<std::set<SchemaObject>> copied = schemaOf(copy);
    return own && copied && std::includes(own->begin(), own->end(), copied->begin(), copied->end());
}

// Whether the copy gives every row the load reads: each table of the live database, which
// the daemon has migrated and loads from, is there with all its columns and reads to its
// end. A copy may claim the current version and pass the structural check while a loader's
// statement fails on it; the load would then go on without that part of the home, after the
// live file was already replaced.
bool loadsCompletely(const Database& live, const Database& copy)
{
    for (const auto& [table, columns] : tablesOf(live)) {
        std::string select = "SELECT ";
        // Brackets, not double quotes: SQLite takes a double-quoted name that matches no
        // column for a text, so a missing column would go unnoticed.
        for (const std::string& column : columns) select += "[" + column + "],";
        select.back() = ' ';
        SQLStatement rows(copy, select + "FROM [" + table + "];");
        while (rows.next()) {}
        if (!rows.isDone()) return false;
    }
    return true;
}

// The member of an object; none for a missing member and for a value that is no object.
const Json::Value* configMember(const Json::Value& object, std::string_view name)
{
    return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}


} // namespace

ConfigService::ConfigService(DataStorage& dataStorage)
    : dataStorage_(dataStorage)
{
}

bool ConfigService::backupToBase64(HL::CStringView path, std::string& text)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string encoded;
    uint8_t chunk[backupChunkSize];
    char text64[HL::base64::encodedSize(backupChunkSize)];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        encoded.append(text64, HL::base64::encode(chunk, got, text64));
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    text = std::move(encoded);
    return true;
}

// The copy is page for page the live file's: damage it holds (a free page, a table's page no
// statement read yet) is the live file's too.
bool ConfigService::soundCopy(HL::CStringView path, Message& request)
{
    const FileCheck check = checkFile(path, FileCheck::Depth::structure);
    if (check.finding == FileCheck::Finding::damaged) dataStorage_.lookForDamage();
    if (check.finding == FileCheck::Finding::sound) return true;
    const char* damaged = dataStorage_.damagedFile();
    return HL::respondIfFailed(false, &request, damaged ? damaged : "failed to backup db");
}

void ConfigService::exportConfig(Message& request)
{
    if (const char* damaged = dataStorage_.damagedFile()) {
        HL::respondIfFailed(false, &request, damaged);
        return;
    }
    const HL::CStringView scratch(HL::Paths::configScratch());
    removeScratch();
    std::string db;
    const bool exported = dataStorage_.backupTo(scratch, request) && soundCopy(scratch, request) &&
                          HL::respondIfFailed(backupToBase64(scratch, db), &request, "failed to read backed up db");
    // The copy goes before the answer, so that nobody who has the answer still finds it.
    removeScratch();
    if (!exported) return;
    Json::Value answer(Json::objectValue);
    Json::Value& tessarin = answer["tessarin"] = Json::Value(Json::objectValue);
    tessarin["compression"] = Json::Value();
    tessarin["db"] = std::move(db);
    request.respondSuccess(answer);
}

bool ConfigService::restore(Message* request)
{
    if (!request) return false;
    const Json::Value param = request->param();
    const Json::Value* tessarin = configMember(param, "tessarin");
    const Json::Value* db = tessarin ? configMember(*tessarin, "db") : nullptr;
    if (!HL::respondIfFailed(param.isObject(), request, "param must be an object")
        || !HL::respondIfFailed(tessarin != nullptr, request, "param.tessarin missing")
        || !HL::respondIfFailed(tessarin->isObject(), request, "param.tessarin must be an object")
        || !HL::respondIfFailed(db != nullptr, request, "param.tessarin.db missing")
        || !HL::respondIfFailed(db->isString(), request, "param.tessarin.db must be a base64 encoded string"))
        return false;
    removeScratch();
    // Nothing of a refused text may stay behind, so the scratch file goes on every path.
    const bool restored = HL::respondIfFailed(writeDecoded(HL::jsonStringView(*db), HL::Paths::configScratch().c_str()), request,
                                              "failed to write param.tessarin.db to file")
        && restoreFromScratch(*request);
    removeScratch();
    return restored;
}

bool ConfigService::restoreFromScratch(Message& request)
{
    Database scratch{HL::CStringView(HL::Paths::configScratch())};
    if (!HL::respondIfFailed(scratch.isOpen(), &request, "unable to open db")) return false;
    scratch.limitRunTime(copyRunTime);
    const int version = scratch.userVersion();
    // Without a live database the replacement below answers its own failure.
    const std::shared_ptr<Database> live = dataStorage_.getDatabase();
    const bool restored = HL::respondIfFailed(version > 0 && passesQuickCheck(scratch), &request, "invalid db")
        && HL::respondIfFailed(version <= Migration::CURRENT_VERSION, &request, "database from future")
        && HL::respondIfFailed(scratch.exec(Database::OPEN_TIME_SCRIPT), &request, "initial pragmas failed")
        && HL::respondIfFailed(DataStorage::migrate(scratch), &request, "incompatible db")
        && HL::respondIfFailed(!live || holdsOnlyOwnObjects(*live, scratch), &request, "incompatible db")
        && HL::respondIfFailed(!live || loadsCompletely(*live, scratch), &request, "failed to fetch data after restore")
        && dataStorage_.replaceDatabase(scratch, &request);
    scratch.close();
    return restored;
}
