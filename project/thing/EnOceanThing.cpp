#include "thing/EnOceanThing.h"

#include "data/device.h"

#include <cstdio>

namespace {

// Eight upper-case hexadecimal digits, or "FFFFFFFF" for a device without a radio address.
std::string addressText(const Device& device)
{
    const std::optional<uint32_t> address = device.address();
    char text[9];
    std::snprintf(text, sizeof text, "%08X", address.value_or(0xFFFFFFFFu));
    return text;
}

} // namespace

EnOceanThing::EnOceanThing(Device& device, std::shared_ptr<Database> database)
    : Thing(-device.id(), "", ThingAddress("enocean", addressText(device)), device.room(), std::move(database))
{
    attachDevice(&device);
}
