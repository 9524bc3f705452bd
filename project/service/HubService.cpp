/*
 * Owns the hub-level objects and gathers their state into one JSON object, each part filling its
 * own member of the output.
 */
#include "service/HubService.h"

#include "data/datastorage.h"
#include "util/Json.h"

#include <ctime>

// The site is given the transmission number by reference, so transNr_ has to be declared before
// site_.
HubService::HubService(CallbackService& callbackService, DataStorage& dataStorage, VeskHandler& veskHandler,
                       MessageTranceiver& messageTranceiver)
    : dataStorage_(dataStorage)
    , upgrader_(callbackService, dataStorage, messageTranceiver)
    , appProxy_(veskHandler, messageTranceiver)
    , transNr_(dataStorage, messageTranceiver)
    , site_(dataStorage, transNr_, messageTranceiver)
{
}

// Replaces whatever out held before; indexing it creates each member, which the part then fills in
// place.
void HubService::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    timeToJson(out["time"]);
    modeToJson(out["mode"]);
    upgrader_.statusToJson(out["vesk"]);
    transNr_.toJson(out["transNr"]);
    site_.toJson(out["site"]);
}

void HubService::modeToJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    out["current"] = dataStorage_.getCurrentMode();
}

void HubService::timeToJson(Json::Value& out)
{
    // Read once, so that local and utc describe the same second.
    const std::time_t now = std::time(nullptr);
    out = Json::Value(Json::objectValue);
    out["local"] = HL::localTimeJson(now);
    // The app shows the zone by this name; the local time follows the process's own zone.
    out["tz"] = "Europe/Oslo";
    out["utc"] = HL::utcTimeJson(now);
    out["auto"] = true;
}
