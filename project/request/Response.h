#pragma once

#include <string>
#include <string_view>

#include <json/value.h>

#include "request/RequestMetadata.h"
#include "util/StringView.h"

// One reply to an app request, alive for the duration of one respond operation.
// Its envelope is what a WebSocket client receives; a request that came over the bus is
// answered with the bus form, an "evt.ls7.response" whose "val" is the envelope's data.
// The envelope is written as text when the response is made, straight from the param: an
// answer of a whole home is written once and handed on, never copied as a tree or a text.
class Response {
public:
    // The envelope's text of a success up to its param. An answer whose param is written as
    // text writes it after this head, into the same string, and hands that to successText.
    static constexpr std::string_view successHead = R"({"msg":{"data":{"errors":null,"param":)";

    static Response successData(const RequestMetadata& metadata, const Json::Value& requestId,
                                const Json::Value& param);
    // text: successHead followed by the param's compact JSON text.
    static Response successText(const RequestMetadata& metadata, const Json::Value& requestId, std::string text);
    static Response progressData(const RequestMetadata& metadata, const Json::Value& requestId,
                                 const Json::Value& param);
    static Response errorData(const RequestMetadata& metadata, const Json::Value& requestId,
                              HL::TemporaryStringView text, const Json::Value& code);

    // {"errors":…,"param":…,"requestId":…,"success":…}
    std::string_view dataText() const;
    // {"msg":{"data":…,"dst":…,"type":"response"},"ver":"amberQuay"}
    const std::string& envelopeText() const { return envelope_; }
    // Hands the envelope's text over; the response is spent then.
    std::string takeEnvelopeText() { return std::move(envelope_); }
    // The data as a tree, for those who read the answer rather than send it.
    Json::Value data() const;
    // The bus text of the response, with the data object as "val".
    std::string toVeskText();

private:
    Response(const RequestMetadata& metadata, std::string envelope);
    // Writes the members after the param and closes the envelope.
    void finish(const Json::Value& requestId, const Json::Value& success);
    void wrapForVesk();

    const RequestMetadata& metadata_;
    std::string envelope_;
    std::size_t dataEnd_ = 0; // in envelope_
    Json::Value busForm_;
};
