#pragma once

#include <string>

#include <json/value.h>

#include "message/RequestMetadata.h"
#include "util/StringView.h"

// One reply to an app request, alive for the duration of one respond operation.
// Its envelope is what a WebSocket client receives; a request that came over the bus is
// answered with the bus form, an "evt.ls7.response" whose "val" is the envelope's data.
// The param is lent, not copied: a tree of the caller's, or a text written already, which
// goes into the texts as it is. An answer of a whole home is written once, never copied
// as a tree.
class Response {
public:
    static Response successData(const RequestMetadata& metadata, const Json::Value& requestId,
                                const Json::Value& param);
    // The param as its compact JSON text.
    static Response successText(const RequestMetadata& metadata, const Json::Value& requestId,
                                std::string_view paramText);
    static Response progressData(const RequestMetadata& metadata, const Json::Value& requestId,
                                 const Json::Value& param);
    static Response errorData(const RequestMetadata& metadata, const Json::Value& requestId,
                              HL::TemporaryStringView text, const Json::Value& code);

    // {"errors":…,"param":…,"requestId":…,"success":…}
    std::string dataText() const;
    // {"msg":{"data":…,"dst":…,"type":"response"},"ver":"amberQuay"}
    std::string envelopeText() const;
    // The data as a tree, for those who read the answer rather than send it.
    Json::Value data() const;
    // The bus text of the response, with the data object as "val".
    std::string toVeskText();

private:
    Response(const RequestMetadata& metadata, const Json::Value& requestId);
    void appendData(std::string& out) const;
    void wrapForVesk();

    const RequestMetadata& metadata_;
    Json::Value requestId_;
    Json::Value success_;
    Json::Value errors_;
    const Json::Value* param_ = nullptr; // null when the param is the text, or null itself
    std::string_view paramText_;
    Json::Value busForm_;
};
