#pragma once

class Response;
struct RequestMetadata;

// Where the answers to requests go. In the daemon that is the app transport of the service
// container, which writes to the request's WebSocket client or publishes on its reply
// topic; a test hands its own sink to the requests it builds.
class AnswerSink {
public:
    virtual void respond(Response& response, const RequestMetadata& metadata) = 0;

protected:
    ~AnswerSink() = default;
};
