#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/Daemon.h"

struct mg_connection;

namespace e2e {

using FrameMatch = std::function<bool(const nlohmann::json& frame)>;

// True for a notification frame of the command ("add", "edit", "delete", ...) on the component.
bool isNotify(const nlohmann::json& frame, std::string_view cmd, std::string_view component);

// The member at a JSON pointer such as "/msg/data/requestId", or null when there is none. Use it
// in matches: `frame["msg"]` on a const value with no such member is undefined behaviour.
nlohmann::json field(const nlohmann::json& value, const char* pointer);

// The app's side of the WebSocket endpoint: sends text frames and records every text frame
// received (on the WebSocket library's client thread).
//
// Every request sent through request() is watched: a second final response (one whose
// "success" is true or false; progress replies carry null) to the same "requestId" fails the
// test, when expectSingleResponses() is called and again when the client is destroyed.
class AppClient {
public:
    explicit AppClient(uint16_t port = 1989);
    AppClient(const AppClient&) = delete;
    AppClient& operator=(const AppClient&) = delete;
    ~AppClient();

    // Connects to ws://127.0.0.1:PORT/, trying again until the server answers or time is up.
    [[nodiscard]] bool connect(std::chrono::milliseconds timeout = kWait);
    void close();
    bool closedByServer() const;

    bool send(std::string_view text);
    // Sends {"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"app","data":data}}
    // with a fresh "requestId" put into data unless it has one, and waits for the final response
    // to it. The request id is `data["requestId"]` afterwards.
    std::optional<nlohmann::json> request(nlohmann::json& data, std::chrono::milliseconds timeout = kWait);
    // Sends the request as request() does, watched the same way, without waiting for anything:
    // for requests answered over several frames.
    bool submit(nlohmann::json& data);

    std::vector<std::string> frames() const;
    size_t count() const;
    // The first frame at index `from` or later that is JSON and matches.
    std::optional<nlohmann::json> waitFor(const FrameMatch& match, std::chrono::milliseconds timeout = kWait,
                                          size_t from = 0) const;
    // The first final response to the request id at index `from` or later.
    std::optional<nlohmann::json> waitForResponse(const nlohmann::json& requestId,
                                                  std::chrono::milliseconds timeout = kWait, size_t from = 0) const;

    void expectSingleResponses() const;

    static bool isFinalResponseTo(const nlohmann::json& frame, const nlohmann::json& requestId);

private:
    struct Callbacks; // the WebSocket library's callbacks, which run on its client thread
    void record(std::string frame);

    const uint16_t port_;
    mg_connection* connection_ = nullptr;
    std::vector<nlohmann::json> requestIds_;
    int nextRequestId_ = 1;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> frames_;
    // Each frame parsed once, as it came (discarded when not JSON): a long test waits on thousands.
    std::vector<nlohmann::json> parsedFrames_;
    bool closedByServer_ = false;
};

} // namespace e2e
