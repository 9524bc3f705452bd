#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "harness/AppClient.h"
#include "harness/Broker.h"
#include "harness/Daemon.h"
#include "harness/MqttProbe.h"
#include "tests/support/ScratchFolder.h"
#include "harness/ZwaveNode.h"
#include "util/Paths.h"

// A home made as its user makes it, through a running daemon: areas and rooms added by the app,
// Vesk nodes included by their adapter's inclusion reports on the bus, and each new device
// then moved into a room by the app. Making it takes minutes, so it is made once and its
// database file kept, for daemons that start from a copy.

// The daemon's own event topic, where it answers questions about its log level and publishes
// every notification as an "evt.ls7.notify"; and the topic of the Z-Wave adapter's events.
constexpr const char* daemonEvents = "pt:j1/mt:evt/rt:app/rn:tessarin/ad:1";
constexpr const char* zwaveAdapterEvents = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";

// Waits until the daemon has handled everything `adapter` published before: the broker keeps
// the order of one sender's messages, and the daemon answers a question about its log level on
// its event topic, to which `watcher` listens. Asks again while no answer comes, so that it
// also waits for a daemon that is still starting.
inline bool settle(e2e::MqttProbe& adapter, const e2e::MqttProbe& watcher,
                   std::chrono::seconds timeout = std::chrono::seconds(60))
{
    static int settles = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string marker = "settle-" + std::to_string(++settles);
        const std::size_t from = watcher.count();
        const nlohmann::json question = {{"type", "cmd.log.get_level"}, {"serv", "tessarin"}, {"val_t", "null"},
                                         {"val", nullptr},             {"src", "bench"},    {"ver", "1"},
                                         {"uid", marker}};
        if (!adapter.publish("pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", question.dump())) return false;
        const auto answered = [&](const e2e::MqttMessage& message) {
            return message.topic == daemonEvents && message.payload.find(marker) != std::string::npos;
        };
        if (watcher.waitFor(answered, std::chrono::seconds(1), from)) return true;
    }
    return false;
}

// Sends an app request without waiting; the answer carries `requestId`. (Unlike
// AppClient::request, the request is not kept for the client's check of single answers,
// which would read every frame once per request.)
inline bool sendRequest(e2e::AppClient& app, nlohmann::json data, int64_t requestId)
{
    data["requestId"] = requestId;
    const nlohmann::json frame = {
        {"ver", "amberQuay"}, {"msg", {{"type", "request"}, {"dst", "tessarin"}, {"src", "app"}, {"data", data}}}};
    return app.send(frame.dump());
}

// The "data" of the successful answer to one request, or nothing.
inline std::optional<nlohmann::json> succeeded(e2e::AppClient& app, const nlohmann::json& data)
{
    static int64_t requests = 0;
    const int64_t requestId = ++requests;
    const std::size_t from = app.count();
    if (!sendRequest(app, data, requestId)) return std::nullopt;
    const auto answer = app.waitFor(
        [&](const nlohmann::json& frame) { return e2e::AppClient::isFinalResponseTo(frame, requestId); }, e2e::kWait,
        from);
    if (!answer || e2e::field(*answer, "/msg/data/success") != true) {
        std::cerr << "request " << data.dump() << " answered " << (answer ? answer->dump() : "nothing") << "\n";
        return std::nullopt;
    }
    return (*answer)["msg"]["data"];
}

enum class NodeKind { meteredSwitch, dimmer, temperatureSensor };

struct HomeNode {
    std::string address; // the node's address at its adapter
    NodeKind kind;
    int64_t device = 0; // the daemon's device of the node's one group
};

class BuiltHome {
public:
    static constexpr int areas = 100;
    static constexpr int rooms = 300;
    // A service of a node's inclusion report, with its "props" as JSON text.
    struct Service {
        const char* name;
        const char* props;
    };
    struct NodeCount {
        NodeKind kind;
        int count;
        std::vector<Service> services;
    };
    // 1,000 nodes, each with one group "ch_0".
    static inline const NodeCount nodeCounts[] = {
        {NodeKind::meteredSwitch, 365, {{"out_bin_switch", "{}"}, {"meter_elec", R"({"sup_units":["W","kWh"]})"}}},
        {NodeKind::dimmer, 320, {{"out_lvl_switch", R"({"min_lvl":0,"max_lvl":99})"}}},
        {NodeKind::temperatureSensor, 315, {{"sensor_temp", R"({"sup_units":["C"]})"}}},
    };

    // Makes the home in a daemon and broker of its own; false, with the reason on stderr, when
    // a step failed.
    bool build()
    {
        e2e::Broker broker(false);
        if (!broker.start()) return false;
        e2e::Daemon daemon(broker);
        e2e::MqttProbe adapter(broker.url());
        e2e::MqttProbe watcher(broker.url());
        e2e::AppClient app;
        if (!adapter.connect("none") || !watcher.connect(daemonEvents) || !daemon.start() ||
            !settle(adapter, watcher) || !app.connect())
            return failed("the daemon did not start");
        const std::vector<int64_t> areaIds = added(app, areas, [](int area) {
            return nlohmann::json{{"cmd", "add"}, {"component", "area"},
                                  {"param", {{"name", "Flat " + std::to_string(area + 1)}, {"type", "residential"}}}};
        });
        if (areaIds.size() != areas) return failed("an area was not added");
        const std::vector<int64_t> roomIds = added(app, rooms, [&](int room) {
            return nlohmann::json{
                {"cmd", "add"}, {"component", "room"},
                {"param", {{"type", "living"}, {"outside", false}, {"area", areaIds[room % areas]}}},
                {"client", {{"name", "Room " + std::to_string(room + 1)}}}};
        });
        if (roomIds.size() != rooms) return failed("a room was not added");
        for (const NodeCount& kind : nodeCounts) {
            for (int index = 0; index < kind.count; ++index) {
                HomeNode node{std::to_string(nodes_.size() + 1), kind.kind};
                if (!include(app, adapter, node, kind.services))
                    return failed("node " + node.address + " was not included");
                const nlohmann::json place = {{"cmd", "edit"}, {"component", "device"}, {"id", node.device},
                                              {"param", {{"room", roomIds[nodes_.size() % rooms]}}}};
                if (!succeeded(app, place)) return failed("a device was not placed in its room");
                nodes_.push_back(node);
            }
        }
        if (daemon.stop() != 0) return failed("the daemon did not stop cleanly");
        return keep(daemon.databasePath());
    }

    // Puts a copy of the home's database in place for a daemon that has not started yet.
    bool seed(const e2e::Daemon& daemon) const { return daemon.seedCopy(HL::Paths::database(), savedDatabase()); }

    const std::vector<HomeNode>& nodes() const { return nodes_; }

private:
    std::filesystem::path savedDatabase() const { return saved_ / "home.sqlite"; }

    // The ids of `count` objects added by the requests that `request` (number) makes, up to
    // the first that failed.
    static std::vector<int64_t> added(e2e::AppClient& app, int count,
                                      const std::function<nlohmann::json(int)>& request)
    {
        std::vector<int64_t> ids;
        for (int number = 0; number < count; ++number) {
            const std::optional<nlohmann::json> answer = succeeded(app, request(number));
            if (!answer) break;
            ids.push_back((*answer)["param"]["id"].get<int64_t>());
        }
        return ids;
    }

    bool keep(const std::filesystem::path& database) const
    {
        if (std::filesystem::exists(database.string() + "-wal"))
            return failed("the database was left with a write-ahead log");
        std::error_code error;
        std::filesystem::copy_file(database, savedDatabase(), error);
        return !error || failed("the database was not kept: " + error.message());
    }

    static bool failed(const std::string& why)
    {
        std::cerr << "the home was not made: " << why << "\n";
        return false;
    }

    // Publishes the node's inclusion report and learns its device from the app's notification.
    static bool include(e2e::AppClient& app, e2e::MqttProbe& adapter, HomeNode& node,
                        const std::vector<Service>& services)
    {
        nlohmann::json list = nlohmann::json::array();
        for (const Service& service : services)
            list.push_back(e2e::zwaveNodeService(service.name, node.address, 0, nlohmann::json::parse(service.props)));
        const nlohmann::json report = e2e::zwaveNodeInclusionReport(
            node.address, {{"comm_tech", "zw"}, {"hw_ver", "1"}, {"manufacturer_id", "1"}, {"power_source", "ac"},
                           {"product_hash", "zw_1_2_3"}, {"product_id", "2"}, {"product_name", "Node " + node.address},
                           {"prop_set", nlohmann::json::object()}, {"security", "none"}, {"device_id", "3"},
                           {"sw_ver", "1.0"}, {"tech_specific_props", nlohmann::json::object()},
                           {"wakeup_interval", "0"}, {"groups", {"ch_0"}}, {"services", list}});
        const std::size_t from = app.count();
        if (!adapter.publish(zwaveAdapterEvents, report.dump())) return false;
        const auto added = app.waitFor(
            [](const nlohmann::json& frame) { return e2e::isNotify(frame, "add", "device"); }, e2e::kWait, from);
        if (!added) return false;
        node.device = e2e::field(*added, "/msg/data/param/id").get<int64_t>();
        return true;
    }

    ScratchFolder saved_;
    std::vector<HomeNode> nodes_;
};
