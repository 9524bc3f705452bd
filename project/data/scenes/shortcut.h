#pragma once

#include "data/database/ClientData.h"
#include "data/scenes/macro.h"
#include "request/Settable.h"

#include <cstdint>
#include <memory>
#include <vector>

#include <json/value.h>

class DataStorage;
class Database;
class Message;

// A scene the app runs on demand: a macro of its own and the app's client data.
class Shortcut : public MessageInterfaces::Settable, public Macro::Listener {
public:
    // Takes the macro over and becomes its listener; loads the client data unless new.
    Shortcut(std::shared_ptr<Database> database, int64_t id, std::shared_ptr<Macro> macro, bool isNew);

    // The add request: a macro row, its actions, the shortcut row and the client data in one
    // transaction. None after answering the request's failure; nothing is left stored then.
    static std::shared_ptr<Shortcut> create(DataStorage& store, Message& request);

    int64_t id() const { return id_; }
    Macro& macro() const { return *macro_; }
    // {"id": id, "action": the macro's action, "client": the client data}
    Json::Value toJson() const;
    // A set request runs the macro, whatever its param; devices that fail are reported by the
    // run's own error notification.
    bool validateSet(const Json::Value& param, Message* request) override;
    bool set(const Json::Value& param, Message* request) override;
    void macroChanged() override;
    void notifyEdited() const;
    // Deletes the shortcut's macro; the shortcut row and its client data go with it by the
    // schema's cascades.
    bool removeFromDatabase(Message* request);

    // The edit request of component shortcut: its client data, then its "action".
    static void edit(const DataStorage& store, Message& request);

    // Every row of the shortcut table whose ids are integers, in row order.
    static std::vector<std::shared_ptr<Shortcut>> loadAll(DataStorage& store);

private:
    int64_t id_;
    std::shared_ptr<Macro> macro_;
    ClientData client_;
};
