/*
 * Opens a WebSocket connection to a loopback port, sends JSON request envelopes over it and keeps
 * the text frames that come back. Frames arrive on the library's client thread, where the data
 * callback hands them to record(), which stores them under mutex_ and wakes the waiters. The test
 * thread searches that list by index; since no frame is ever removed, an index taken from count()
 * stays valid for the client's lifetime. Ids sent through submit() are remembered, so that the
 * destructor can check them against the stored frames.
 */
#include "harness/AppClient.h"

#include <algorithm>
#include <civetweb.h>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace e2e {

namespace {

void initialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mg_init_library(0); });
}

// The last argument turns exceptions off: text that is not JSON gives a discarded value, which
// waitFor() skips, instead of a throw inside the library's callback.
nlohmann::json parsed(const std::string& text) { return nlohmann::json::parse(text, nullptr, false); }

} // namespace

bool isNotify(const nlohmann::json& frame, std::string_view cmd, std::string_view component)
{
    // field() gives null for a missing member, and null equals no string, so a frame of another
    // shape is simply no match.
    return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/cmd") == cmd &&
           field(frame, "/msg/data/component") == component;
}

struct AppClient::Callbacks {
    static int data(mg_connection*, int flags, char* data, size_t length, void* context)
    {
        // The opcode is in the low four bits, below the FIN bit: a whole text frame has 0x81, and
        // 0x81 & 0x0f is 1, the text opcode.
        if ((flags & 0x0f) == MG_WEBSOCKET_OPCODE_TEXT)
            static_cast<AppClient*>(context)->record(std::string(data, length));
        // A non-zero result tells the library to keep the connection open.
        return 1;
    }

    static void closed(const mg_connection*, void* context)
    {
        auto* self = static_cast<AppClient*>(context);
        {
            std::lock_guard lock(self->mutex_);
            self->closedByServer_ = true;
        }
        self->changed_.notify_all();
    }
};

AppClient::AppClient(uint16_t port) : port_(port) { initialiseLibraryOnce(); }

AppClient::~AppClient()
{
    // Closing comes first because it ends the client thread: after it no callback can add frames
    // during the check or reach members being destroyed.
    close();
    expectSingleResponses();
}

bool AppClient::connect(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    char error[256] = "";
    for (;;) {
        connection_ = mg_connect_websocket_client("127.0.0.1", port_, 0, error, sizeof error, "/", nullptr,
                                                  &Callbacks::data, &Callbacks::closed, this);
        // The time is looked at only after an attempt, so even a zero time-out tries once.
        if (connection_ || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!connection_)
        ADD_FAILURE() << "no WebSocket connection to 127.0.0.1:" << port_ << ": " << error;
    return connection_ != nullptr;
}

void AppClient::close()
{
    if (connection_) {
        // Saying goodbye first lets the client thread end at once instead of at its read time-out.
        mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE, "", 0);
        mg_close_connection(connection_);
    }
    connection_ = nullptr;
}

bool AppClient::closedByServer() const
{
    std::lock_guard lock(mutex_);
    return closedByServer_;
}

bool AppClient::send(std::string_view text)
{
    return connection_ &&
           mg_websocket_client_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size()) > 0;
}

std::optional<nlohmann::json> AppClient::request(nlohmann::json& data, std::chrono::milliseconds timeout)
{
    // Taken before sending, so a response that arrives before the wait begins is still found,
    // while an older one to a reused id is passed over.
    const size_t from = count();
    if (!submit(data))
        return std::nullopt;
    return waitForResponse(data["requestId"], timeout, from);
}

bool AppClient::submit(nlohmann::json& data)
{
    if (!data.contains("requestId"))
        data["requestId"] = "e2e-" + std::to_string(nextRequestId_++);
    // An id sent twice is kept once, so that its surplus responses are reported once.
    if (std::find(requestIds_.begin(), requestIds_.end(), data["requestId"]) == requestIds_.end())
        requestIds_.push_back(data["requestId"]);
    nlohmann::json envelope = {{"ver", "amberQuay"},
                               {"msg", {{"type", "request"}, {"dst", "tessarin"}, {"src", "app"}, {"data", data}}}};
    return send(envelope.dump());
}

void AppClient::record(std::string frame)
{
    // Parsed before the lock is taken, so a large frame does not hold up the test thread.
    nlohmann::json parsedFrame = parsed(frame);
    {
        std::lock_guard lock(mutex_);
        // Both vectors grow under one lock, so an index means the same frame in each;
        // expectSingleResponses() relies on this.
        frames_.push_back(std::move(frame));
        parsedFrames_.push_back(std::move(parsedFrame));
    }
    changed_.notify_all();
}

std::vector<std::string> AppClient::frames() const
{
    std::lock_guard lock(mutex_);
    return frames_;
}

size_t AppClient::count() const
{
    std::lock_guard lock(mutex_);
    return frames_.size();
}

std::optional<nlohmann::json> AppClient::waitFor(const FrameMatch& match, std::chrono::milliseconds timeout,
                                                 size_t from) const
{
    std::unique_lock lock(mutex_);
    // Kept outside the predicate so that a wake-up tests new frames only: with 5 frames and from
    // 3, it tests 3 and 4, then resumes at 5. The match runs with mutex_ held, so it must not call
    // count(), frames() or another method that locks.
    size_t checked = from;
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, timeout, [&] {
        for (; checked < parsedFrames_.size(); ++checked) {
            const nlohmann::json& frame = parsedFrames_[checked];
            if (!frame.is_discarded() && match(frame)) {
                found = frame;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<nlohmann::json> AppClient::waitForResponse(const nlohmann::json& requestId,
                                                         std::chrono::milliseconds timeout, size_t from) const
{
    return waitFor([&](const nlohmann::json& frame) { return isFinalResponseTo(frame, requestId); }, timeout, from);
}

nlohmann::json field(const nlohmann::json& value, const char* pointer)
{
    nlohmann::json::json_pointer path(pointer);
    return value.contains(path) ? value.at(path) : nlohmann::json();
}

bool AppClient::isFinalResponseTo(const nlohmann::json& frame, const nlohmann::json& requestId)
{
    const nlohmann::json data = field(frame, "/msg/data");
    // A progress reply has null in "success", which is no boolean, so it does not count as final.
    return field(frame, "/msg/type") == "response" && data.contains("requestId") && data["requestId"] == requestId &&
           field(data, "/success").is_boolean();
}

void AppClient::expectSingleResponses() const
{
    // The final responses to each request id, found in one pass over the frames.
    std::map<std::string, std::vector<std::string>> responses;
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < parsedFrames_.size(); ++i) {
            const nlohmann::json requestId = field(parsedFrames_[i], "/msg/data/requestId");
            if (!requestId.is_null() && isFinalResponseTo(parsedFrames_[i], requestId))
                responses[requestId.dump()].push_back(frames_[i]);
        }
    }
    for (const nlohmann::json& requestId : requestIds_) {
        // The dumped id is the key, which keeps the number 1 and the string "1" apart, as the
        // string keeps its quotes.
        const auto found = responses.find(requestId.dump());
        if (found == responses.end() || found->second.size() <= 1) continue;
        std::string all;
        for (const std::string& text : found->second)
            all += "\n  " + text;
        ADD_FAILURE() << "request " << requestId.dump() << " got " << found->second.size() << " responses:" << all;
    }
}

} // namespace e2e
