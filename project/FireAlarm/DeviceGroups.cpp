/*
 * Builds the fire alarm's device groups from groupRows and finds a group's member by its Group
 * value. The constructor names only the members; the row of each is looked up at compile time and
 * supplies the property's name, trigger class and values, and for a restorable group the default
 * restore flag.
 */
#include "FireAlarm/DeviceGroups.h"

namespace FireAlarm {

namespace {

// The row that names the member; a member without one does not compile.
constexpr const GroupRow& groupRowOf(ServiceDeviceGroup DeviceGroups::*member)
{
    for (const GroupRow& row : groupRows) {
        if (row.plain == member) return row;
    }
    throw "a device group without its row";
}

constexpr const GroupRow& groupRowOf(ServiceDeviceGroupRestorable DeviceGroups::*member)
{
    for (const GroupRow& row : groupRows) {
        if (row.restorable == member) return row;
    }
    throw "a device group without its row";
}

template <ServiceDeviceGroup DeviceGroups::*member>
ServiceDeviceGroup plainGroup(ServiceValue& service, TriggerClassHandler& classes)
{
    // constexpr forces the lookup to happen during compilation, where reaching the throw in
    // groupRowOf is an error rather than an exception at run time.
    constexpr const GroupRow& row = groupRowOf(member);
    return ServiceDeviceGroup(row.name, service, (classes.*row.triggerClass)(), deviceValues(row));
}

template <ServiceDeviceGroupRestorable DeviceGroups::*member>
ServiceDeviceGroupRestorable restorableGroup(ServiceValue& service, TriggerClassHandler& classes)
{
    constexpr const GroupRow& row = groupRowOf(member);
    return ServiceDeviceGroupRestorable(row.name, service, (classes.*row.triggerClass)(), row.restoreDefault,
                                        deviceValues(row));
}

} // namespace

TriggerDeviceProperty deviceValues(const GroupRow& row)
{
    TriggerDeviceProperty values{row.values.valueName, row.values.defaultValue, {}};
    for (const char* value : row.values.furtherValues) {
        // The row {"all", nullptr} of blacklist gives one further value, while both entries of
        // lights are kept.
        if (!value) break;
        values.furtherValues.emplace_back(value);
    }
    return values;
}

// Each helper returns a prvalue, so a group is constructed directly in its member, without a copy
// or move.
DeviceGroups::DeviceGroups(ServiceValue& service, TriggerClassHandler& classes)
    : blacklist(plainGroup<&DeviceGroups::blacklist>(service, classes)),
      lights(restorableGroup<&DeviceGroups::lights>(service, classes)),
      appliances(restorableGroup<&DeviceGroups::appliances>(service, classes)),
      heaters(restorableGroup<&DeviceGroups::heaters>(service, classes)),
      locks(plainGroup<&DeviceGroups::locks>(service, classes)),
      sirens(plainGroup<&DeviceGroups::sirens>(service, classes))
{
}

ServiceDeviceGroup& DeviceGroups::operator[](Group group)
{
    // groupRow indexes the table unchecked, so Group::count must not be passed.
    const GroupRow& row = groupRow(group);
    if (row.plain) return this->*row.plain;
    return this->*row.restorable;
}

const ServiceDeviceGroup& DeviceGroups::operator[](Group group) const
{
    const GroupRow& row = groupRow(group);
    if (row.plain) return this->*row.plain;
    return this->*row.restorable;
}

} // namespace FireAlarm
