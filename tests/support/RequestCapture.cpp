/*
 * Builds requests that all answer into one sink shared by the whole process. The reading functions
 * return copies, which a later reset leaves intact. Answers pile up across tests until reset is
 * called, so a test that counts them must reset first.
 */
#include "tests/support/RequestCapture.h"

#include "request/AnswerSink.h"
#include "request/Response.h"

namespace {

// Keeps the data of every answer, in order.
class CapturingSink final : public AnswerSink {
public:
    void respond(Response& response, const RequestMetadata&) override { answers.push_back(response.data()); }

    std::vector<Json::Value> answers;
};

CapturingSink& sink()
{
    // Made on first use and kept until exit, so the pointer given to each message stays valid.
    static CapturingSink instance;
    return instance;
}

} // namespace

namespace RequestCapture {

std::unique_ptr<Message> request(const Json::Value& param)
{
    Json::Value data;
    data["cmd"] = "set";
    data["component"] = "device";
    data["id"] = 1;
    data["param"] = param;
    return requestOf(data);
}

std::unique_ptr<Message> requestOf(const Json::Value& data)
{
    return Message::build({"app", RequestMetadata::Websocket{1}}, data, Json::Value(), &sink());
}

AnswerSink& answerSink()
{
    return sink();
}

std::vector<std::string> errorTexts()
{
    std::vector<std::string> texts;
    for (const Json::Value& answer : sink().answers) {
        // An answer object without "errors" adds no text, since a const lookup gives null, which
        // iterates as empty.
        for (const Json::Value& error : answer["errors"]) texts.push_back(error["msg"].asString());
    }
    return texts;
}

std::vector<Json::Value> answers()
{
    return sink().answers;
}

void reset()
{
    sink().answers.clear();
}

} // namespace RequestCapture
