// The main thread's share of two writing requests in a home of 300 rooms and 1,000 Vesk devices,
// without the transport: a room edit and a device rename (the name in their client data), each
// one transaction committed to the file. Each request changes what the one before it wrote, so that
// every commit writes. Deterministic enough to count instructions under callgrind: run with
// --toggle-collect='MessageHandler::edit(Message&)' and divide by the iterations.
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

// Edits with the two values in turn.
void edit(benchmark::State& state, const char* component, const Json::Value& id, const char* field,
          const Json::Value (&values)[2])
{
    if (!home().ready) {
        state.SkipWithError("the home did not load");
        return;
    }
    TakingSink sink;
    std::size_t turn = 0;
    for (auto _ : state) {
        Json::Value data(Json::objectValue);
        data["cmd"] = "edit";
        data["component"] = component;
        data["id"] = id;
        data["param"] = Json::objectValue;
        if (std::string(field) == "client")
            data["client"] = values[turn++ % 2];
        else
            data["param"][field] = values[turn++ % 2];
        auto request = Message::build({"bench", RequestMetadata::Websocket{0}}, data, Json::Value(), &sink);
        e2e::inProcessContainer().messageHandler.edit(*request);
    }
    state.counters["answer_bytes"] = double(sink.bytes);
}

// The client data {"name": ...} with the two names in turn.
void rename(benchmark::State& state, const char* component, const Json::Value& id)
{
    Json::Value first(Json::objectValue);
    Json::Value second(Json::objectValue);
    first["name"] = "Name A";
    second["name"] = "Name B";
    const Json::Value names[2] = {first, second};
    edit(state, component, id, "client", names);
}

void EditRoom(benchmark::State& state)
{
    rename(state, "room", firstHomeRoom + 7);
}
BENCHMARK(EditRoom)->Iterations(200);

void RenameDevice(benchmark::State& state)
{
    rename(state, "device", 7);
}
BENCHMARK(RenameDevice)->Iterations(200);

} // namespace
