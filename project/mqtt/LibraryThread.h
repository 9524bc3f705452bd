#pragma once

#include <MQTTClient.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

// The MQTT library keeps one receiving thread for the whole process. A connect starts it when
// none runs, then gives it half a second to begin its loop; on a loaded machine the connect
// fails while that thread is still to begin, and the next connect would start a second one.
// Every such thread reads the same connections, and at the stop only the first to end is
// waited for: the others go on reading the library's state after it is freed. So every
// connect of the process goes through here: one at a time, and none while a thread that an
// earlier one started has not begun its loop.
//
// What the library does not tell, the process's task list does: a thread the library starts
// carries the name of the thread that connects until it runs, and then names itself
// "MQTTClient_run"; it has marked itself running before it first blocks outside a lock.
namespace mqtt::library_thread {

// Connects the handle with the options, protocol 3.1.1, alone in the process, once every thread
// the library started before has begun, or after a bounded wait for one that cannot be told
// to have begun (said once, on the log). Empty, without a connect, when `stopping` is set
// meanwhile.
std::optional<int> connect(MQTTClient handle, MQTTClient_connectOptions& options, const std::atomic<bool>& stopping);

// Waits at most `timeout` until every thread the library started has begun its loop; false
// when one has not. A client destroyed before then would leave that thread to run on freed state.
bool wait_until_begun(std::chrono::milliseconds timeout);

// Whether a thread started by a connect has begun its loop, from its name and its line of
// /proc/<pid>/task/<tid>/syscall ("running", or the number of the call it blocks in).
bool has_begun(std::string_view name, std::string_view syscall);

// The name a connecting thread carries during the connect, and so every thread it starts.
inline constexpr std::string_view connecting_thread_name = "mqtt-connect";
inline constexpr std::string_view library_thread_name = "MQTTClient_run";

} // namespace mqtt::library_thread
