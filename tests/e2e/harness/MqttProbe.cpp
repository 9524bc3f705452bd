/*
 * Subscribes to a broker and keeps the messages it takes, so a test can look through them or wait
 * for one. connect() creates the client on first use and subscribes; the library then calls
 * messageArrived on its own thread, which copies the message into record(), and that appends under
 * mutex_ and wakes waitFor(). deliveryGate_ orders deliveries against disconnect(), while mutex_
 * guards only the list. The list outlives a reconnect, so an index from count() can mark where a
 * later wait starts.
 */
#include "harness/MqttProbe.h"

#include "mqtt/LibraryThread.h"

#include <MQTTClient.h>
#include <atomic>
#include <chrono>
#include <iostream>
#include <unistd.h>

namespace e2e {

namespace {

std::string uniqueClientId()
{
    // The process id tells test processes apart and the counter the probes within one: a broker
    // drops the older connection when a second client comes with the same id.
    static std::atomic<int> next{0};
    return "e2e-probe-" + std::to_string(getpid()) + "-" + std::to_string(next++);
}

} // namespace

struct MqttProbe::Callbacks {
    static int messageArrived(void* context, char* topic, int topicLength, MQTTClient_message* message)
    {
        auto* probe = static_cast<MqttProbe*>(context);
        std::lock_guard gate(probe->deliveryGate_);
        // Not taken once the disconnect began: the library keeps the message and frees it.
        if (probe->closing_)
            return 0;
        // The library passes length 0 for an ordinary terminated topic and a real length only when
        // the topic holds null characters.
        size_t length = topicLength > 0 ? static_cast<size_t>(topicLength) : std::string_view(topic).size();
        probe->record(
            {std::string(topic, length),
             std::string(static_cast<const char*>(message->payload), static_cast<size_t>(message->payloadlen)),
             message->retained != 0, std::chrono::steady_clock::now()});
        // Returning 1 tells the library the message is taken, which leaves freeing both to us,
        // after the copies above.
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        return 1;
    }

    static void connectionLost(void*, char*) {}
};

MqttProbe::MqttProbe(std::string url) : url_(std::move(url)), clientId_(uniqueClientId()) {}

MqttProbe::~MqttProbe()
{
    disconnect();
    // A library thread that a failed connect left still to begin would begin on the state that
    // destroying the process's last client frees: such a client stays with the library.
    if (client_ && mqtt::library_thread::wait_until_begun(std::chrono::seconds(30)))
        MQTTClient_destroy(&client_);
}

bool MqttProbe::connect(const std::string& filter)
{
    // A reconnect reuses the client with its callbacks, which have to be set before it connects.
    if (!client_) {
        if (MQTTClient_create(&client_, url_.c_str(), clientId_.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr) !=
            MQTTCLIENT_SUCCESS)
            return false;
        MQTTClient_setCallbacks(client_, this, &Callbacks::connectionLost, &Callbacks::messageArrived, nullptr);
    }
    {
        // An earlier disconnect() left the gate closed; without this, deliveries after a reconnect
        // would be refused.
        std::lock_guard gate(deliveryGate_);
        closing_ = false;
    }
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.keepAliveInterval = 20;
    options.cleansession = 1;
    options.connectTimeout = 5;
    // Connects as the daemon's client does, one connect of the process at a time, and tries
    // again once when the library's thread was too slow to begin for the first try.
    const std::atomic<bool> stopping{false};
    int result = MQTTCLIENT_FAILURE;
    // An empty result counts as MQTTCLIENT_FAILURE, so the loop needs one test only.
    for (int attempt = 0; attempt < 2 && result != MQTTCLIENT_SUCCESS; ++attempt)
        result = mqtt::library_thread::connect(client_, options, stopping).value_or(MQTTCLIENT_FAILURE);
    if (result != MQTTCLIENT_SUCCESS) {
        std::cerr << "probe cannot connect to " << url_ << ": " << result << std::endl;
        return false;
    }
    // QoS 1 is the ceiling for what the broker sends here: a message published with 2 arrives with
    // 1.
    result = MQTTClient_subscribe(client_, filter.c_str(), 1);
    if (result != MQTTCLIENT_SUCCESS) {
        std::cerr << "probe cannot subscribe to " << filter << ": " << result << std::endl;
        return false;
    }
    return true;
}

void MqttProbe::disconnect()
{
    if (!client_ || !MQTTClient_isConnected(client_))
        return;
    {
        // Waits for a delivery under way, then lets the gate go before disconnecting, so that a
        // late delivery can enter, see closing_ and return.
        std::lock_guard gate(deliveryGate_);
        closing_ = true;
    }
    MQTTClient_disconnect(client_, 1000);
}

bool MqttProbe::connected() const { return client_ && MQTTClient_isConnected(client_); }

bool MqttProbe::publish(const std::string& topic, std::string_view payload, int qos, bool retained)
{
    if (!client_)
        return false;
    MQTTClient_deliveryToken token = 0;
    int result = MQTTClient_publish(client_, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos,
                                    retained, &token);
    // QoS 0 has no acknowledgement to wait for, so success then means only that the library
    // accepted the message.
    if (result == MQTTCLIENT_SUCCESS && qos > 0)
        result = MQTTClient_waitForCompletion(client_, token, 5000);
    return result == MQTTCLIENT_SUCCESS;
}

void MqttProbe::record(MqttMessage message)
{
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
    }
    changed_.notify_all();
}

std::vector<MqttMessage> MqttProbe::messages() const
{
    std::lock_guard lock(mutex_);
    return messages_;
}

size_t MqttProbe::count() const
{
    std::lock_guard lock(mutex_);
    return messages_.size();
}

std::optional<MqttMessage> MqttProbe::waitFor(const MessageMatch& match, std::chrono::milliseconds timeout,
                                              size_t from) const
{
    std::unique_lock lock(mutex_);
    size_t checked = from;
    // A copy made under the lock, so it stays good while the list grows; empty after a time-out.
    std::optional<MqttMessage> found;
    changed_.wait_for(lock, timeout, [&] {
        for (; checked < messages_.size(); ++checked)
            if (match(messages_[checked])) {
                found = messages_[checked];
                return true;
            }
        return false;
    });
    return found;
}

std::optional<MqttMessage> MqttProbe::waitForTopic(std::string_view topic, std::chrono::milliseconds timeout,
                                                   size_t from) const
{
    return waitFor([topic](const MqttMessage& message) { return message.topic == topic; }, timeout, from);
}

} // namespace e2e
