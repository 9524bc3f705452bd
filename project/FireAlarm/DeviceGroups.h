#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "FireAlarm/GroupActions.h"
#include "triggers/TriggerClassHandler.h"
#include "triggers/properties/ServiceDeviceGroupRestorable.h"
#include "triggers/properties/TriggerDeviceProperty.h"
#include "util/KeyedRows.h"

class ServiceProperty;
class ServiceValue;

namespace FireAlarm {

// The fire alarm's device groups, one per row of groupRows below; the value is the row.
enum class Group : uint8_t { blacklist, lights, appliances, heaters, locks, sirens, count };
inline constexpr std::size_t groupCount = static_cast<std::size_t>(Group::count);

// The groups as properties of the service that owns them, each made from its row. They are
// declared in the order of the rows, so they subscribe to their classes in that order.
struct DeviceGroups {
    DeviceGroups(ServiceValue& service, TriggerClassHandler& classes);

    ServiceDeviceGroup blacklist;
    ServiceDeviceGroupRestorable lights;
    ServiceDeviceGroupRestorable appliances;
    ServiceDeviceGroupRestorable heaters;
    ServiceDeviceGroup locks;
    ServiceDeviceGroup sirens;

    ServiceDeviceGroup& operator[](Group group);
    const ServiceDeviceGroup& operator[](Group group) const;
    // The groups in the order given, as service properties.
    template <std::size_t N>
    std::array<ServiceProperty*, N> inOrder(const Group (&order)[N]);
};

// A group's per-device value: its name in the device's JSON, the default and the other
// allowed values (up to two; null ends them early).
struct GroupValues {
    const char* valueName;
    const char* defaultValue;
    std::array<const char*, 2> furtherValues;
};

// The facts of one group. Exactly one of the two members is set: a group with restore
// flags is a restorable one and has their default.
struct GroupRow {
    Group group;
    const char* name; // the property's name in the service's JSON and requests
    TriggerClass& (TriggerClassHandler::*triggerClass)();
    GroupValues values;
    ServiceDeviceGroup DeviceGroups::*plain;
    ServiceDeviceGroupRestorable DeviceGroups::*restorable;
    bool restoreDefault; // the restore flag of a device without one of its own
    // Whether the alarm switches the group's devices when it starts sounding, and what it
    // does to each (null for a group it does not switch).
    bool switchedInAlarm;
    GroupAction alarmAction;
};

// Row i holds group i. A group's value "" leaves a device alone.
inline constexpr GroupRow groupRows[] = {
    // The fire sensors whose events the alarm ignores.
    {Group::blacklist, "blacklist", &TriggerClassHandler::fireSensors, {"events", "", {"all", nullptr}},
     &DeviceGroups::blacklist, nullptr, false, false, nullptr},
    {Group::lights, "lights", &TriggerClassHandler::lights, {"power", "on", {"off", ""}}, nullptr,
     &DeviceGroups::lights, false, true, &lightGroupAction},
    {Group::appliances, "appliances", &TriggerClassHandler::appliances, {"power", "off", {"on", ""}}, nullptr,
     &DeviceGroups::appliances, false, true, &applianceGroupAction},
    {Group::heaters, "heaters", &TriggerClassHandler::heaters, {"power", "off", {"", nullptr}}, nullptr,
     &DeviceGroups::heaters, true, true, &heaterGroupAction},
    {Group::locks, "locks", &TriggerClassHandler::locks, {"lockState", "", {"unlocked", nullptr}},
     &DeviceGroups::locks, nullptr, false, true, &lockGroupAction},
    // Sounded by the siren handler, not by the group walk.
    {Group::sirens, "sirens", &TriggerClassHandler::sirens, {"siren", "sounding", {"", nullptr}},
     &DeviceGroups::sirens, nullptr, false, false, nullptr},
};
static_assert(HL::rowsFollowKeys(groupRows, [](const GroupRow& row) { return row.group; }, groupCount));
static_assert(
    [] {
        for (const GroupRow& row : groupRows) {
            if ((row.plain == nullptr) == (row.restorable == nullptr)) return false;
        }
        return true;
    }(),
    "each group is either plain or restorable");

constexpr const GroupRow& groupRow(Group group)
{
    return groupRows[static_cast<std::size_t>(group)];
}

// Each order below is seen from outside, so it is written out rather than taken from the
// rows; a check makes sure it lists the groups it should, once each.
constexpr auto groupKey = [](Group group) { return group; };

// Member order of the groups in the service's JSON, and the order edits validate them in.
inline constexpr Group editOrder[] = {Group::blacklist, Group::appliances, Group::locks,
                                      Group::heaters,   Group::lights,     Group::sirens};
static_assert(HL::oneRowPerKey(editOrder, groupKey, 0, groupCount - 1));

// The order the stored groups are loaded in.
inline constexpr Group loadOrder[] = {Group::blacklist, Group::appliances, Group::heaters,
                                      Group::locks,     Group::lights,     Group::sirens};
static_assert(HL::oneRowPerKey(loadOrder, groupKey, 0, groupCount - 1));

// The order the alarm switches the groups in: the order of their devices' commands.
inline constexpr Group alarmOrder[] = {Group::lights, Group::appliances, Group::heaters, Group::locks};
static_assert(
    [] {
        std::size_t switched = 0;
        for (const GroupRow& row : groupRows) {
            if (!row.switchedInAlarm) continue;
            ++switched;
            std::size_t listed = 0;
            for (const Group group : alarmOrder) listed += group == row.group ? 1 : 0;
            if (listed != 1) return false;
        }
        return switched == std::size(alarmOrder);
    }(),
    "alarmOrder lists each switched group once, and no other");

// The group's values as its property takes them.
TriggerDeviceProperty deviceValues(const GroupRow& row);

template <std::size_t N>
std::array<ServiceProperty*, N> DeviceGroups::inOrder(const Group (&order)[N])
{
    std::array<ServiceProperty*, N> properties{};
    for (std::size_t i = 0; i < N; ++i) properties[i] = &(*this)[order[i]];
    return properties;
}

} // namespace FireAlarm
