#pragma once

// What the end-to-end tests of the radio devices share: a daemon with a fake module plugged
// in and its base ID read, the frames the hub writes, the events on the bus, the stored
// properties, the commands of the bus and the app's teach-in requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "harness/AppClient.h"
#include "harness/EnOceanModule.h"
#include "harness/Harness.h"
#include "harness/SqliteFile.h"

namespace e2e {

// The first byte of a radio telegram: its kind.
constexpr std::uint8_t rps = 0xF6;
constexpr std::uint8_t fourBs = 0xA5;
constexpr std::uint8_t oneBs = 0xD5;

// A radio address as the hub writes it in topics and stored properties.
inline std::string hex(std::uint32_t address)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", address);
    return text;
}

// The SQL that seeds `count` taught-in radio actuators of one model: actuator k (1 to count) is
// the device 100 + k at the radio ID firstAddress + k, obeying the hub's sender offset
// firstOffset + k - 1. Function and room are SQL values ("'lighting'", "101", "NULL").
inline std::string radioActuatorsScript(int count, std::uint32_t firstAddress, const std::string& model,
                                        const std::string& function, const std::string& room, int firstOffset)
{
    std::string devices, properties;
    for (int k = 1; k <= count; ++k) {
        const std::string id = std::to_string(100 + k);
        const std::string separator = k > 1 ? ", (" : "(";
        devices += separator + id + ", '" + model + "', " + function + ", " + room + ", NULL, NULL)";
        properties += separator + id + ", 'deviceAddr', '" + hex(firstAddress + std::uint32_t(k)) + "'), (" + id +
                      ", 'offset', '" + std::to_string(firstOffset + k - 1) + "')";
    }
    return "INSERT INTO device (deviceId, model, funct, roomId, thingId, veskGroup) VALUES " + devices +
           "; INSERT INTO deviceproperty (deviceId, propertyName, propertyValue) VALUES " + properties + ";";
}

// A 4BS telegram of the hub from the sender ID base + 1 with the four data bytes.
inline auto fourBsFromOffsetOne(Bytes data)
{
    return [data](const Bytes& frame) {
        Bytes expected{fourBs};
        expected.insert(expected.end(), data.begin(), data.end());
        expected.insert(expected.end(), {0xFF, 0x80, 0x00, 0x01, 0x00});
        return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 && EnOceanModule::dataOf(frame) == expected;
    };
}

// An RPS telegram of the hub from the sender ID base + offset with the data byte.
inline bool isSwitchTelegram(const Bytes& frame, std::uint8_t offset, std::uint8_t data)
{
    const Bytes bytes = EnOceanModule::dataOf(frame);
    return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 &&
           bytes == Bytes{rps, data, 0xFF, 0x80, 0x00, offset, 0x00};
}

// The sender ID of a radio telegram the hub wrote; 0 for another frame.
inline std::uint32_t senderOf(const Bytes& frame)
{
    const Bytes radio = EnOceanModule::dataOf(frame);
    if (EnOceanModule::typeOf(frame) != EnOceanModule::radioErp1 || radio.size() < 6) return 0;
    const std::size_t at = radio.size() - 5; // the sender, then the status byte
    return std::uint32_t(radio[at]) << 24 | radio[at + 1] << 16 | radio[at + 2] << 8 | radio[at + 3];
}

// The sender ID of the hub's first RPS telegram after the first `from` frames; 0 when none came.
inline std::uint32_t firstRpsSender(const EnOceanModule& module, std::size_t from)
{
    const auto isRps = [](const Bytes& frame) {
        return EnOceanModule::typeOf(frame) == EnOceanModule::radioErp1 && EnOceanModule::dataOf(frame).size() == 7 &&
               EnOceanModule::dataOf(frame)[0] == rps;
    };
    const int index = module.waitForFrame(isRps, from);
    return index < 0 ? 0 : senderOf(module.frames()[std::size_t(index)]);
}

// A bus command of the service as an app sends it.
inline std::string busCommand(const char* service, const char* type, const char* valueType, const nlohmann::json& value)
{
    return nlohmann::json{{"serv", service},          {"type", type},           {"val_t", valueType}, {"val", value},
                          {"props", nlohmann::json::object()}, {"tags", nlohmann::json::array()}, {"src", "app"},
                          {"ver", "1"}}
        .dump();
}

class RadioFixture : public AppFixture {
protected:
    void SetUp() override
    {
        AppFixture::SetUp();
        ASSERT_TRUE(module.isOpen());
        ASSERT_TRUE(module.plugInto(daemon));
        ASSERT_NO_FATAL_FAILURE(start());
    }

    // Starts the daemon and waits until it has read the module's base ID and taken the answer.
    // The module answers from a thread of the test: on a starved core its answer can miss the
    // hub's wait, and the hub then asks again 5 s later, as it does with a real module.
    void start()
    {
        const std::size_t firstLine = daemon.lineCount();
        ASSERT_NO_FATAL_FAILURE(startDaemon());
        ASSERT_TRUE(daemon.waitForLine("EnOcean: Base address = 0xFF800000.", kWait, firstLine))
            << "the hub never took the module's base ID";
    }

    nlohmann::json submit(nlohmann::json data)
    {
        EXPECT_TRUE(app.submit(data));
        return data["requestId"];
    }

    // Adds a device of the model with teach-in: the id of the new device, or 0, and the
    // request to wait on.
    std::int64_t startAdd(const char* model, nlohmann::json& requestId)
    {
        requestId = submit(
            {{"cmd", "add"}, {"component", "device"}, {"id", nullptr}, {"param", {{"model", model}}}});
        const auto first = app.waitFor([&](const nlohmann::json& frame) {
            return field(frame, "/msg/type") == "response" && field(frame, "/msg/data/requestId") == requestId;
        });
        EXPECT_TRUE(first) << model;
        return first ? field(*first, "/msg/data/param/id").get<std::int64_t>() : 0;
    }

    // A progress report of the request at the step, before its final answer.
    static bool isProgress(const nlohmann::json& frame, const nlohmann::json& requestId, int step)
    {
        return field(frame, "/msg/type") == "response" && field(frame, "/msg/data/requestId") == requestId &&
               field(frame, "/msg/data/success").is_null() && field(frame, "/msg/data/param/step") == step;
    }

    bool progressed(const nlohmann::json& requestId, int step)
    {
        return app.waitFor([&](const nlohmann::json& frame) { return isProgress(frame, requestId, step); })
            .has_value();
    }

    nlohmann::json finalAnswer(const nlohmann::json& requestId)
    {
        const std::optional<nlohmann::json> frame = app.waitForResponse(requestId);
        EXPECT_TRUE(frame) << "no final answer to " << requestId;
        return frame ? (*frame)["msg"]["data"] : nlohmann::json();
    }

    nlohmann::json device(std::int64_t id)
    {
        return answer({{"cmd", "get"}, {"component", "device"}, {"id", id}, {"param", nullptr}})["param"];
    }

    // Asks the app for the device until its member shows the value; the telegrams and the bus
    // commands reach the daemon on two roads, so a test that mixes them waits for each step.
    bool shows(std::int64_t id, const char* member, const nlohmann::json& value)
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (device(id)["param"][member] == value) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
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

    // The fire alarm as the app shows it.
    nlohmann::json fireAlarm()
    {
        return answer({{"cmd", "get"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", nullptr}})["param"];
    }

    // The fire alarm, set to escalate at once, started by the alarm telegram of the radio smoke
    // detector at `detector`: triggering once this returns.
    void startFireAlarm(std::uint32_t detector)
    {
        const nlohmann::json noDelay = {
            {"cmd", "edit"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"delay", 0}}}};
        ASSERT_EQ(answer(noDelay)["success"], true);
        const std::size_t from = daemon.lineCount();
        module.injectTelegram(rps, {0x10}, detector);
        ASSERT_TRUE(daemon.waitForLine("' --> 'fire_triggering'", kWait, from));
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
