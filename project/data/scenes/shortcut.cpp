/*
 * Ties a macro to a row of the shortcut table and to the app's client data, and carries out the
 * requests to add, run and edit it. create builds all the parts in one transaction, and loadAll
 * rebuilds them from the rows. A set request goes straight to the macro's run. Edits are announced
 * by notifyEdited, which is reached from edit and, when the macro takes in a single entry, from
 * macroChanged.
 */
#include "data/scenes/shortcut.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "message/MessageHandler.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"

namespace {

constexpr const char* addFailed = "failed to add shortcut";

// The shortcut row of a new macro; its id, or none after answering the failure.
std::optional<int64_t> insertShortcutRow(Database& database, const Macro& macro, Message& request)
{
    SQLStatement insert(database, "INSERT INTO shortcut (macroId) VALUES (?1);");
    if (!HL::respondIfFailed(insert.isValid() && insert.bindInt64(1, macro.id()) && insert.step(), &request,
                             addFailed))
        return std::nullopt;
    // Must follow the insert directly, since another insert on this connection would change the
    // value.
    return database.lastInsertRowId();
}

} // namespace

Shortcut::Shortcut(std::shared_ptr<Database> database, int64_t id, std::shared_ptr<Macro> macro, bool isNew)
    : id_(id)
    , macro_(std::move(macro))
    , client_(std::move(database), Component::shortcut, id, isNew)
{
    // The macro keeps this as a plain pointer, valid only while the shortcut lives. macro_ must
    // not be null.
    macro_->setListener(this);
}

std::shared_ptr<Shortcut> Shortcut::create(DataStorage& store, Message& request)
{
    const std::shared_ptr<Database> database = store.getDatabase();
    const Json::Value param = request.param();
    if (!HL::respondIfFailed(param.isObject(), &request, "param must be an object")) return nullptr;
    // param is const, so a missing "action" reads as null and is not inserted. The reference
    // points into param, which has to stay alive.
    const Json::Value& action = param["action"];
    std::unique_ptr<Macro::ActionList> actions;
    // Parsed before the transaction opens, so a malformed action is refused without touching the
    // database. Without an action the shortcut gets an empty macro.
    if (!action.isNull() && !(actions = Macro::parseAction(action, &request))) return nullptr;

    Transaction transaction(database.get());
    if (!HL::respondIfFailed(transaction.isActive(), &request, addFailed)) return nullptr;
    // The macro row comes first because its entry rows and the shortcut row both carry its id.
    std::shared_ptr<Macro> macro = Macro::createRow(store, database);
    if (!HL::respondIfFailed(macro != nullptr, &request, addFailed)) return nullptr;
    // update opens and commits a transaction of its own inside this one; its rows last only if the
    // commit at the end succeeds.
    if (actions && !macro->update(*actions, &request)) return nullptr;
    const std::optional<int64_t> id = insertShortcutRow(*database, *macro, request);
    if (!id) return nullptr;
    auto shortcut = std::make_shared<Shortcut>(database, *id, std::move(macro), true);
    if (!shortcut->client_.update(request.client(), &request)) {
        HL::respondIfFailed(false, &request, addFailed);
        return nullptr;
    }
    if (!HL::respondIfFailed(transaction.commit(), &request, addFailed)) return nullptr;
    return shortcut;
}

Json::Value Shortcut::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id_);
    json["action"] = macro_->toJson();
    json["client"] = client_.json();
    return json;
}

bool Shortcut::validateSet(const Json::Value&, Message*)
{
    return true;
}

bool Shortcut::set(const Json::Value&, Message* request)
{
    // The false keeps the room entries in the run. execute returns true even when rooms or devices
    // fail.
    return macro_->execute(request, false);
}

void Shortcut::macroChanged()
{
    notifyEdited();
}

void Shortcut::notifyEdited() const
{
    // Built from the macro's maps as they are now, so call this only after a change has reached
    // memory.
    Json::Value json = toJson();
    Notify edited = Notify::edited(Component::shortcut, id_, json);
    macro_->store().broadcast(std::move(edited));
}

bool Shortcut::removeFromDatabase(Message* request)
{
    return macro_->removeFromDatabase(request);
}

void Shortcut::edit(const DataStorage& store, Message& request)
{
    const std::shared_ptr<Shortcut> shortcut =
        MessageHandler::getById(store.shortcuts(), Component::shortcut, request);
    if (!shortcut) return;
    const Json::Value param = request.param();
    const Json::Value client = request.client();
    if (!HL::respondIfFailed(param.isObject(), &request, "param must be an object")
        || !HL::respondIfFailed(client.isObject() || client.isNull(), &request,
                                "client argument must be null or an object"))
        return;
    // With {} as param and null or {} as client there is nothing to change: the request succeeds
    // and nothing is announced.
    if (param.empty() && client.empty()) {
        MessageHandler::respondOkIf(true, request);
        return;
    }
    const Json::Value& action = param["action"];
    std::unique_ptr<Macro::ActionList> actions;
    // An empty action, be it null or {}, leaves the macro as it is; it does not clear it. Parsing
    // comes before the client data is stored, so a malformed action stops the edit with nothing
    // written.
    if (!action.empty() && !(actions = Macro::parseAction(action, &request))) return;
    const bool storesClient = !client.empty();
    if (storesClient && !shortcut->client_.update(client, &request)) return;
    if (actions && !shortcut->macro_->update(*actions, &request)) return;
    // The macro's update does not call its listener, so the edit is announced here, once for both
    // parts. A param with only other members, such as {"name": "x"}, changes nothing and is not
    // announced.
    if (actions || storesClient) shortcut->notifyEdited();
    MessageHandler::respondOkIf(true, request);
}

std::vector<std::shared_ptr<Shortcut>> Shortcut::loadAll(DataStorage& store)
{
    const std::shared_ptr<Database> database = store.getDatabase();
    std::vector<std::shared_ptr<Shortcut>> shortcuts;
    SQLStatement statement(*database, "SELECT shortcutId, macroId FROM shortcut;");
    while (statement.next()) {
        int64_t id = 0;
        int64_t macroId = 0;
        if (!statement.getInt64(0, id) || !statement.getInt64(1, macroId)) continue;
        // Reads the macro's entries at once, while this select is still open. The listener is null
        // only until the Shortcut constructor on the next line sets itself.
        auto macro = std::make_shared<Macro>(store, database, macroId, nullptr, false);
        shortcuts.push_back(std::make_shared<Shortcut>(database, id, std::move(macro), false));
    }
    return shortcuts;
}
