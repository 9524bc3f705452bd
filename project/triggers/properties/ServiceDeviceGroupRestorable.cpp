/*
 * Adds a restore flag per device to the device group by extending each stage of the base class:
 * parsing, checking, storing, applying, loading and writing JSON. Each stage runs the base's part
 * for the values first and then its own for the flags. The flags live in their own map and table
 * but share the group's anchor row, kept text and change mark. A device without an entry has the
 * default flag.
 */
#include "triggers/properties/ServiceDeviceGroupRestorable.h"

#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/device.h"
#include "triggers/properties/PropertyError.h"
#include "triggers/storage/ServicePropertyStorage.h"
#include "util/JsonTextObject.h"

namespace {

const std::string restoreName = "restore";

constexpr const char* storeFlagSql = "INSERT OR REPLACE INTO ServicePropertyDeviceIsRestoreEnabled "
                                     "(servicePropertyId, deviceId, restoreEnabled) VALUES (?1,?2,?3);";
constexpr const char* loadFlagsSql =
    "SELECT deviceId, restoreEnabled FROM ServicePropertyDeviceIsRestoreEnabled WHERE servicePropertyId = ?1;";

} // namespace

ServiceDeviceGroupRestorable::ServiceDeviceGroupRestorable(std::string name, ServiceValue& service,
                                                           TriggerClass& triggerClass, bool defaultRestore,
                                                           TriggerDeviceProperty deviceProperty)
    : ServiceDeviceGroup(std::move(name), service, triggerClass, std::move(deviceProperty)),
      defaultRestore_(defaultRestore)
{
}

bool ServiceDeviceGroupRestorable::isRestoreEnabled(int64_t deviceId) const
{
    const auto it = restoreFlags_.find(deviceId);
    // An entry wins over the default even when both are equal, so a flag once stored keeps its
    // meaning if the group is later built with another default.
    return it == restoreFlags_.end() ? defaultRestore_ : it->second;
}

// Hides the base's two-argument visitor of the same name: a call on this type finds only this one,
// while a call through a base reference still gets the device and value alone.
void ServiceDeviceGroupRestorable::forEachDevice(
    HL::Function<void(Device&, const std::string&, bool)> function) const
{
    for (const std::shared_ptr<Device>& device : memberDevices()) {
        function(*device, valueFor(device->id()), isRestoreEnabled(device->id()));
    }
}

Json::Value ServiceDeviceGroupRestorable::deviceJson(int64_t deviceId) const
{
    Json::Value device = ServiceDeviceGroup::deviceJson(deviceId);
    device[restoreName] = isRestoreEnabled(deviceId);
    return device;
}

void ServiceDeviceGroupRestorable::addDeviceJsonText(int64_t deviceId, HL::JsonTextObject& out) const
{
    ServiceDeviceGroup::addDeviceJsonText(deviceId, out);
    out.member(restoreName, isRestoreEnabled(deviceId) ? "true" : "false");
}

std::optional<ServiceDeviceGroup::EditRequest> ServiceDeviceGroupRestorable::parseRequest(const Json::Value& param,
                                                                                          Message* request) const
{
    // Naming both properties gives both an entry in the edit, which the unchecked
    // find(restoreName) calls below need. A request may send just one of them for a device; the
    // other then stays as it is.
    return parseRequestFor(param, request, {deviceProperty().valueName.c_str(), restoreName.c_str()});
}

bool ServiceDeviceGroupRestorable::validateRequest(const EditRequest& edit, Message* request) const
{
    // Returns at the first refusal, so a request with a bad value and a bad flag is answered once,
    // for the value.
    if (!ServiceDeviceGroup::validateRequest(edit, request)) return false;
    for (const auto& [deviceId, value] : *edit.find(restoreName)) {
        if (!value.isBool()) {
            return reportComposedError(request, "device ", deviceId, " has invalid value for property 'restore' in ",
                                       singleQuoted(name()), "; should be true or false");
        }
    }
    return true;
}

// Every flag sent is a JSON bool equal to the device's flag now.
bool ServiceDeviceGroupRestorable::flagsUnchanged(const EditRequest& edit) const
{
    for (const auto& [deviceId, value] : *edit.find(restoreName)) {
        if (!value.isBool() || value.asBool() != isRestoreEnabled(deviceId)) return false;
    }
    return true;
}

bool ServiceDeviceGroupRestorable::isUnchanged(const EditRequest& edit) const
{
    // The base's store and the operation's isNoop both reach this override, so an edit counts as
    // unchanged only if neither a value nor a flag differs.
    return ServiceDeviceGroup::isUnchanged(edit) && flagsUnchanged(edit);
}

// The flags are written also when a value row failed; the request's transaction undoes both.
bool ServiceDeviceGroupRestorable::storeDeviceData(const EditRequest& edit, ServicePropertyStorage& storage)
{
    // The values go first because the base makes sure of the anchor row, whose id the flag rows
    // need. With the order turned round, the first flag of a new group would find no row to refer
    // to.
    const bool valuesStored = ServiceDeviceGroup::storeDeviceData(edit, storage);
    const Property* flags = edit.find(restoreName);
    return flags && storage.exists() && storeFlags(*flags, storage) && valuesStored;
}

bool ServiceDeviceGroupRestorable::storeFlags(const Property& flags, ServicePropertyStorage& storage)
{
    bool stored = true;
    for (const auto& [deviceId, value] : flags) {
        if (!value.isBool() || !storage.database()) {
            stored = false;
            continue;
        }
        SQLStatement insert(*storage.database(), storeFlagSql);
        // As stored is tested last, a failed flag does not stop the ones after it. Unlike a value,
        // a flag equal to the default is written as a row, not removed.
        stored = insert.isValid() && insert.bindInt64(1, storage.id()) && insert.bindInt64(2, deviceId) &&
                 insert.bindInt(3, value.asBool() ? 1 : 0) && insert.step() && stored;
    }
    return stored;
}

void ServiceDeviceGroupRestorable::apply(const EditRequest& edit)
{
    // The base returns early when the values are unchanged, so the flags need their own check and
    // their own change mark. An edit that changes both marks the property twice.
    ServiceDeviceGroup::apply(edit);
    if (flagsUnchanged(edit)) return;
    for (const auto& [deviceId, value] : *edit.find(restoreName)) {
        if (value.isBool()) restoreFlags_[deviceId] = value.asBool();
    }
    textChanged();
    markChanged();
}

bool ServiceDeviceGroupRestorable::loadDeviceData(ServicePropertyStorage& storage)
{
    // Cleared before anything can fail, so flags from an earlier load do not survive a load that
    // finds no rows or breaks off.
    restoreFlags_.clear();
    textChanged();
    const bool valuesLoaded = ServiceDeviceGroup::loadDeviceData(storage);
    if (storage.status() == ServicePropertyStorage::Status::notFound) return valuesLoaded;
    // The flags are read first in this condition, so they load even when a value row failed; the
    // result is true only if both parts read.
    return loadFlags(storage) && valuesLoaded;
}

bool ServiceDeviceGroupRestorable::loadFlags(ServicePropertyStorage& storage)
{
    if (!storage.hasValue() || !storage.database()) return false;
    SQLStatement select(*storage.database(), loadFlagsSql);
    if (!select.isValid() || !select.bindInt64(1, storage.id())) return false;
    while (select.next()) {
        int64_t deviceId = 0;
        int32_t enabled = 0;
        // Unlike the loading of values, this stops at the first row that does not read; the flags
        // read before it stay. Any number but 0 counts as true.
        if (!select.getInt64(0, deviceId) || !select.getInt(1, enabled)) return false;
        restoreFlags_[deviceId] = enabled != 0;
    }
    return select.isDone();
}
