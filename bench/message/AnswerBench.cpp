// The main thread's share of answering gets in a home of 300 rooms and 1,000 Vesk devices,
// without the transport: the handler, the answer's text and its hand-over, each answer
// taken as a WebSocket client's would be. Deterministic enough to count instructions under
// callgrind, which the daemon's own round trips on a loaded machine are not.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/QuietStdout.h"
#include "harness/InProcessContainer.h"
#include "bench/support/VeskHome.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "harness/Broker.h"
#include "tests/support/ScratchFolder.h"
#include "harness/SqliteFile.h"
#include "request/AnswerSink.h"
#include "message/MessageHandler.h"
#include "request/Response.h"
#include "service/service.h"
#include "util/Json.h"
#include "util/Paths.h"

namespace {

// Takes each answer's text as the transport does, and keeps its size.
class TakingSink final : public AnswerSink {
public:
    void respond(Response& response, const RequestMetadata&) override { bytes = response.takeEnvelopeText().size(); }
    std::size_t bytes = 0;
};

// The service container on the seeded home, built once for the process.
struct Home {
    e2e::Broker broker{false};
    ScratchFolder root;
    bool ready = false;

    Home()
    {
        if (!broker.start()) return;
        setenv("TESSARIN_ROOT", root.path().c_str(), 1);
        setenv("MQTT_URL", broker.url().c_str(), 1);
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
        {
            Database database(HL::Paths::database());
            if (!DataStorage::migrate(database)) return;
        }
        QuietStdout quiet;
        ready = e2e::SqliteFile(HL::Paths::database()).exec(homeScript()) && e2e::inProcessContainer().dataStorage.load();
    }
};

Home& home()
{
    static Home instance;
    return instance;
}

Json::Value getData(const char* component, const Json::Value& id)
{
    Json::Value data(Json::objectValue);
    data["cmd"] = "get";
    data["component"] = component;
    data["id"] = id;
    return data;
}

void answer(benchmark::State& state, const Json::Value& data, MessageHandler::Handler operation)
{
    if (!home().ready) {
        state.SkipWithError("the home did not load");
        return;
    }
    TakingSink sink;
    for (auto _ : state) {
        auto request = Message::build({"bench", RequestMetadata::Websocket{0}}, data, Json::Value(), &sink);
        (e2e::inProcessContainer().messageHandler.*operation)(request);
    }
    state.counters["answer_bytes"] = double(sink.bytes);
}

void GetRoom(benchmark::State& state)
{
    answer(state, getData("room", firstHomeRoom + 7), &MessageHandler::getRoom);
}
BENCHMARK(GetRoom);

void GetDevice(benchmark::State& state)
{
    answer(state, getData("device", 7), &MessageHandler::getDevice);
}
BENCHMARK(GetDevice);

void GetHouse(benchmark::State& state)
{
    answer(state, getData("house", Json::Value()), &MessageHandler::getHouse);
}
BENCHMARK(GetHouse);

void GetAllComponents(benchmark::State& state)
{
    Json::Value data = getData("room", Json::Value());
    data["component"] = Json::Value();
    for (const char* name :
         {"device", "room", "area", "thing", "state", "mode", "timer", "shortcut", "house", "service", "hub", "error"})
        data["param"]["components"].append(name);
    answer(state, data, &MessageHandler::getComponents);
}
BENCHMARK(GetAllComponents)->Unit(benchmark::kMillisecond);

} // namespace
