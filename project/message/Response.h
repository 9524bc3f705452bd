#pragma once

#include <string>

#include <json/value.h>

#include "message/RequestMetadata.h"
#include "util/StringView.h"

// One reply to an app request, alive for the duration of one respond operation.
// Its envelope is what a WebSocket client receives; a request that came over the bus is
// answered with the bus form, an "evt.ls7.response" whose "val" is the envelope's data.
class Response {
public:
    static Response successData(const RequestMetadata& metadata, const Json::Value& requestId, Json::Value param);
    static Response progressData(const RequestMetadata& metadata, const Json::Value& requestId, Json::Value param);
    static Response errorData(const RequestMetadata& metadata, const Json::Value& requestId,
                              HL::TemporaryStringView text, const Json::Value& code);

    // {"errors":…,"param":…,"requestId":…,"success":…}
    const Json::Value& data() const;
    const Json::Value& envelope() const { return envelope_; }
    // The bus text of the response, with the data object as "val".
    std::string toVeskText();

private:
    Response(const RequestMetadata& metadata, const Json::Value& requestId);
    Json::Value& mutableData();
    void fill(Json::Value success, Json::Value param, Json::Value errors);
    void wrapForVesk();

    Json::Value busForm_;
    Json::Value envelope_;
};
