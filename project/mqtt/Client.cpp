#include "mqtt/Client.h"

#include "mqtt/ClientShared.h"
#include "mqtt/LibraryThread.h"
#include "util/Buffer.h"
#include "util/Memory.h"
#include "util/log.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <optional>
#include <thread>

namespace mqtt {
namespace {

constexpr HL::CStringLiteralView tag = "MQTT client";

// Waits between connection attempts; after the last one, an attempt every 30 s.
constexpr int backoffSeconds[] = {1, 2, 3, 5, 10, 15};
constexpr int attemptsBeforeSlowRetry = static_cast<int>(std::size(backoffSeconds)) + 1;
constexpr int slowRetrySeconds = 30;
constexpr auto workWait = std::chrono::seconds(60);
constexpr int subscribeFailDisconnectMs = 1000;
constexpr int stopDisconnectMs = 2000;
constexpr auto closeGateWait = std::chrono::seconds(1);
constexpr auto reachWorkerWait = std::chrono::seconds(5);
constexpr int joinWorkerWaitSeconds = 3;
constexpr int restartWorkerWaitSeconds = 5;
// Within the client's wait for its stopping worker.
constexpr auto libraryThreadBeginWait = std::chrono::seconds(2);

using WorkerLock = std::unique_lock<std::timed_mutex>;

template <typename... Parts>
void logError(const Parts&... parts)
{
    HL::log(HL::LogLevel::error, tag, parts...);
}

// Locks the worker's lock again when the scope that released it ends, on every path.
class Relock {
public:
    explicit Relock(WorkerLock& lock) : lock_(lock) { lock_.unlock(); }
    ~Relock() { lock_.lock(); }
    Relock(const Relock&) = delete;
    Relock& operator=(const Relock&) = delete;

private:
    WorkerLock& lock_;
};

bool disconnect_from_broker(MQTTClient handle, int timeoutMs)
{
    HL::log(HL::LogLevel::info, tag, "disconnecting from broker");
    return MQTTClient_disconnect(handle, timeoutMs) == MQTTCLIENT_SUCCESS;
}

MQTTClient_connectOptions connectOptions()
{
    MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
    options.struct_version = 5;
    options.keepAliveInterval = 20;
    options.cleansession = 1;
    options.reliable = 1;
    options.connectTimeout = 30;
    options.retryInterval = 20;
    return options;
}

bool connect_and_subscribe(MQTTClient handle, const worker_state_t& worker, HL::View<HL::CStringView> topics,
                           WorkerLock& lock)
{
    Relock relock(lock);
    MQTTClient_connectOptions options = connectOptions();
    const std::optional<int> connected = library_thread::connect(handle, options, worker.stopping);
    if (!connected)
        return false;
    int result = *connected;
    if (result != MQTTCLIENT_SUCCESS) {
        HL::log(HL::LogLevel::debug, tag, "failed to connect to broker. MQTTClient_connect()=", result);
        return false;
    }
    constexpr int qos = static_cast<int>(QoS::atMostOnce);
    for (const HL::CStringView& topic : topics) {
        result = MQTTClient_subscribe(handle, topic.c_str(), qos);
        if (result == MQTTCLIENT_SUCCESS)
            continue;
        HL::log(HL::LogLevel::debug, tag, "failed to subscribe. MQTTClient_subscribe()=", result, " qos=", qos,
                " topic=", topic);
        logError("failed to subscribe to topics after connecting");
        disconnect_from_broker(handle, subscribeFailDisconnectMs);
        return false;
    }
    return true;
}

// Sleeps until the time has passed or the worker is told to stop; true when it is.
bool wait_interruptibly(worker_state_t& worker, int seconds, WorkerLock& lock)
{
    if (worker.stopping)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    worker.retry_cv.wait_until(lock, deadline, [&] { return worker.stopping.load(); });
    return worker.stopping;
}

bool connect_with_retries(MQTTClient handle, worker_state_t& worker, HL::View<HL::CStringView> topics, WorkerLock& lock)
{
    if (connect_and_subscribe(handle, worker, topics, lock))
        return true;
    for (int seconds : backoffSeconds) {
        if (wait_interruptibly(worker, seconds, lock))
            return false;
        if (connect_and_subscribe(handle, worker, topics, lock))
            return true;
    }
    if (worker.stopping)
        return false;
    logError("unable to connect to broker after ", attemptsBeforeSlowRetry, " tries. Retrying every 30s.");
    for (;;) {
        if (wait_interruptibly(worker, slowRetrySeconds, lock))
            return false;
        if (connect_and_subscribe(handle, worker, topics, lock))
            return true;
    }
}

// A timed wait for the worker's lock, made of short tries: the timed lock of the C++ library
// goes through a lock call that the thread checker does not see, so it would take every later
// unlock for an unlock of a free mutex.
bool try_lock_for(WorkerLock& lock, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool wait_for_worker_done(worker_state_t& worker, int seconds)
{
    std::unique_lock lock(worker.done_mutex);
    worker.done_cv.wait_for(lock, std::chrono::seconds(seconds), [&] { return worker.done; });
    return worker.done;
}

// No library call is made with the worker's lock held: the library reports a lost
// connection while holding its own lock and waits (at most 5 s, then frees what the report
// needs) for callback_conn_lost, which takes the worker's lock. A worker blocked inside the
// library with its lock held would make that report outlive its data.
bool is_connected(MQTTClient handle, WorkerLock& lock)
{
    Relock relock(lock);
    return MQTTClient_isConnected(handle);
}

// False when the connection went before the message could leave: it was not sent, and
// waits for the reconnection instead of being dropped.
bool publish_one(MQTTClient handle, const mqtt_outbound_msg_t& message)
{
    const int result = MQTTClient_publish(handle, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                          message.payload.data(), static_cast<int>(message.qos), 0, nullptr);
    if (result == MQTTCLIENT_DISCONNECTED)
        return false;
    if (result != MQTTCLIENT_SUCCESS)
        logError("failed to publish message. MQTTClient_publish()=", result,
                 " payload.size=", static_cast<unsigned long>(message.payload.size()), " topic=", message.topic);
    return true;
}

// Publishes from the front of `sending` until it is empty, the worker is told to stop, or the
// connection went before a message could leave; what was not sent stays in `sending`.
void publish_front(MQTTClient handle, std::deque<mqtt_outbound_msg_t>& sending, const worker_state_t& worker)
{
    while (!sending.empty() && !worker.stopping) {
        if (!publish_one(handle, sending.front())) {
            HL::log(HL::LogLevel::debug, tag, "not connected; the message waits for the reconnection. topic=",
                    sending.front().topic);
            return;
        }
        sending.pop_front();
    }
}

// Connected: waits for work, reconnects when the connection went, and publishes all that
// waits a turn, without the lock and with one look at the connection: a pass hands over its
// messages together. Returns with the lock held once told to stop.
void serve_connection(MQTTClient handle, shared_resources_t& shared, WorkerLock& lock)
{
    worker_state_t& worker = shared.worker;
    // Swapped with the outbox each turn, so that both keep their storage.
    std::deque<mqtt_outbound_msg_t> sending;
    for (;;) {
        if (worker.stopping)
            return;
        while (worker.outbox.empty() && !worker.reconnect) {
            worker.work_cv.wait_for(lock, workWait);
            if (worker.stopping)
                return;
        }
        if (worker.reconnect || !is_connected(handle, lock)) {
            worker.reconnect = false;
            if (worker.stopping)
                return;
            HL::log(HL::LogLevel::info, tag, "reconnecting to broker");
            if (!connect_with_retries(handle, worker, shared.topics, lock))
                return;
            HL::log(HL::LogLevel::info, tag, "connected to broker");
        }
        if (worker.outbox.empty())
            continue;
        sending.swap(worker.outbox);
        {
            Relock relock(lock);
            publish_front(handle, sending, worker);
        }
        // The unsent go first again, before what came meanwhile.
        worker.outbox.insert(worker.outbox.begin(), std::make_move_iterator(sending.begin()),
                             std::make_move_iterator(sending.end()));
        sending.clear();
    }
}

// A message held back in callback_msg_arrived would be freed by the disconnection while the
// call still has it: the stopping worker lets it through first, waits until the call is over,
// and keeps later calls away from the library's messages. A stopping client's calls do not
// wait for room, so this takes moments.
void close_delivery_gate(shared_resources_t& shared)
{
    shared.inbox.wake();
    delivery_gate_t& gate = shared.gate;
    std::unique_lock lock(gate.mutex);
    gate.closing = true;
    gate.idle.wait_for(lock, closeGateWait, [&] { return !gate.delivering; });
}

// Disconnects, and makes sure that destroying the client later is safe: a library thread that
// a failed connect started and that has not begun yet would run on the state that the
// destruction frees. Such a client is left to the library; its thread, when it begins, finds
// it unconnected and waits on it without harm until the process ends.
void end_connection(shared_resources_t& shared)
{
    if (!library_thread::wait_until_begun(libraryThreadBeginWait)) {
        HL::log(HL::LogLevel::warn, tag, "the MQTT library's thread has not begun; leaving the client to it");
        shared.handle.leave();
        return;
    }
    if (MQTTClient_isConnected(shared.handle.get()))
        disconnect_from_broker(shared.handle.get(), stopDisconnectMs);
}

void run_worker(shared_resources_t& shared)
{
    worker_state_t& worker = shared.worker;
    WorkerLock lock(worker.mutex);
    const MQTTClient handle = shared.handle.get();
    if (!handle) {
        // The library refused the broker address: there is nothing to connect; wait for
        // the stop so that the client can join.
        worker.work_cv.wait(lock, [&] { return worker.stopping.load(); });
        return;
    }
    if (connect_with_retries(handle, worker, shared.topics, lock)) {
        HL::log(HL::LogLevel::info, tag, "connected to broker");
        serve_connection(handle, shared, lock);
    }
    lock.unlock();
    close_delivery_gate(shared);
    end_connection(shared);
}

void worker_thread(std::shared_ptr<shared_resources_t> shared)
{
    if (!shared)
        return;
    // Named by itself before its first connect, which may start a thread of the library's.
    pthread_setname_np(pthread_self(), "mqtt-publish");
    // Nothing thrown here may end the process: the worker ends, and says so.
    try {
        run_worker(*shared);
    } catch (const std::exception& error) {
        logError("internal error on worker_thread(): ", error.what());
    } catch (...) {
        logError("internal error on worker_thread()");
    }
    HL::log(HL::LogLevel::debug, tag, "worker thread ready to join");
    worker_state_t& worker = shared->worker;
    {
        std::lock_guard lock(worker.done_mutex);
        worker.done = true;
    }
    worker.done_cv.notify_all();
}

void callback_delivery_complete(void*, MQTTClient_deliveryToken) {}

void callback_conn_lost(void* context, char* cause)
{
    try {
        logError("connection lost: ", cause && *cause ? cause : "(no cause received)");
        if (!context) {
            logError("internal error on callback_conn_lost()");
            return;
        }
        worker_state_t& worker = static_cast<shared_resources_t*>(context)->worker;
        {
            std::lock_guard lock(worker.mutex);
            if (!worker.stopping)
                worker.reconnect = true;
        }
        worker.work_cv.notify_all();
    } catch (const std::exception& error) {
        logError("internal error on callback_conn_lost(): ", error.what());
    } catch (...) {
        logError("internal error on callback_conn_lost()");
    }
}

HL::StringView payloadOf(const MQTTClient_message* message)
{
    if (!message || !message->payload || message->payloadlen <= 0)
        return {};
    return HL::StringView(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
}

// The library's thread may wait in callback_msg_arrived for room that a stopping client makes
// no more: a stopping client takes whatever still comes, so that the library's thread can end.
bool is_stopping(const shared_resources_t& shared)
{
    return shared.stopped || shared.worker.stopping;
}

bool is_ignored(const shared_resources_t& shared, HL::TemporaryStringView topic)
{
    return !shared.ignored_topic_start.empty() && HL::startsWith(topic, shared.ignored_topic_start);
}

// Marks a call of callback_msg_arrived as using the library's message, from its start until
// the message is freed; refused once the worker disconnects.
class delivery_pass {
public:
    explicit delivery_pass(delivery_gate_t& gate) : gate_(gate)
    {
        std::lock_guard lock(gate_.mutex);
        entered_ = !gate_.closing;
        gate_.delivering = entered_;
    }
    ~delivery_pass()
    {
        if (!entered_)
            return;
        // Notified under the lock: once the worker sees the call over, the client may go.
        std::lock_guard lock(gate_.mutex);
        gate_.delivering = false;
        gate_.idle.notify_all();
    }
    delivery_pass(const delivery_pass&) = delete;
    delivery_pass& operator=(const delivery_pass&) = delete;

    explicit operator bool() const { return entered_; }

private:
    delivery_gate_t& gate_;
    bool entered_;
};

// A large received message as the library handed it over, kept in the inbox until the main
// loop has handled it. Members go in reverse order: the message before its topic.
struct kept_message_t {
    kept_message_t(paho_string topicText, paho_msg received) : topic(std::move(topicText)), message(std::move(received)) {}

    paho_string topic;
    paho_msg message;
};

// Copies the message into the inbox and frees it; a large one is kept as it is.
int deliver(shared_resources_t* context, char* topicName, int topicLen, MQTTClient_message* message)
{
    // Owned from here on, so that every path below releases it: once copied into the inbox,
    // the library's message goes at once.
    paho_string topic(topicName);
    paho_msg received(message);
    const std::int32_t length = topicLen > 0 ? topicLen : (topicName ? static_cast<std::int32_t>(std::strlen(topicName)) : 0);
    const HL::TemporaryStringView topicView(topicName ? topicName : "", static_cast<std::size_t>(length));
    try {
        if (!context) {
            logError("internal error when receiving message. topic=", topicView);
            return 1;
        }
        shared_resources_t& shared = *context;
        if (shared.stopped) {
            HL::log(HL::LogLevel::info, tag, "message received after stopping - topic=", topicView);
            return 1;
        }
        // The library has read it whole by now; it goes no further.
        if (received && received->payloadlen > 0 && static_cast<std::size_t>(received->payloadlen) > HL::maxPayloadBytes) {
            HL::log(HL::LogLevel::warn, tag, "dropping a message of ", received->payloadlen, " bytes on ", topicView,
                    ": more than ", HL::maxPayloadBytes, " bytes");
            return 1;
        }
        if (is_ignored(shared, topicView))
            return 1;
        // Held back while the inbox is full, until the main loop makes room: meanwhile nothing
        // more is read from the broker. Handing the message back to the library instead
        // (returning 0) leaves it there until another one arrives, and the library's thread
        // busy offering it again.
        const auto stopping = [&] { return is_stopping(shared); };
        const HL::StringView payload = payloadOf(received.get());
        if (inbox_block_t::copies(inbox_block_t::record_bytes(topicView, payload))) {
            shared.inbox.put(topicView, payload, stopping);
        } else {
            const inbound_record_t record{HL::StringView(topicView), payload};
            shared.inbox.put_kept(record, std::make_shared<kept_message_t>(std::move(topic), std::move(received)),
                                  stopping);
        }
    } catch (const std::exception& error) {
        logError("internal error on callback_msg_arrived(): ", error.what(), " topic=", topicView);
    } catch (...) {
        logError("internal error on callback_msg_arrived() topic=", topicView);
    }
    return 1;
}

int callback_msg_arrived(void* context, char* topicName, int topicLen, MQTTClient_message* message)
{
    auto* shared = static_cast<shared_resources_t*>(context);
    if (!shared)
        return deliver(shared, topicName, topicLen, message);
    const delivery_pass pass(shared->gate);
    // Not taken: the library keeps the message, and the disconnection under way frees it with
    // the rest of its queue.
    if (!pass)
        return 0;
    return deliver(shared, topicName, topicLen, message);
}

// Left at its default, the library formats a trace line for every packet sent or received into
// a ring of its own, which nobody reads unless its trace is switched on in the environment
// (MQTT_C_CLIENT_TRACE): then it keeps the level asked for there.
void keep_library_trace_to_errors()
{
    if (!std::getenv("MQTT_C_CLIENT_TRACE"))
        MQTTClient_setTraceLevel(MQTTCLIENT_TRACE_ERROR);
}

} // namespace
} // namespace mqtt

using namespace mqtt;

Client::Impl::Impl(HL::StringView brokerUrl, HL::StringView clientId, HL::View<HL::CStringView> topics)
    : shared(std::make_shared<shared_resources_t>(topics))
{
    const std::string url = brokerUrl.toString();
    const std::string id = clientId.toString();
    MQTTClient handle = nullptr;
    const int result = MQTTClient_create(&handle, url.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE, nullptr);
    keep_library_trace_to_errors();
    if (result == MQTTCLIENT_SUCCESS)
        shared->handle.adopt(handle);
    else
        logError("the MQTT library refused broker ", HL::quote{brokerUrl}, ". MQTTClient_create()=", result,
                 "; running without a broker");
    if (shared->handle)
        MQTTClient_setCallbacks(shared->handle.get(), shared.get(), &callback_conn_lost, &callback_msg_arrived,
                                &callback_delivery_complete);
    HL::log(HL::LogLevel::info, tag, "broker is ", HL::quote{brokerUrl});
}

Client::Client(HL::StringView brokerUrl, HL::StringView clientId, HL::View<HL::CStringView> topicFilters)
    : impl_(std::make_unique<Impl>(brokerUrl, clientId, topicFilters))
{
}

Client::~Client()
{
    stop();
}

void Client::stop()
{
    if (impl_->shared->stopped) return;
    disconnect_join();
    impl_->shared->stopped = true;
    impl_->shared->inbox.wake();
}

void Client::ignore_topics_starting_with(HL::CStringView prefix)
{
    impl_->shared->ignored_topic_start = prefix;
}

void Client::connect()
{
    worker_state_t& worker = impl_->shared->worker;
    std::thread& thread = impl_->thread;
    if (thread.joinable()) {
        if (!worker.stopping)
            return;
        if (!wait_for_worker_done(worker, restartWorkerWaitSeconds))
            return;
        thread.join();
    }
    worker.stopping = false;
    {
        std::lock_guard lock(worker.mutex);
        worker.reconnect = false;
    }
    {
        std::lock_guard lock(impl_->shared->gate.mutex);
        impl_->shared->gate.closing = false;
    }
    {
        std::lock_guard lock(worker.done_mutex);
        worker.done = false;
    }
    try {
        thread = std::thread(worker_thread, impl_->shared);
    } catch (...) {
        logError("exception when creating worker thread in connect().");
    }
}

bool Client::publish_later(HL::TemporaryStringView topic, std::string&& payload)
{
    // The broker ends the connection of a client that publishes on a filter; the message would
    // stay first in the outbox and end every connection after it too.
    if (std::ranges::any_of(std::string_view(topic), [](char c) { return c == '+' || c == '#' || c == '\0'; })) {
        logError("refusing to publish on a topic with a wildcard: ", topic);
        return false;
    }
    mqtt_outbound_msg_t message{topic.toString(), std::move(payload), QoS::atMostOnce};
    if (impl_->holder.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        impl_->held.push_back(std::move(message));
        // A pass that queues a great many (a fire switching every group) hands them over as
        // it goes, so that the first are on the bus while it still queues the rest.
        if (impl_->held.size() >= heldPublicationsPerHandOver)
            hand_over_held();
        return true;
    }
    worker_state_t& worker = impl_->shared->worker;
    {
        std::lock_guard lock(worker.mutex);
        worker.outbox.push_back(std::move(message));
    }
    worker.work_cv.notify_all();
    return true;
}

void Client::hold_publications()
{
    impl_->holder = std::this_thread::get_id();
}

void Client::release_publications()
{
    impl_->holder = std::thread::id();
    hand_over_held();
}

void Client::hand_over_held()
{
    if (impl_->held.empty())
        return;
    worker_state_t& worker = impl_->shared->worker;
    {
        std::lock_guard lock(worker.mutex);
        std::move(impl_->held.begin(), impl_->held.end(), std::back_inserter(worker.outbox));
    }
    impl_->held.clear();
    worker.work_cv.notify_all();
}

CallbackPromise Client::add_message_handler(MessageHandler handler)
{
    return impl_->handlers.add(handler);
}

void Client::process_messages()
{
    inbox_t& inbox = impl_->shared->inbox;
    inbox_batch_t& batch = impl_->batch;
    int handled = 0;
    // The records stay in their blocks until the batch gives them back, after the last handler.
    while (handled < messagesPerPass && (!batch.empty() || inbox.take(batch))) {
        const inbound_record_t record = batch.next();
        ++handled;
        impl_->handlers(record.topic, record.payload);
    }
    impl_->backlogTrim.observe(handled ? inbox.give_back(batch) : 0);
}

void Client::disconnect_join()
{
    worker_state_t& worker = impl_->shared->worker;
    std::thread& thread = impl_->thread;
    WorkerLock lock(worker.mutex, std::defer_lock);
    if (try_lock_for(lock, reachWorkerWait)) {
        worker.reconnect = false;
        worker.stopping = true;
        lock.unlock();
        worker.work_cv.notify_all();
        worker.retry_cv.notify_all();
        impl_->shared->inbox.wake();
        if (wait_for_worker_done(worker, joinWorkerWaitSeconds)) {
            if (thread.joinable())
                thread.join();
            return;
        }
        logError("timed out waiting to join worker thread");
    } else {
        // The worker ends at its next look at the flag; the shared state lives until then.
        worker.stopping = true;
        logError("timed out communicating with worker thread");
    }
    if (thread.joinable())
        thread.detach();
}
