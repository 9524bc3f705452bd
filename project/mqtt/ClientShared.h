#pragma once

// The state that the MQTT client shares between the main thread, its worker thread and the
// library's own thread. Every one of them holds it by shared pointer, so a detached worker
// keeps queues, locks and flags alive until it ends.

#include "callback/CallbackHandler.h"
#include "mqtt/Client.h"
#include "mqtt/Inbox.h"
#include "util/Memory.h"
#include "util/StringView.h"

#include <MQTTClient.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mqtt {

enum class QoS : int { atMostOnce = 0 };

// Owning wrapper of a library handle; destroys it only when it is not empty.
class paho_handle {
public:
    paho_handle() = default;
    explicit paho_handle(MQTTClient handle) : handle_(handle) {}
    paho_handle(const paho_handle&) = delete;
    paho_handle& operator=(const paho_handle&) = delete;
    ~paho_handle()
    {
        if (handle_)
            MQTTClient_destroy(&handle_);
    }

    void adopt(MQTTClient handle) { handle_ = handle; }
    // Gives the handle up without destroying it.
    void leave() { handle_ = nullptr; }
    MQTTClient get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    MQTTClient handle_ = nullptr;
};

struct paho_string_free {
    void operator()(char* text) const { MQTTClient_free(text); }
};
using paho_string = std::unique_ptr<char, paho_string_free>;

struct paho_msg_free {
    void operator()(MQTTClient_message* message) const { MQTTClient_freeMessage(&message); }
};
using paho_msg = std::unique_ptr<MQTTClient_message, paho_msg_free>;

struct mqtt_outbound_msg_t {
    std::string topic;
    std::string payload;
    QoS qos;
};

struct worker_state_t {
    // Guards outbox and reconnect. The worker holds it except while it talks to the broker
    // or waits on one of the two condition variables.
    std::timed_mutex mutex;
    std::mutex done_mutex;
    std::deque<mqtt_outbound_msg_t> outbox;
    std::condition_variable_any retry_cv;
    std::condition_variable_any work_cv;
    std::condition_variable done_cv;
    std::atomic<bool> stopping{false};
    bool reconnect = false;
    bool done = false;
};

// Keeps callback_msg_arrived and the stopping worker's disconnection apart: the library frees
// the messages it still queues when it disconnects, also the one that a call is using.
struct delivery_gate_t {
    std::mutex mutex;
    std::condition_variable idle;
    bool delivering = false; // a call uses the library's message
    bool closing = false;    // the worker disconnects; calls leave the library's messages alone
};

struct shared_resources_t {
    explicit shared_resources_t(HL::View<HL::CStringView> filters) : topics(filters) {}

    // Both outlive the handle, whose destruction ends the library's calls.
    inbox_t inbox;
    delivery_gate_t gate;
    paho_handle handle;
    worker_state_t worker;
    HL::View<HL::CStringView> topics;
    HL::CStringView ignored_topic_start; // set before the connection, read by the library's thread
    std::atomic<bool> stopped{false};
};

} // namespace mqtt

struct Client::Impl {
    Impl(HL::StringView brokerUrl, HL::StringView clientId, HL::View<HL::CStringView> topics);

    std::shared_ptr<mqtt::shared_resources_t> shared;
    CallbackHandler<void(HL::StringView, HL::StringView)> handlers;
    std::thread thread;
    mqtt::inbox_batch_t batch;    // main thread only
    HL::BacklogTrim backlogTrim; // main thread only
    // The thread that holds its publications back, if any, and what it holds.
    std::atomic<std::thread::id> holder{};
    std::vector<mqtt::mqtt_outbound_msg_t> held;
};
