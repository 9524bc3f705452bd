// The intake road of one device event: from the MQTT handler through the single parse to
// 1,000 registered listeners, each of which compares the topic with its own service address
// the way a device driver does.
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "util/Paths.h"
#include "util/log.h"
#include "vesk/VeskHandler.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct DeviceListener {
    std::string address;
    int matches = 0;
    CallbackPromise promise;

    void onEvent(HL::StringView topic, HL::StringView, const VeskMessage& message)
    {
        // sizeof counts the closing NUL, so subtracting 1 gives 12, and the rest of the topic
        // starts at "/rt:dev", where the listener's own address starts too.
        constexpr std::size_t eventPrefix = sizeof("pt:j1/mt:evt") - 1;
        if (topic.substr(eventPrefix) == address && message.val_t == "float")
            ++matches;
    }
};

struct Road {
    Road()
    {
        // mkdtemp writes the chosen name over the X's, so it needs a writable array rather than a
        // literal.
        char folder[] = "/tmp/vesk-bench-XXXXXX";
        root = mkdtemp(folder);
        setenv("TESSARIN_ROOT", root.c_str(), 1);
        setenv("MQTT_URL", "tcp://127.0.0.1:9", 1); // nothing listens: the client only retries
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        HL::setLogLevel(HL::LogLevel::info);
        storage = std::make_unique<DataStorage>(eventHub);
        handler = std::make_unique<VeskHandler>(*storage, eventHub);
        // Sized once before anything registers: each registration holds a pointer to its element,
        // and growing the vector later would move the elements away.
        listeners.resize(1000);
        for (std::size_t i = 0; i < listeners.size(); ++i) {
            // For i = 500 this ends in "ad:500_0", the benchmark topic without its prefix, so one
            // listener in the thousand matches.
            listeners[i].address = "/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:" + std::to_string(i) + "_0";
            listeners[i].promise = handler->addEventListener({&listeners[i], &DeviceListener::onEvent});
        }
    }
    ~Road()
    {
        // The listeners' promises go while the handler still exists, then the handler before the
        // store it refers to, and the folder last.
        listeners.clear();
        handler.reset();
        storage.reset();
        std::filesystem::remove_all(root);
    }

    std::string root;
    // Declared before the store and the handler, which are both given a reference to it, so it is
    // destroyed after them.
    EventHub eventHub;
    std::unique_ptr<DataStorage> storage;
    std::unique_ptr<VeskHandler> handler;
    std::vector<DeviceListener> listeners;
};

void deviceEventThroughThousandListeners(benchmark::State& state)
{
    Road road;
    const std::string topic = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:500_0";
    const std::string payload =
        R"({"ctime":"2026-12-12T02:00:00+0100","props":{"unit":"C"},"serv":"sensor_temp","src":"zwave-ad",)"
        R"("tags":[],"type":"evt.sensor.report","uid":"2f1d0c8e-7a4b-4c1d-9e2f-0a1b2c3d4e5f","val":21.5,)"
        R"("val_t":"float","ver":"1"})";
    for (auto _ : state)
        road.handler->onMqttMessage(HL::StringView(topic), HL::StringView(payload));
    // Total over the run's iterations, not a rate; zero would mean no event matched listener 500.
    state.counters["matched"] = road.listeners[500].matches;
}
BENCHMARK(deviceEventThroughThousandListeners)->Unit(benchmark::kMicrosecond);

} // namespace
