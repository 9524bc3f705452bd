// A client-data row as a restored or damaged database may hold it: loaded, written for the
// apps, and its member removed again. The name is the input up to its first NUL byte (or
// "n"), the stored value the rest.
#include "FuzzSupport.h"
#include "data/database/ClientData.h"
#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "util/Json.h"

#include <string>

HL_FUZZ_QUIET_LOG

namespace {

std::shared_ptr<Database> database()
{
    static const std::shared_ptr<Database> db = [] {
        auto opened = std::make_shared<Database>(":memory:");
        opened->exec("CREATE TABLE clientroomdata (clientRoomDataId INTEGER NOT NULL PRIMARY KEY,"
                     " roomId INTEGER NOT NULL, dataName TEXT NOT NULL, dataValue TEXT NOT NULL,"
                     " UNIQUE (roomId, dataName));");
        return opened;
    }();
    return db;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string name = nul == std::string::npos ? "n" : input.substr(0, nul);
    const std::string stored = nul == std::string::npos ? input : input.substr(nul + 1);
    const std::shared_ptr<Database> db = database();
    {
        SQLStatement insert(*db, "INSERT INTO clientroomdata (roomId, dataName, dataValue) VALUES (1, ?1, ?2);");
        if (!insert.bindText(1, name, false) || !insert.bindText(2, stored, false) || !insert.step()) return 0;
    }
    {
        ClientData client(db, Component::room, 1, false);
        // The kept text is the object's text, before and after the object changes.
        if (client.jsonText() != HL::toJsonText(client.json())) __builtin_trap();
        (void)client.getString(name);
        Json::Value removal(Json::objectValue);
        removal[name] = Json::Value();
        client.update(removal, nullptr);
        if (!client.json().empty() || client.jsonText() != "{}") __builtin_trap();
    }
    db->runStatement("DELETE FROM clientroomdata;");
    return 0;
}
