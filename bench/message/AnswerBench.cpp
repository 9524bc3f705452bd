// The main thread's share of answering gets in a home of 300 rooms and 1,000 Vesk devices,
// without the transport: the handler, the answer's text and its hand-over, each answer
// taken as a WebSocket client's would be. Deterministic enough to count instructions under
// callgrind, which the daemon's own round trips on a loaded machine are not.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/InProcessVeskHome.h"
#include "message/MessageHandler.h"
#include "util/Json.h"

namespace {

InProcessVeskHome& home()
{
    return InProcessVeskHome::instance();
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
