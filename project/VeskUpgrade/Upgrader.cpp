/*
 * Keeps the upgrade status in step with the daemon and the database and sends it to the apps. The
 * client's events and the storage's listener calls both end in changes to one JSON object; a
 * change from an event or a deletion is broadcast whole. Apps cannot change anything through it:
 * an edit is only compared with the current status and fails if it asks for something different.
 */
#include "VeskUpgrade/Upgrader.h"

#include "VeskUpgrade/Client.h"
#include "VeskUpgrade/Status.h"
#include "data/store/DataInterfaces.h"
#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/Buffer.h"
#include "util/Json.h"
#include "util/LogTags.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace VeskUpgrade {

namespace {

// Other programs of the hub fill this table; the cascade drops the row of a deleted device.
constexpr HL::CStringLiteralView createUnmigratableTable =
    "CREATE TABLE IF NOT EXISTS VeskUnmigratableDevices (\n"
    "\tdeviceId INTEGER NOT NULL PRIMARY KEY REFERENCES device(deviceId) ON DELETE CASCADE\n"
    ");";
constexpr HL::CStringLiteralView selectUnmigratable = "SELECT deviceId FROM VeskUnmigratableDevices;";

// In a transaction, as every write of the file; a table already there makes it write nothing.
bool makeUnmigratableTable(Database& database)
{
    Transaction transaction(database);
    return transaction.isActive() && database.runStatement(createUnmigratableTable) && transaction.commit();
}

// Creates the table first, so that the select also works on a database without it. A missing or
// closed database, or a failed creation, gives an empty list.
std::vector<std::int64_t> readUnmigratableDevices(Database* database)
{
    std::vector<std::int64_t> ids;
    if (!database || !database->isOpen() || !makeUnmigratableTable(*database)) return ids;
    SQLStatement select(*database, selectUnmigratable);
    while (select.isValid() && select.next()) {
        std::int64_t id = 0;
        // A row whose id cannot be read is skipped; the others still count.
        if (select.getInt64(0, id)) ids.push_back(id);
    }
    return ids;
}

} // namespace

// Owns the connection and the status, and listens to the storage from its construction to its
// destruction.
class Upgrader::Impl : public DataInterfaces::DataReadListener, public DataInterfaces::DeleteListener {
public:
    // client_ has to be ready before status_, which asks it for the connection. The client sends
    // no event while it is being constructed, so onEvent cannot run before status_ exists.
    Impl(CallbackService& callbacks, DataStorage& dataStorage, MessageTranceiver& tranceiver)
        : client_({this, &Impl::onEvent}, callbacks)
        , status_(Status::make(client_.isConnected()))
        , dataStorage_(dataStorage)
        , tranceiver_(tranceiver)
    {
        // Impl is two kinds of listener; each cast picks the matching addListener overload.
        dataStorage_.addListener(static_cast<DataInterfaces::DataReadListener*>(this));
        dataStorage_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
    }

    ~Impl() override
    {
        // Both registrations end before the members are destroyed, so the storage holds no pointer
        // to a dead listener.
        dataStorage_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
        dataStorage_.removeListener(static_cast<DataInterfaces::DataReadListener*>(this));
    }

    const Json::Value& status() const { return status_; }

    // Replaces the list with what the table holds now. No broadcast follows; the ids travel with
    // the next status sent.
    void onDataRead() override
    {
        brokeDevices_ = readUnmigratableDevices(dataStorage_.getDatabase().get());
        Status::setBrokeDevices(status_, brokeDevices_);
    }

    void onDelete(Component type, std::int64_t id) override
    {
        // Works on the list in memory and does not read the table again. erase returns how many
        // ids it removed: 0 means the device was not listed, and nothing is sent.
        if (type != Component::device || std::erase(brokeDevices_, id) == 0) return;
        Status::setBrokeDevices(status_, brokeDevices_);
        notifyStatus();
    }

private:
    void onEvent(Client::Event event, HL::TemporaryStringView text)
    {
        // New app clients are greeted with the status only once the upgrade daemon has made
        // itself heard: before that the status tells them nothing.
        if (!clientHook_) clientHook_ = tranceiver_.onClientConnected({this, &Impl::onClientConnected});
        HL::log(HL::LogLevel::info, HL::LogTag::veskUpgrade, "onEvent() client.isConnected()=",
                client_.isConnected() ? 1 : 0);
        bool changed = false;
        switch (event) {
        case Client::Event::connected:
            changed = Status::setReady(status_, true);
            break;
        case Client::Event::closed:
            changed = Status::setReady(status_, false);
            // clearInstalling stands left of the || so that it runs even when changed is already
            // true; the other way round, a lost connection would leave the old progress in the
            // status.
            changed = Status::clearInstalling(status_) || changed;
            break;
        case Client::Event::data:
            changed = Status::applyPacket(status_, text);
            break;
        }
        // At most one broadcast per event, however many members changed.
        if (changed) notifyStatus();
    }

    // Carries a copy of the whole status, so a receiver needs no earlier message to make sense of
    // it.
    Notify statusNotify() const { return Notify(Command::edit, Component::hub, Json::Value("vesk"), Json::Value(status_)); }

    void notifyStatus()
    {
        Notify notify = statusNotify();
        tranceiver_.broadcast(notify);
    }

    // Greets only the newly connected client; the others have had the broadcasts.
    void onClientConnected(const MessageTranceiver::Client& client)
    {
        MessageTranceiver::sendToClient(client, statusNotify());
    }

    // Declared before status_ because members are initialised in this order and status_ is built
    // from the client's state.
    Client client_;
    Json::Value status_;
    DataStorage& dataStorage_;
    MessageTranceiver& tranceiver_;
    CallbackPromise clientHook_;
    std::vector<std::int64_t> brokeDevices_;
};

Upgrader::Upgrader(CallbackService& callbacks, DataStorage& dataStorage, MessageTranceiver& tranceiver)
    : impl_(std::make_unique<Impl>(callbacks, dataStorage, tranceiver))
{
}

// Defined here, where Impl is a complete type, as the unique_ptr needs for deleting it.
Upgrader::~Upgrader() = default;

void Upgrader::statusToJson(Json::Value& out) const { out = impl_->status(); }

bool Upgrader::edit(Message& request) const { return checkEdit(impl_->status(), request); }

// Passes only if every member given equals the current one, so sending the status back unchanged
// succeeds. A different value for "installing" gets its own message: "vesk" while nothing is being
// installed gives "already installed", and null during an upgrade gives "can not cancel".
bool Upgrader::checkEdit(const Json::Value& status, Message& request)
{
    const Json::Value param = request.param();
    if (!param.isObject()) return HL::respondIfFailed(false, &request, "param is not an object");
    // Kept until the loop is over, so that an unknown or read-only member further on is reported
    // first. With ready true, a request for "installing" as "vesk" and "ready" as false fails with
    // "property is read only".
    const char* verdict = nullptr;
    for (auto member = param.begin(); member != param.end(); ++member) {
        const std::string key = member.name();
        // Tested before the lookup below, so that an unknown name is reported as such and not
        // compared with null.
        if (!status.isMember(key)) return rejectRequest(request, "no such property", key);
        if (*member == status[key]) continue;
        if (key != "installing") return rejectRequest(request, "property is read only", key);
        if (member->isNull())
            verdict = "can not cancel";
        else if (member->isString() && member->asString() == "vesk")
            verdict = "already installed";
        else
            return rejectRequest(request, "'installing must be 'vesk' or null", {});
    }
    return HL::respondIfFailed(verdict == nullptr, &request, verdict ? verdict : "");
}

// Returns false in every case, so callers can return its result directly. A request that already
// has an answer gets no second one.
bool Upgrader::rejectRequest(Message& request, HL::TemporaryStringView text, HL::TemporaryStringView detail)
{
    if (request.isAnswered()) return false;
    HL::basic_buffer<1024> message;
    message.append(text);
    // The detail is quoted and follows a colon, as in "no such property: 'foo'"; if it is empty,
    // the text stands alone.
    if (!detail.empty() && message.append(": ")) message.append(HL::quote{detail, '\'', '\\'});
    request.respondError(message.view());
    return false;
}

} // namespace VeskUpgrade
