#pragma once

// The operations of the storage-fault sweeps: one or more for each route of the app's requests
// that writes, as the request handler's routing table lists them (message/RequestRoutes.h), and
// the log level set on the bus; each prepares, on the swept home (SweptHome.h), what its request
// acts on. A sweep takes them all, so that no route is missed (expectEveryWritingRouteSwept).
#include "tests/data/SweptHome.h"

#include "message/RequestRoutes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

// The route of the handler that an operation's request takes.
struct SweepRoute {
    Command command;
    Component component; // Component::unknown for a command routed alone
    ListedRoute::Id id = ListedRoute::Id::any;
};

// A write: `prepare` makes what it acts on, with space, and returns the request; the k-th call
// of a test gets k. A request changes what the app is shown each time: to a new name, or to the
// other of two values than the one shown.
struct SweepOperation {
    const char* name;
    std::optional<SweepRoute> route; // none for a request on the bus
    std::function<nlohmann::json(SweptHome&, int k)> prepare;
    bool exportsKeptWrites = false; // an export follows the request in the step
    bool replacesHome = false;      // done, it ends the fire alarm with the home
    // The things an adapter's report adds (or, negative, removes) in the step: the hub's own
    // work, done once whatever the file did with the commit that first took it.
    int thingsTheReportAdds = 0;
    bool switchesTheAlarmOff = false; // done, it ends the fire alarm
};

inline std::string numbered(const char* text, int k)
{
    return text + std::to_string(k);
}

// The other of two values: `second` where the app is shown `first`.
inline json other(const json& shown, json first, json second)
{
    return shown == first ? second : first;
}

inline std::string nameOf(const SweepRoute& route)
{
    const HL::StringView component = toString(route.component);
    constexpr std::array idForms{"", " (id null)", " (id given)"};
    return commandName(route.command).asString() + " " +
           (route.component == Component::unknown ? std::string("(any component)")
                                                  : std::string(component.data(), component.size())) +
           idForms[size_t(route.id)];
}

constexpr SweepRoute on(Command command, Component component)
{
    return {command, component};
}

inline const json timerParam = {{"time", "2030-01-01T00:00:00"}, {"action", "away"}};
inline const json roomAdd = {{"cmd", "add"},
                             {"component", "room"},
                             {"id", nullptr},
                             {"param", {{"type", "kitchen"}}},
                             {"client", {{"name", "K"}}}};

// The heating a room's or a scene's heating of room 102 is not shown with.
inline json otherHeating(const json& shown)
{
    return {{"desired", other(field(shown, "/param/heating/desired"), 18, 19)}};
}
inline json otherSceneHeating(const json& scene)
{
    return {{"room",
             {{"102", {{"heating", {{"desired", other(field(scene, "/action/room/102/heating/desired"), 18, 19)}}}}}}}};
}

inline const std::vector<SweepOperation> sweptOperations{
    {"roomAdd", on(Command::add, Component::room), [](SweptHome&, int) { return roomAdd; }},
    // Several members at once, the room's automations among them: a failure must take back all.
    // The magnet heat moves the room's heating, a write the hub keeps.
    {"roomEdit", on(Command::edit, Component::room),
     [](SweptHome& sweep, int k) {
         const json room = sweep.shown("room", firstRoom);
         const json all = field(room, "/param/triggers/motionLight/all");
         const json triggers = {{"magnetHeat", other(field(room, "/param/triggers/magnetHeat"), 17.0, 19.0)},
                                {"motionLight",
                                 {{"all",
                                   {{"enabled", other(all["enabled"], false, true)},
                                    {"timeout", other(all["timeout"], 30000, 300000)}}}}}};
         json edit = appRequest("edit", "room", firstRoom,
                                {{"outside", other(room["outside"], false, true)},
                                 {"type", other(room["type"], "bed", "office")},
                                 {"triggers", triggers}});
         edit["client"] = {{"name", numbered("Den ", k)}};
         return edit;
     },
     true},
    {"roomSet", on(Command::set, Component::room),
     [](SweptHome& sweep, int) {
         return appRequest("set", "room", secondRoom, {{"heating", otherHeating(sweep.shown("room", secondRoom))}});
     },
     true},
    {"roomDelete", on(Command::delete_, Component::room),
     [](SweptHome& sweep, int) { return appRequest("delete", "room", sweep.added(roomAdd)); }},
    {"areaAdd", on(Command::add, Component::area),
     [](SweptHome&, int k) {
         return appRequest("add", "area", nullptr,
                           {{"name", numbered("Spare ", k)},
                            {"type", "residential"},
                            {"props", {{"hNumber", numbered("S", k)}, {"transNr", numbered("A", k)}}}});
     }},
    // The name and both properties: a failure must take back all.
    {"areaEdit", on(Command::edit, Component::area),
     [](SweptHome&, int k) {
         return appRequest("edit", "area", 1,
                           {{"name", numbered("Hall ", k)},
                            {"props", {{"hNumber", numbered("H", k)}, {"transNr", numbered("E", k)}}}});
     }},
    {"areaDelete", on(Command::delete_, Component::area),
     [](SweptHome& sweep, int k) {
         return appRequest("delete", "area",
                           sweep.added(appRequest("add", "area", nullptr,
                                                  {{"name", numbered("Gone ", k)}, {"type", "residential"}})));
     }},
    {"thingEdit", on(Command::edit, Component::thing),
     [](SweptHome&, int k) {
         return appRequest("edit", "thing", lightId, {{"name", numbered("Lamp ", k)}});
     }},
    {"thingInclusion", on(Command::add, Component::thing),
     [](SweptHome& sweep, int k) {
         sweep.includes(std::to_string(60 + k));
         return appRequest("add", "thing", nullptr, {{"adapter", "zwave"}});
     },
     false, false, 1},
    {"thingExclusion", on(Command::delete_, Component::thing),
     [](SweptHome& sweep, int k) {
         const std::string node = std::to_string(160 + k);
         sweep.includes(node);
         const json thing = sweep.added(appRequest("add", "thing", nullptr, {{"adapter", "zwave"}}));
         sweep.excludes(node);
         return appRequest("delete", "thing", thing);
     },
     false, false, -1},
    {"deviceEdit", on(Command::edit, Component::device),
     [](SweptHome& sweep, int) {
         const json room = sweep.shown("device", lightId)["room"];
         return appRequest("edit", "device", lightId, {{"room", other(room, firstRoom, secondRoom)}});
     }},
    // The light's report of its new power is a device state the hub writes back later.
    {"deviceSet", on(Command::set, Component::device),
     [](SweptHome& sweep, int) {
         const json power = field(sweep.shown("device", lightId), "/param/power");
         const json commanded = other(power, "on", "off");
         sweep.lightObeys(commanded);
         return appRequest("set", "device", lightId, {{"power", commanded}});
     },
     true},
    {"deviceTeachIn", on(Command::add, Component::device),
     [](SweptHome& sweep, int k) {
         sweep.blind = 0x01B0F000 + std::uint32_t(k);
         return appRequest("add", "device", nullptr, {{"model", "FSB61"}});
     }},
    {"deviceDelete", on(Command::delete_, Component::device),
     [](SweptHome& sweep, int k) {
         sweep.blind = 0x01B0E000 + std::uint32_t(k);
         return appRequest("delete", "device", sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}})));
     }},
    {"deviceLearn", on(Command::lrn, Component::unknown),
     [](SweptHome& sweep, int k) {
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}, {"lrn", false}}));
         sweep.blind = 0x01B0D000 + std::uint32_t(k);
         return json{{"cmd", "lrn"}, {"component", "device"}, {"id", device}, {"param", nullptr}};
     }},
    {"deviceUnlearn", on(Command::unlrn, Component::unknown),
     [](SweptHome& sweep, int k) {
         sweep.blind = 0x01B0C000 + std::uint32_t(k);
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "FSB61"}}));
         return json{{"cmd", "unlrn"}, {"component", "device"}, {"id", device}, {"param", nullptr}};
     }},
    {"zwaveInclusion", on(Command::add, Component::device),
     [](SweptHome& sweep, int k) {
         sweep.includes(std::to_string(40 + k));
         return appRequest("add", "device", nullptr, {{"model", "auto"}});
     }},
    {"zwaveExclusion", on(Command::delete_, Component::device),
     [](SweptHome& sweep, int k) {
         const std::string node = std::to_string(140 + k);
         sweep.includes(node);
         const json device = sweep.added(appRequest("add", "device", nullptr, {{"model", "auto"}}));
         sweep.excludes(node);
         return appRequest("delete", "device", device);
     }},
    {"timerAdd", on(Command::add, Component::timer),
     [](SweptHome&, int) { return appRequest("add", "timer", nullptr, timerParam); }},
    {"timerEdit", on(Command::edit, Component::timer),
     [](SweptHome& sweep, int) {
         return appRequest("edit", "timer", sweep.added(appRequest("add", "timer", nullptr, timerParam)),
                           {{"enabled", false}, {"action", {{"room", {{"102", {{"heating", {{"desired", 18}}}}}}}}}});
     }},
    {"timerDelete", on(Command::delete_, Component::timer),
     [](SweptHome& sweep, int) {
         return appRequest("delete", "timer", sweep.added(appRequest("add", "timer", nullptr, timerParam)));
     }},
    {"shortcutAdd", on(Command::add, Component::shortcut),
     [](SweptHome&, int k) {
         return appRequest("add", "shortcut", nullptr, {{"name", numbered("Evening ", k)}});
     }},
    {"shortcutEdit", on(Command::edit, Component::shortcut),
     [](SweptHome& sweep, int k) {
         const json shortcut = {{"name", numbered("Night ", k)}};
         return appRequest("edit", "shortcut", sweep.added(appRequest("add", "shortcut", nullptr, shortcut)),
                           {{"name", numbered("Dusk ", k)}, {"action", otherSceneHeating(shortcut)}});
     }},
    // Running the shortcut sets room 102's heating, a write the hub keeps.
    {"shortcutSet", on(Command::set, Component::shortcut),
     [](SweptHome& sweep, int k) {
         const json shortcut = {
             {"name", numbered("Run ", k)},
             {"action", {{"room", {{"102", {{"heating", otherHeating(sweep.shown("room", secondRoom))}}}}}}}};
         return appRequest("set", "shortcut", sweep.added(appRequest("add", "shortcut", nullptr, shortcut)));
     },
     true},
    {"shortcutDelete", on(Command::delete_, Component::shortcut),
     [](SweptHome& sweep, int k) {
         return appRequest("delete", "shortcut",
                           sweep.added(appRequest("add", "shortcut", nullptr, {{"name", numbered("Late ", k)}})));
     }},
    {"modeEdit", on(Command::edit, Component::mode),
     [](SweptHome& sweep, int) {
         return appRequest("edit", "mode", "sleep", {{"action", otherSceneHeating(sweep.shown("mode", "sleep"))}});
     }},
    // The mode sets the heating of its rooms, writes the hub keeps.
    {"modeSet", on(Command::set, Component::mode),
     [](SweptHome& sweep, int) {
         return appRequest("set", "mode", other(sweep.shown("house", nullptr)["mode"], "away", "home"));
     },
     true},
    {"serviceEdit", on(Command::edit, Component::service),
     [](SweptHome& sweep, int) {
         return SweptHome::request("edit", {{"delay", other(sweep.service()["delay"], 0, 0.5)}});
     }},
    {"hubTransNrEdit", on(Command::edit, Component::hub),
     [](SweptHome&, int k) {
         return appRequest("edit", "hub", "transNr", {{"sdu", numbered("T", k)}});
     }},
    {"hubSiteEdit", on(Command::edit, Component::hub),
     [](SweptHome& sweep, int) {
         return appRequest("edit", "hub", "site", {{"type", other(sweep.shown("hub", "site")["type"], "sdu", "mdu")}});
     }},
    {"logLevel", std::nullopt,
     [](SweptHome& sweep, int) {
         return json{{"type", SweptHome::logLevelType},
                     {"serv", "tessarin"},
                     {"val_t", "string"},
                     {"val", other(sweep.logLevel(), "debug", "info")},
                     {"src", "e2e"},
                     {"ver", "1"}};
     }},
    {"configExport", SweepRoute{Command::get, Component::config, ListedRoute::Id::null},
     [](SweptHome&, int) { return appRequest("get", "config", nullptr); }},
    // A room added first, which the restore of the home SetUp found takes away.
    {"configRestore", on(Command::edit, Component::config),
     [](SweptHome& sweep, int) {
         sweep.added(roomAdd);
         return json{{"cmd", "edit"}, {"component", "config"}, {"param", sweep.baseHome}};
     },
     false, true},
    {"configReset", on(Command::delete_, Component::config),
     [](SweptHome& sweep, int) {
         sweep.restoreBaseHomeIfEmpty();
         return appRequest("delete", "config", nullptr);
     },
     false, true},
    // Writes of routes swept above that take a branch of their own: the fire alarm switched off
    // (a step's fire switches it on again first), and the main temperature sensor of a node's
    // thing given up (the sensor of a node included first, which its inclusion made the main one).
    {"fireAlarmOff", on(Command::edit, Component::service),
     [](SweptHome&, int) {
         return SweptHome::request("edit", {{"enabled", false}});
     },
     false, false, 0, true},
    {"thingRoleCleared", on(Command::edit, Component::device),
     [](SweptHome& sweep, int k) {
         const std::string node = std::to_string(240 + k);
         sweep.includes(node, "sensor_temp");
         const json thing = sweep.added(appRequest("add", "thing", nullptr, {{"adapter", "zwave"}}));
         const json device = sweep.shown("thing", thing)["devices"][0];
         const json role = {{"addr", zwaveNodeServiceAddress("sensor_temp", node, 1)},
                            {"props", {{"thing_role", nullptr}}}};
         return appRequest("edit", "device", device, {{"services", {role}}});
     }},
};

// The routes that an operation answers and that write nothing, with why.
struct UnsweptRoute {
    SweepRoute route;
    const char* why;
};

inline const std::vector<UnsweptRoute> unsweptRoutes{
    {{Command::get, Component::device, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::room, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::area, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::thing, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::state, ListedRoute::Id::null}, "reads"},
    {{Command::get, Component::mode, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::timer, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::shortcut, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::house, ListedRoute::Id::null}, "reads"},
    {{Command::get, Component::service, ListedRoute::Id::null}, "reads"},
    {{Command::get, Component::service, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::hub, ListedRoute::Id::null}, "reads"},
    {{Command::get, Component::hub, ListedRoute::Id::given}, "reads"},
    {{Command::get, Component::null, ListedRoute::Id::null}, "reads"},
    {{Command::get, Component::null, ListedRoute::Id::given}, "reads"},
    {on(Command::set, Component::area), "refuses once it found the area"},
    {on(Command::set, Component::hub), "refuses once it found the hub object"},
    {on(Command::set, Component::thing), "a thing takes no settings: an empty set changes nothing"},
    {on(Command::set, Component::service),
     "moves the fire alarm, writing nothing then; a device state it changes is written back later, as deviceSet's"},
    {on(Command::vesk, Component::unknown), "sends the device's message on the bus, storing nothing"},
};

inline bool sameRoute(const SweepRoute& route, const ListedRoute& listed)
{
    return route.command == listed.command && route.component == listed.component && route.id == listed.id;
}

inline const SweepOperation* operationNamed(std::string_view name)
{
    for (const SweepOperation& operation : sweptOperations)
        if (operation.name == name) return &operation;
    return nullptr;
}

// A route that an operation answers and that writes has an operation; one that writes nothing is
// listed as such; the operations and that list name only such routes.
inline void expectEveryWritingRouteSwept()
{
    const std::vector<ListedRoute> routes = listRequestRoutes();
    for (const ListedRoute& listed : routes) {
        if (listed.refusal) continue;
        const SweepRoute route{listed.command, listed.component, listed.id};
        const bool swept =
            std::any_of(sweptOperations.begin(), sweptOperations.end(), [&](const SweepOperation& operation) {
                return operation.route && sameRoute(*operation.route, listed);
            });
        const bool unswept = std::any_of(unsweptRoutes.begin(), unsweptRoutes.end(),
                                         [&](const UnsweptRoute& row) { return sameRoute(row.route, listed); });
        EXPECT_FALSE(swept && unswept) << nameOf(route) << ": swept and listed as writing nothing";
        EXPECT_TRUE(swept || unswept) << nameOf(route)
                                      << ": no sweep case, nor listed as writing nothing (unsweptRoutes)";
    }
    const auto answered = [&](const SweepRoute& route) {
        return std::any_of(routes.begin(), routes.end(),
                           [&](const ListedRoute& listed) { return !listed.refusal && sameRoute(route, listed); });
    };
    for (const SweepOperation& operation : sweptOperations)
        EXPECT_TRUE(!operation.route || answered(*operation.route))
            << operation.name << ": " << nameOf(*operation.route) << " is no route an operation answers";
    for (const UnsweptRoute& row : unsweptRoutes)
        EXPECT_TRUE(answered(row.route)) << nameOf(row.route) << " is no route an operation answers";
}

} // namespace e2e
