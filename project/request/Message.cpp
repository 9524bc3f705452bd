/*
 * Checks a decoded request, keeps its data and sends its answers to the sink. build() runs the
 * checks first and writes the canonical text only for an accepted request. Later answers pass
 * through the optional outcome check, which can replace a final answer with its own error, and
 * then through send().
 */
#include "request/Message.h"

#include "util/Json.h"
#include "request/AnswerSink.h"
#include "request/OutcomeCheck.h"
#include "request/Response.h"
#include "util/log.h"

namespace {

constexpr HL::CStringLiteralView logTag = "Message";

} // namespace

Message::Message(RequestMetadata metadata, Json::Value data, AnswerSink* answers)
    : metadata_(std::move(metadata)), data_(std::move(data)), answers_(answers)
{
}

std::unique_ptr<Message> Message::build(RequestMetadata metadata, Json::Value data, const Json::Value& user,
                                        AnswerSink* answers)
{
    std::unique_ptr<Message> message(new Message(std::move(metadata), std::move(data), answers));
    if (message->parseCommand(message->data_)) {
        // Uses the members and not the parameters, which were moved from above.
        message->text_ = HL::toJsonText(buildRequestJson(message->data_, user, message->metadata_.src));
        message->valid_ = true;
    }
    return message;
}

bool Message::parseCommand(const Json::Value& data)
{
    // A missing member reads as null, so an absent "component" is treated like an explicit null.
    const Json::Value& cmd = data["cmd"];
    if (!cmd.isString()) {
        warn("cmd must be a string");
        return false;
    }
    cmd_ = parseCommandName(HL::jsonStringView(cmd));
    if (cmd_ == Command::none) {
        warn("cmd has unsupported value");
        return false;
    }
    const Json::Value& component = data["component"];
    if (component.isNull()) {
        component_ = Component::null;
        return true;
    }
    if (!component.isString()) {
        warn("component must be null or a string");
        return false;
    }
    const Component parsed = parseComponentName(HL::jsonStringView(component));
    if (parsed == Component::unknown) {
        warn("component has unsupported value");
        return false;
    }
    // After a refused component cmd_ is already set while component_ is still unknown, so
    // isValid() has to be asked before either is used.
    component_ = parsed;
    return true;
}

void Message::warn(HL::TemporaryStringView text)
{
    HL::log(HL::LogLevel::error, logTag, text);
    respondError(text);
}

Json::Value Message::member(const char* name) const
{
    return data_.isObject() ? data_.get(name, Json::Value()) : Json::Value();
}

Json::Value Message::requestId() const { return member("requestId"); }
Json::Value Message::id() const { return member("id"); }
Json::Value Message::client() const { return member("client"); }
Json::Value Message::param() const { return member("param"); }

// Calls send() directly: going through respondError() would ask the check again and recurse
// without end.
bool Message::sentUnknownOutcome()
{
    const char* unknown = outcomeCheck_ ? outcomeCheck_->unknownOutcome() : nullptr;
    if (!unknown) return false;
    answered_ = true;
    send(Response::errorData(metadata_, requestId(), unknown, Json::Value()));
    return true;
}

bool Message::respondSuccess(const Json::Value& param)
{
    // The caller's param is dropped when the check's error went out instead; the result is true
    // either way.
    if (sentUnknownOutcome()) return true;
    answered_ = true;
    return send(Response::successData(metadata_, requestId(), param));
}

bool Message::respondSuccessText(std::string text)
{
    if (sentUnknownOutcome()) return true;
    answered_ = true;
    return send(Response::successText(metadata_, requestId(), std::move(text)));
}

// Progress is no final answer, so the outcome check is not asked, yet the request counts as
// answered from here on.
bool Message::respondProgress(const Json::Value& param)
{
    answered_ = true;
    return send(Response::progressData(metadata_, requestId(), param));
}

// An error is a final answer too, so the check's text can replace this one and its code, which
// then becomes null.
bool Message::respondError(HL::TemporaryStringView text, const Json::Value& code)
{
    if (sentUnknownOutcome()) return true;
    answered_ = true;
    return send(Response::errorData(metadata_, requestId(), text, code));
}

// True does not mean delivered: without a sink the response is simply dropped.
bool Message::send(Response response)
{
    if (answers_)
        answers_->respond(response, metadata_);
    return true;
}

Json::Value Message::summary() const
{
    if (!valid_)
        return Json::Value();
    // All four keys are present in the result; a member the request lacked is null.
    Json::Value summary(Json::objectValue);
    summary["src"] = metadata_.src;
    summary["cmd"] = member("cmd");
    summary["component"] = member("component");
    summary["requestId"] = requestId();
    return summary;
}

Json::Value Message::buildRequestJson(const Json::Value& data, const Json::Value& user, HL::TemporaryStringView src)
{
    Json::Value request(Json::objectValue);
    request["ver"] = "amberQuay";
    Json::Value& msg = request["msg"];
    msg["type"] = "request";
    msg["dst"] = "tessarin";
    msg["src"] = Json::Value(src.begin(), src.end());
    msg["user"] = user;
    msg["data"] = data;
    return request;
}
