#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <json/value.h>

#include "request/Command.h"
#include "enums/Component.h"
#include "request/RequestMetadata.h"
#include "util/StringView.h"

class AnswerSink;
class OutcomeCheck;
class Response;

// One decoded app request. Created on the heap by a decoder and held by one owner at a
// time: the incoming queue, then the dispatcher, then whatever the dispatcher hands it to.
// It is answered at most once by its handlers; destroying it sends nothing.
class Message {
public:
    // Builds the request from a decoded envelope and checks its "cmd" and "component";
    // a refused one is answered with an error here and comes back invalid. Every answer
    // goes to the sink; with none, answers go nowhere.
    static std::unique_ptr<Message> build(RequestMetadata metadata, Json::Value data, const Json::Value& user,
                                          AnswerSink* answers);

    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    Command cmd() const { return cmd_; }
    Component component() const { return component_; }
    const RequestMetadata& metadata() const { return metadata_; }
    const Json::Value& data() const { return data_; }
    // The canonical request text that is logged and echoed; empty while invalid.
    const std::string& text() const { return text_; }
    bool isValid() const { return valid_; }
    bool isAnswered() const { return answered_; }

    // Copies of the data members, null when absent.
    Json::Value requestId() const;
    Json::Value id() const;
    Json::Value client() const;
    Json::Value param() const;

    // From now on a final answer is sent as the check's error while it gives one (OutcomeCheck).
    void checkOutcomeWith(const OutcomeCheck* check) { outcomeCheck_ = check; }

    // Each sends one response and marks the request answered; none of them looks at whether
    // it was answered before. They always return true.
    bool respondSuccess(const Json::Value& param);
    // text: Response::successHead followed by the param's compact JSON text, written there
    // so that a large answer is never copied.
    bool respondSuccessText(std::string text);
    bool respondProgress(const Json::Value& param);
    bool respondError(HL::TemporaryStringView text, const Json::Value& code = Json::Value());

    // Reads "cmd" and "component"; a refusal is logged and answered, and gives false.
    bool parseCommand(const Json::Value& data);
    // Logs the text as an error and answers the request with it.
    void warn(HL::TemporaryStringView text);

    // The short description of the request that error notifications carry.
    Json::Value summary() const;

    // {"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":…,"user":…,"data":…}}
    static Json::Value buildRequestJson(const Json::Value& data, const Json::Value& user, HL::TemporaryStringView src);

private:
    Message(RequestMetadata metadata, Json::Value data, AnswerSink* answers);
    Json::Value member(const char* name) const;
    bool send(Response response);
    // Sends the outcome check's error in place of a final answer; false when it gives none.
    bool sentUnknownOutcome();

    Command cmd_ = Command::none;
    Component component_ = Component::unknown;
    RequestMetadata metadata_;
    Json::Value data_;
    AnswerSink* answers_; // not owned; outlives the request
    const OutcomeCheck* outcomeCheck_ = nullptr; // not owned; outlives the request
    std::string text_;
    bool valid_ = false;
    bool answered_ = false;
};
