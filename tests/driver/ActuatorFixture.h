#pragma once

// What the end-to-end tests of the radio actuators share: a daemon with a fake module plugged
// in and its base ID read, the frames the hub writes, the events on the bus, the stored
// properties and the commands of the bus.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "harness/Harness.h"

namespace e2e {

// A 4BS telegram of the hub from the sender ID base + 1 with the four data bytes.
inline auto fourBsFromOffsetOne(Bytes data)
{
    return [data](const Bytes& frame) {
        Bytes expected{0xA5};
        expected.insert(expected.end(), data.begin(), data.end());
        expected.insert(expected.end(), {0xFF, 0x80, 0x00, 0x01, 0x00});
        return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 && EnOceanModule::dataOf(frame) == expected;
    };
}

// A bus command of the service as an app sends it.
inline std::string busCommand(const char* service, const char* type, const char* valueType, const nlohmann::json& value)
{
    return nlohmann::json{{"serv", service},          {"type", type},           {"val_t", valueType}, {"val", value},
                          {"props", nlohmann::json::object()}, {"tags", nlohmann::json::array()}, {"src", "app"},
                          {"ver", "1"}}
        .dump();
}

class ActuatorFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF800000."));
    }

    // Waits for a frame of the hub after the first `from`; the index after it.
    template <typename Match>
    std::size_t expectFrame(Match match, std::size_t from, const char* what)
    {
        const int at = module.waitForFrame(match, from);
        EXPECT_GE(at, 0) << what;
        return std::size_t(at + 1);
    }

    // The first event on the topic whose value (and type, when given) is the one asked for,
    // after the first `from` messages.
    std::optional<MqttMessage> event(const std::string& topic, const nlohmann::json& value, std::size_t from,
                                     const std::string& type = "")
    {
        return bus.waitFor(
            [&](const MqttMessage& message) {
                const nlohmann::json payload = nlohmann::json::parse(message.payload, nullptr, false);
                return message.topic == topic && payload.value("val", nlohmann::json()) == value &&
                       (type.empty() || payload.value("type", "") == type);
            },
            kWait, from);
    }

    std::optional<std::string> stored(std::int64_t id, const char* property)
    {
        return SqliteFile(daemon.databasePath())
            .scalar("SELECT propertyValue FROM deviceproperty WHERE deviceId = " + std::to_string(id) +
                    " AND propertyName = '" + property + "';");
    }

    EnOceanModule module;
};

} // namespace e2e
