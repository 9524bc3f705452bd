#pragma once

#include "VeskUpgrade/Upgrader.h"
#include "hub/Site.h"
#include "hub/TransNr.h"
#include "hub/TransNrRule.h"
#include "vesk/VeskAppProxy.h"

#include <json/value.h>

class CallbackService;
class DataStorage;
class Message;
class MessageTranceiver;
class VeskHandler;

// The hub-level objects outside the home model, the app's "hub" component: the adapter
// upgrade status, the app proxy, the SDU transmission number and the site type. Members
// are built in this order and destroyed in reverse, so the site leaves the transmission
// number's listeners before the number goes.
class HubService : public Hub::SiteIdentity {
public:
    HubService(CallbackService& callbackService, DataStorage& dataStorage, VeskHandler& veskHandler,
               MessageTranceiver& messageTranceiver);
    HubService(const HubService&) = delete;
    HubService& operator=(const HubService&) = delete;

    // {"time", "mode", "vesk", "transNr", "site"}
    void toJson(Json::Value& out) const;
    // {"current": the current house mode's name}
    void modeToJson(Json::Value& out) const;
    // {"local", "tz", "utc", "auto"} from one reading of the wall clock.
    static void timeToJson(Json::Value& out);

    VeskUpgrade::Upgrader& upgrader() { return upgrader_; }
    // The app's raw traffic with adapters and applications ("edit" of the hub objects
    // "adapter" and "app").
    VeskAppProxy& appProxy() { return appProxy_; }
    Hub::TransNr& transNr() { return transNr_; }
    Hub::Site& site() { return site_; }

    HL::StringView sduTransNr() const override { return transNr_.sdu(); }
    bool isSduSite() const override { return site_.isSdu(); }

private:
    DataStorage& dataStorage_;
    VeskUpgrade::Upgrader upgrader_;
    VeskAppProxy appProxy_;
    Hub::TransNr transNr_;
    Hub::Site site_;
};
