/*
 * Keeps one text setting per member device of a trigger class, takes changes to it from JSON
 * requests and writes it back as JSON. A request is parsed into an edit, checked and stored in the
 * database, then wrapped in an operation whose commit applies the edit to the values in memory. A
 * device without an entry has the default, so a change back to the default deletes its entry and
 * row. Class events drop the value of a removed device, and whatever changes the shown JSON clears
 * the kept text, which the next reader writes anew.
 */
#include "triggers/properties/ServiceDeviceGroup.h"

#include "data/database/SQLStatement.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/PropertyError.h"
#include "triggers/storage/ServicePropertyStorage.h"
#include "util/Json.h"
#include "util/JsonTextObject.h"
#include "util/Parse.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr const char* storeValueSql =
    "INSERT OR REPLACE INTO ServicePropertyDeviceData (servicePropertyId, deviceId, deviceValue) VALUES (?1,?2,?3);";
constexpr const char* loadValuesSql =
    "SELECT deviceId, deviceValue FROM ServicePropertyDeviceData WHERE servicePropertyId = ?1;";

} // namespace

const ServiceDeviceGroup::Property* ServiceDeviceGroup::EditRequest::find(const std::string& valueName) const
{
    const auto it = properties.find(valueName);
    return it == properties.end() ? nullptr : &it->second;
}

// The subscription starts after values_ and text_ exist, because members are built in the order of
// their declaration; a class event may touch both.
ServiceDeviceGroup::ServiceDeviceGroup(std::string name, ServiceValue& service, TriggerClass& triggerClass,
                                       TriggerDeviceProperty deviceProperty)
    : ServiceProperty(std::move(name), service), triggerClass_(triggerClass),
      deviceProperty_(std::move(deviceProperty)),
      classSubscription_(triggerClass.subscribe({this, &ServiceDeviceGroup::onClassChanged}))
{
}

const std::string& ServiceDeviceGroup::valueFor(int64_t deviceId) const
{
    const auto it = values_.find(deviceId);
    // Both branches refer to strings owned by deviceProperty_, so the reference stays good when
    // the entry in values_ is erased or replaced.
    return it == values_.end() ? deviceProperty_.defaultValue : *it->second;
}

std::vector<std::shared_ptr<Device>> ServiceDeviceGroup::memberDevices() const
{
    std::vector<std::shared_ptr<Device>> devices;
    const DataStorage* store = service().dataStorage();
    if (!store) return devices;
    devices.reserve(triggerClass_.devices().size());
    for (int64_t id : triggerClass_.devices()) {
        // An id the store has no device for is skipped, so the list can be shorter than the class.
        // The shared pointers keep the devices alive for the whole visit.
        if (std::shared_ptr<Device> device = store->getDevice(id)) devices.push_back(std::move(device));
    }
    return devices;
}

void ServiceDeviceGroup::forEachDevice(HL::Function<void(Device&, const std::string&)> function) const
{
    for (const std::shared_ptr<Device>& device : memberDevices()) function(*device, valueFor(device->id()));
}

std::optional<ServiceDeviceGroup::EditRequest> ServiceDeviceGroup::parseRequestFor(
    const Json::Value& param, Message* request, std::initializer_list<const char*> valueNames) const
{
    EditRequest edit;
    // Each accepted name gets an entry, even if the request never uses it. The callers that
    // dereference the result of find() without a check depend on this.
    for (const char* valueName : valueNames) edit.properties[valueName];
    if (!param.isObject()) {
        reportComposedError(request, singleQuoted(name()), " must be an object.");
        return std::nullopt;
    }
    for (auto member = param.begin(); member != param.end(); ++member) {
        const HL::StringView key = HL::jsonKeyView(member);
        const std::optional<int64_t> deviceId = HL::parseid(key);
        // One bad key, device or value name refuses the whole request, so an edit never holds only
        // part of what was sent. An empty object is accepted and gives an edit without changes.
        if (!deviceId || !triggerClass_.contains(*deviceId)) {
            reportComposedError(request, "unexpected device ", singleQuoted(key), " in ", singleQuoted(name()));
            return std::nullopt;
        }
        if (!member->isObject()) {
            reportComposedError(request, "device ", *deviceId, " in ", singleQuoted(name()), " is not an object.");
            return std::nullopt;
        }
        for (auto value = member->begin(); value != member->end(); ++value) {
            const HL::StringView valueName = HL::jsonKeyView(value);
            const auto property = edit.properties.find(valueName.toString());
            if (property == edit.properties.end()) {
                reportComposedError(request, "unexpected property ", singleQuoted(valueName), " for device ",
                                    *deviceId, " in ", singleQuoted(name()), ".");
                return std::nullopt;
            }
            property->second[*deviceId] = *value;
        }
    }
    return edit;
}

std::optional<ServiceDeviceGroup::EditRequest> ServiceDeviceGroup::parseRequest(const Json::Value& param,
                                                                                Message* request) const
{
    return parseRequestFor(param, request, {deviceProperty_.valueName.c_str()});
}

bool ServiceDeviceGroup::validateRequest(const EditRequest& edit, Message* request) const
{
    for (const auto& [deviceId, value] : *edit.find(deviceProperty_.valueName)) {
        if (!deviceProperty_.find(value)) {
            return reportComposedError(request, "device ", deviceId, " has invalid value for property ",
                                       singleQuoted(deviceProperty_.valueName), " in ", singleQuoted(name()));
        }
    }
    return true;
}

bool ServiceDeviceGroup::validate(const Json::Value& param, Message* request)
{
    const std::optional<EditRequest> edit = parseRequest(param, request);
    return edit && validateRequest(*edit, request);
}

bool ServiceDeviceGroup::valuesUnchanged(const EditRequest& edit) const
{
    // The comparison is with the effective value: a device without an entry that is sent the
    // default counts as unchanged. A value that deviceProperty_ does not know counts as a change,
    // and an edit without values as none.
    for (const auto& [deviceId, value] : *edit.find(deviceProperty_.valueName)) {
        const std::string* found = deviceProperty_.find(value);
        if (!found || *found != valueFor(deviceId)) return false;
    }
    return true;
}

bool ServiceDeviceGroup::isUnchanged(const EditRequest& edit) const
{
    return valuesUnchanged(edit);
}

// Rows are written here, memory only at commit, so a failure up to this point leaves the values as
// they were. An edit that changes nothing still gets an operation, whose isNoop() is true. The
// operation holds a plain pointer to the group, so the group must still exist when it commits or
// is destroyed, unless it was rolled back.
std::unique_ptr<ServicePropertySetOperation> ServiceDeviceGroup::set(const Json::Value& param, Message* request)
{
    std::optional<EditRequest> edit = parseRequest(param, request);
    if (!edit || !validateRequest(*edit, request)) return nullptr;
    if (!store(*edit)) {
        reportComposedError(request, "failed to store changes for ", singleQuoted(name()), " persistently");
        return nullptr;
    }
    return std::make_unique<SetOperation>(*this, std::move(*edit));
}

// The device rows refer to the anchor row by storage.id(), so it has to exist before the first of
// them is written. An existing row is left as it is, and the second check tells whether a new one
// was really made.
bool ServiceDeviceGroup::ensureStored(ServicePropertyStorage& storage)
{
    if (!storage.exists()) storage.store("");
    return storage.exists();
}

bool ServiceDeviceGroup::store(const EditRequest& edit)
{
    // Goes through the virtual isUnchanged, so a subclass with more settings per device still gets
    // its rows written when only those differ. An unchanged edit touches no table and creates no
    // anchor row.
    if (isUnchanged(edit)) return true;
    ServicePropertyStorage storage(*this);
    return ensureStored(storage) && storeDeviceData(edit, storage);
}

// Every entry is written, also after one failed: the request's transaction undoes them all.
bool ServiceDeviceGroup::storeDeviceData(const EditRequest& edit, ServicePropertyStorage& storage)
{
    const Property* values = edit.find(deviceProperty_.valueName);
    if (!values || !ensureStored(storage)) return false;
    bool stored = true;
    for (const auto& [deviceId, value] : *values) {
        const std::string* found = deviceProperty_.find(value);
        if (!found) {
            stored = false;
        } else if (*found == deviceProperty_.defaultValue) {
            // The default is stored as the absence of a row. The removal stands before stored in
            // the condition, so it also runs after an earlier entry failed; the other order would
            // skip it.
            stored = storage.removeDeviceData(deviceId) == ServicePropertyStorage::Status::ok && stored;
        } else {
            SQLStatement insert(*storage.database(), storeValueSql);
            // Here too stored comes last: if the first of three entries fails, the other two are
            // still written and the result stays false.
            stored = insert.isValid() && insert.bindInt64(1, storage.id()) && insert.bindInt64(2, deviceId) &&
                     insert.bindTextTransient(3, *found, true) && insert.step() && stored;
        }
    }
    return stored;
}

void ServiceDeviceGroup::apply(const EditRequest& edit)
{
    // Asks only about the values, not the virtual isUnchanged: an edit that differs just in a
    // subclass's settings must not mark the values as changed here.
    if (valuesUnchanged(edit)) return;
    for (const auto& [deviceId, value] : *edit.find(deviceProperty_.valueName)) {
        const std::string* found = deviceProperty_.find(value);
        if (!found) continue;
        if (*found == deviceProperty_.defaultValue) {
            values_.erase(deviceId);
        } else {
            // Keeps the pointer into deviceProperty_, not the text of the request, which goes away
            // with the edit.
            values_[deviceId] = found;
        }
    }
    textChanged();
    markChanged();
}

bool ServiceDeviceGroup::load()
{
    ServicePropertyStorage storage(*this);
    return loadDeviceData(storage);
}

bool ServiceDeviceGroup::loadDeviceData(ServicePropertyStorage& storage)
{
    values_.clear();
    textChanged();
    // Without an anchor row nothing was ever stored for this group: all devices have the default,
    // and that is a successful load.
    if (storage.status() == ServicePropertyStorage::Status::notFound) return true;
    if (!storage.hasValue() || !storage.database()) return false;
    SQLStatement select(*storage.database(), loadValuesSql);
    if (!select.isValid() || !select.bindInt64(1, storage.id())) return false;
    bool loaded = true;
    while (select.next()) {
        int64_t deviceId = 0;
        std::string text;
        select.getText(1, text);
        const std::string* found = deviceProperty_.find(HL::TemporaryStringView(text));
        if (select.getInt64(0, deviceId) && found) {
            if (found != &deviceProperty_.defaultValue) values_[deviceId] = found;
        } else {
            // A row that does not read makes the result false, but the loop goes on, so the later
            // rows still take effect.
            loaded = false;
        }
    }
    return loaded && select.isDone();
}

Json::Value ServiceDeviceGroup::deviceJson(int64_t deviceId) const
{
    Json::Value device(Json::objectValue);
    device[deviceProperty_.valueName] = HL::toJsonOrNull(valueFor(deviceId));
    return device;
}

void ServiceDeviceGroup::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    for (int64_t deviceId : triggerClass_.devices()) out[std::to_string(deviceId)] = deviceJson(deviceId);
}

// Must give the same members as deviceJson, since toJson and jsonText show the same object. A
// subclass that adds a member to one has to add it to the other. An empty value is written as
// null.
void ServiceDeviceGroup::addDeviceJsonText(int64_t deviceId, HL::JsonTextObject& out) const
{
    const std::string& value = valueFor(deviceId);
    std::string& text = out.member(deviceProperty_.valueName);
    if (value.empty()) {
        text += "null";
    } else {
        HL::appendJsonString(value, text);
    }
}

void ServiceDeviceGroup::appendJsonText(std::string& out) const
{
    out += jsonText();
}

const std::string& ServiceDeviceGroup::jsonText() const
{
    // Empty text can stand for "not written yet" because even a class without devices gives {},
    // which is not empty.
    if (text_.empty()) writeText();
    return text_;
}

// The members in the tree's order: by the text of the device id.
void ServiceDeviceGroup::writeText() const
{
    std::vector<std::pair<std::string, int64_t>> members;
    members.reserve(triggerClass_.devices().size());
    for (int64_t deviceId : triggerClass_.devices()) members.emplace_back(std::to_string(deviceId), deviceId);
    // Sorts by text, not by number: the ids 2, 10 and 9 come out as 10, 2, 9.
    std::sort(members.begin(), members.end());
    text_ += '{';
    for (const auto& [key, deviceId] : members) {
        // The opening brace already makes the size 1, so the first member gets no comma and each
        // later one does. This needs text_ to be empty on entry.
        if (text_.size() > 1) text_ += ',';
        HL::appendJsonString(key, text_);
        text_ += ':';
        HL::JsonTextObject device;
        addDeviceJsonText(deviceId, device);
        device.write(text_);
    }
    text_ += '}';
}

void ServiceDeviceGroup::onClassChanged(ChangedEvent event, int64_t deviceId)
{
    // Comes before the check for a reload, because the members shown may differ after any class
    // event, even one that needs no report from here.
    textChanged();
    if (event == ChangedEvent::reloaded) return; // the service loads its groups after every load
    if (event == ChangedEvent::removed) {
        values_.erase(deviceId);
        // The row goes at once, outside any set operation. If the device joins the class again
        // later, it starts with the default.
        ServicePropertyStorage(*this).removeDeviceData(deviceId);
    }
    markChanged();
}

void ServiceDeviceGroup::SetOperation::commit()
{
    if (!group_) return;
    ServiceDeviceGroup* group = group_;
    // Cleared before the edit is applied, so a second commit does nothing. The destructor also
    // commits: an operation that is dropped without a rollback still applies its edit, and one
    // already committed does not apply it twice.
    group_ = nullptr;
    group->apply(changes_);
}
