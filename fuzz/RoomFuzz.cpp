// A room edit request's data against a freshly made home: the room type names and the
// checks of every member of "param".
#include "FuzzSupport.h"
#include "data/datastorage.h"
#include "data/room.h"
#include "eventhub/EventHub.h"
#include "util/Json.h"
#include "util/Paths.h"

#include <cstdlib>
#include <filesystem>

namespace {

DataStorage& store()
{
    static EventHub eventHub;
    static DataStorage* storage = [] {
        char folder[] = "/tmp/tessarin-room-fuzz-XXXXXX";
        if (!mkdtemp(folder)) std::abort();
        setenv("TESSARIN_ROOT", folder, 1);
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path() / "backup");
        auto* opened = new DataStorage(eventHub);
        opened->load();
        return opened;
    }();
    return *storage;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::silenceLog();
    store();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const HL::TemporaryStringView text = fuzz::textOf(data, size);
    (void)HL::RoomType::fromText(text);
    Json::Value param;
    if (!HL::parseJson(text, param)) return 0;
    (void)HL::RoomType::fromJson(param);
    auto request = fuzz::appRequest("edit", "room", param);
    (void)Room::validateEdit(store().areas(), *request);
    return 0;
}
