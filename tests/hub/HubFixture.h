#pragma once

// The daemon with an app client, a test upgrade daemon at its socket path, and the requests
// and notifications of the hub objects.
#include "harness/Harness.h"
#include "util/Paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace e2e {

using nlohmann::json;

class HubFixture : public DaemonFixture {
protected:
    void startDaemon()
    {
        app.close();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(app.connect());
    }

    // The response's "data".
    json send(std::string_view cmd, json component, json id, json param = nullptr)
    {
        json data = {{"cmd", cmd}, {"component", component}, {"id", id}, {"param", param}};
        const std::optional<json> response = app.request(data);
        EXPECT_TRUE(response.has_value()) << data.dump();
        return response ? (*response)["msg"]["data"] : json();
    }

    json get(json id) { return send("get", "hub", id)["param"]; }
    json edit(json id, json param) { return send("edit", "hub", id, param); }

    static std::string errorOf(const json& response)
    {
        const json errors = field(response, "/errors");
        return errors.is_array() && !errors.empty() ? errors[0].value("msg", "") : std::string();
    }

    static bool isHubNotification(const json& frame, std::string_view id)
    {
        return field(frame, "/msg/type") == "notify" && field(frame, "/msg/data/cmd") == "edit"
            && field(frame, "/msg/data/component") == "hub" && field(frame, "/msg/data/id") == json(std::string(id));
    }

    // The upgrade-status notifications a client connecting now receives unasked: those that
    // come before the answer to its first request, which the daemon queues after them.
    size_t greetingsOfANewClient()
    {
        AppClient client;
        if (!client.connect()) return 0;
        json data = {{"cmd", "get"}, {"component", "hub"}, {"id", "mode"}};
        EXPECT_TRUE(client.request(data).has_value());
        size_t count = 0;
        for (const std::string& text : client.frames()) {
            const json frame = json::parse(text, nullptr, false);
            if (!frame.is_discarded() && AppClient::isFinalResponseTo(frame, data["requestId"])) break;
            count += !frame.is_discarded() && isHubNotification(frame, "vesk");
        }
        return count;
    }

    // The param of the next notification of the hub object at app frame `from` or later.
    std::optional<json> hubNotification(std::string_view id, size_t from, std::chrono::milliseconds timeout = kWait)
    {
        const auto frame = app.waitFor([&](const json& f) { return isHubNotification(f, id); }, timeout, from);
        if (!frame) return std::nullopt;
        return (*frame)["msg"]["data"]["param"];
    }

    size_t hubNotificationCount(std::string_view id, size_t from = 0) const
    {
        size_t count = 0;
        const std::vector<std::string> frames = app.frames();
        for (size_t i = from; i < frames.size(); ++i) {
            const json frame = json::parse(frames[i], nullptr, false);
            count += !frame.is_discarded() && isHubNotification(frame, id);
        }
        return count;
    }

    std::optional<std::string> setting(const std::string& name)
    {
        SqliteFile db(daemon.databasePath());
        return db.scalar("SELECT settingValue FROM setting WHERE settingName = '" + name + "';");
    }

    AppClient app;
    UpgradeDaemon upgrade{daemon.hostPath(HL::Paths::upgradeSocket())};
};

} // namespace e2e
