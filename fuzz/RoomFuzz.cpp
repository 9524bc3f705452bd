// A room edit request's data against a freshly made home: the room type names and the
// checks of every member of "param".
#include "FuzzStore.h"
#include "FuzzSupport.h"
#include "data/room.h"
#include "util/Json.h"

namespace {

DataStorage& store()
{
    return fuzz::scratchStore("room");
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
