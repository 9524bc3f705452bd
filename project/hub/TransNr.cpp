/*
 * Holds the SDU number in memory and carries each edit of it to the setting, the apps and the
 * listeners. A load replaces the number without telling anyone, whereas an edit is checked member
 * by member and handed to setSdu, which runs the steps in a fixed order and stops if the store
 * fails.
 */
#include "hub/TransNr.h"

#include "data/store/DataInterfaces.h"
#include "data/store/ListenerSet.h"
#include "data/datastorage.h"
#include "message/MessageTranceiver.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/Json.h"

namespace Hub {

namespace {

constexpr HL::CStringLiteralView transNrKey = "sduTransNr";

} // namespace

class TransNr::Impl : public DataInterfaces::DataReadListener {
public:
    Impl(TransNr& owner, DataStorage& dataStorage, MessageTranceiver& tranceiver)
        : owner_(owner), dataStorage_(dataStorage), tranceiver_(tranceiver)
    {
        dataStorage_.addListener(this);
    }

    ~Impl() override { dataStorage_.removeListener(this); }

    // No broadcast and no listener call here, so whoever needs the number during a load reads the
    // setting itself.
    void onDataRead() override { owner_.sdu_ = dataStorage_.getSetting(transNrKey); }

    // Stored first: a number that cannot be stored is not taken, so memory, the apps and the
    // listeners never get ahead of the database.
    bool setSdu(HL::TemporaryStringView sdu, Message& request)
    {
        // Sending the current number again succeeds without a store, a broadcast or a callback.
        if (sdu == owner_.sdu()) return true;
        if (!HL::respondIfFailed(dataStorage_.setSetting(transNrKey, sdu), &request, "failed to store transNr"))
            return false;
        // The steps below read the number back from the owner, so it has to be replaced before
        // them.
        owner_.sdu_ = sdu.toString();
        announce();
        listeners_.notify(&Listener::transNrChanged, owner_.sdu());
        // The listeners have run by now, so a site that was waiting for a number has already
        // become an sdu site.
        dataStorage_.sduTransNrChanged();
        return true;
    }

    ListenerSet<Listener>& listeners() { return listeners_; }

private:
    void announce()
    {
        Json::Value json;
        owner_.toJson(json);
        Notify notify(Command::edit, Component::hub, Json::Value("transNr"), json);
        tranceiver_.broadcast(notify);
    }

    TransNr& owner_;
    DataStorage& dataStorage_;
    MessageTranceiver& tranceiver_;
    ListenerSet<Listener> listeners_;
};

// sdu_ is declared before impl_, so it exists when Impl is built and is destroyed after it.
TransNr::TransNr(DataStorage& dataStorage, MessageTranceiver& tranceiver)
    : impl_(std::make_unique<Impl>(*this, dataStorage, tranceiver))
{
}

TransNr::~TransNr() = default;

void TransNr::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    out["sdu"] = sdu_.empty() ? Json::Value() : Json::Value(sdu_);
}

bool TransNr::edit(Message& request)
{
    // Kept in a local because the view taken in the loop points into it.
    const Json::Value param = request.param();
    if (!HL::respondIfFailed(param.isObject(), &request, "param must be an object")) return false;
    for (auto member = param.begin(); member != param.end(); ++member) {
        if (!HL::respondIfFailed(HL::jsonKeyView(member) == "sdu", &request, "transNr not found")) return false;
        if (!HL::respondIfFailed(member->isNull() || member->isString(), &request, "transNr must be null or a string"))
            return false;
        const HL::StringView sdu = HL::jsonStringView(*member);
        // The limit applies only to a change: a longer number that came from the setting may be
        // sent back as it is, while a different text of 129 bytes is refused.
        if (!HL::respondIfFailed(sdu == sdu_ || sdu.size() <= maxLength, &request, "transNr is too long")) return false;
        if (!impl_->setSdu(sdu, request)) return false;
    }
    return true;
}

void TransNr::addListener(Listener* listener) { impl_->listeners().add(listener); }

void TransNr::removeListener(Listener* listener) { impl_->listeners().remove(listener); }

} // namespace Hub
