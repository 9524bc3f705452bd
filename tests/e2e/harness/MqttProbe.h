#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness/Daemon.h"

namespace e2e {

struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
    // When the probe took it: a test that times what the daemon sent reads it here, whenever it
    // looks.
    std::chrono::steady_clock::time_point receivedAt{};
};

using MessageMatch = std::function<bool(const MqttMessage&)>;

// A bus client of the test: subscribes to everything, records every message it receives (on
// the MQTT library's thread) and publishes.
class MqttProbe {
public:
    explicit MqttProbe(std::string url);
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;
    ~MqttProbe();

    // Connects and subscribes to the filter; true once the broker has granted the subscription.
    // Call again to reconnect after the broker was restarted.
    [[nodiscard]] bool connect(const std::string& filter = "#");
    void disconnect();
    bool connected() const;

    // Waits until the broker has taken the message when qos > 0.
    bool publish(const std::string& topic, std::string_view payload, int qos = 0, bool retained = false);

    std::vector<MqttMessage> messages() const;
    size_t count() const;
    // The first message at index `from` or later that matches, waiting up to the time-out.
    std::optional<MqttMessage> waitFor(const MessageMatch& match, std::chrono::milliseconds timeout = kWait,
                                       size_t from = 0) const;
    std::optional<MqttMessage> waitForTopic(std::string_view topic, std::chrono::milliseconds timeout = kWait,
                                            size_t from = 0) const;

private:
    struct Callbacks; // the MQTT library's callbacks, which run on its thread
    void record(MqttMessage message);

    const std::string url_;
    const std::string clientId_;
    void* client_ = nullptr;
    // Held by every delivery while it reads the library's message: a disconnect that frees the
    // library's messages closes the gate first, and so comes after every delivery that began.
    std::mutex deliveryGate_;
    bool closing_ = false;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<MqttMessage> messages_;
};

} // namespace e2e
