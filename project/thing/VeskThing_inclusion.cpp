// A node an adapter includes: a new thing with one device per group, added in one transaction,
// or a newer report of a known node taken into its thing and the drivers of its devices.
#include "thing/VeskThing.h"

#include "data/device/AddDeviceRequest.h"
#include "data/device/DevicePropertyTransaction.h"
#include "data/device/DeviceTemporaryUnregRoomTransaction.h"
#include "data/database/FluentDB.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "data/datastorage.h"
#include "data/device.h"
#include "data/room.h"
#include "util/Buffer.h"
#include "util/LogTags.h"
#include "util/Time.h"
#include "vesk/VeskDriver.h"

#include <exception>
#include <stdexcept>
#include <unordered_set>

using NJson = nlohmann::json;

namespace {

// The numbered parameters let storeReport bind in the order id, text, seconds, although the id
// comes last in the statement. Report and time go in one UPDATE, so the row cannot show one
// without the other.
constexpr const char* updateSql = "UPDATE Thing SET inclusionReport = ?2, updateTime = ?3 WHERE thingId = ?1;";

// The group names in order, each at its first mention.
class UniqueInserter {
public:
    void insert(std::string name)
    {
        // The set takes a copy, since name is passed to it as an lvalue, so moving name into the
        // list afterwards leaves the set's entry intact. Inserting "a", "b", "a" gives "a", "b".
        if (seen_.insert(name).second) names_.push_back(std::move(name));
    }
    // Ends the use of the inserter: the list is moved out while seen_ keeps its entries, so a name
    // seen before would not be listed again.
    std::vector<std::string> take() { return std::move(names_); }

private:
    std::vector<std::string> names_;
    std::unordered_set<std::string> seen_;
};

// A missing or wrongly typed member throws inside at() or get() and ends as a default address. The
// caller recognises that by an empty adapter, not by an exception.
ThingAddress reportAddress(const NJson& report)
{
    try {
        return ThingAddress(report.at("serv").get<std::string>(), report.at("val").at("address").get<std::string>());
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Failed to parse thing address from VESK message: ",
                error.what());
        return ThingAddress();
    }
}

std::string deviceName(HL::TemporaryStringView base, HL::TemporaryStringView group, bool severalGroups)
{
    // Base "Lamp" with group "a" stays "Lamp" when it is the node's one group and becomes "Lamp a"
    // when there are several, so that the devices can be told apart.
    if (!severalGroups) return base.toString();
    HL::basic_buffer<1024> name;
    name.appendAll(base, ' ', group);
    return name.view().toString();
}

// Devices of an addition that fails are taken out of their rooms and thing before they go.
VeskThing::AddResult abandon(VeskThing::AddResult& result)
{
    for (const std::shared_ptr<Device>& device : result.devices) {
        if (device) device->detach();
    }
    // Rows are not deleted here: both callers arrive without a successful commit, so they are left
    // to the transaction.
    return {};
}

// Compares nothing but the "val" members, so reports that differ elsewhere count as equal. The
// newer report is tested first: one without "val" is no change even when none is held, while any
// "val" is a change when the held report has none. Array order matters in the comparison, the
// order of object members does not.
bool valsDiffer(const NJson& held, const NJson& newer)
{
    if (!newer.is_object() || !newer.contains("val")) return false;
    if (!held.is_object() || !held.contains("val")) return true;
    return held.at("val") != newer.at("val");
}

} // namespace

std::vector<std::string> VeskThing::extractGroups(const NJson& report)
{
    UniqueInserter groups;
    try {
        const NJson& val = report.at("val");
        // Groups named at the top replace those of the services altogether: an empty list here
        // gives no groups, whatever the services say.
        if (val.contains("groups")) {
            for (const NJson& group : val.at("groups")) groups.insert(group.get<std::string>());
        } else {
            const NJson& services = val.at("services");
            // A range-for over a JSON object walks its values, and over a lone string yields that
            // string once, so without this test a wrong type would be read as a list.
            if (!services.is_array()) throw std::invalid_argument("services is not an array");
            for (const NJson& service : services) {
                const NJson& list = service.at("groups");
                if (!list.is_array()) throw std::invalid_argument("groups is not an array");
                for (const NJson& group : list) groups.insert(group.get<std::string>());
            }
        }
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Failed to extract groups from inclusion report: ",
                error.what());
        // All or nothing: names gathered before the exception are dropped with the inserter.
        return {};
    }
    return groups.take();
}

VeskThing::AddResult VeskThing::fromInclusionReport(DeviceEnvironment& environment,
                                                    const std::shared_ptr<Database>& database,
                                                    const AddDeviceRequest& request, HL::TemporaryStringView topic,
                                                    HL::TemporaryStringView reportText)
{
    // Every failure below returns an empty result, and the returns before the commit leave the
    // transaction uncommitted.
    if (!database) return {};
    // Without its savepoint every write would commit alone, and a failure would leave half a node.
    Transaction transaction(*database);
    if (!transaction.isActive()) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Cannot begin the transaction of an inclusion");
        return {};
    }
    const TimeStamp now{HL::currentTime()};
    NJson report = parseReportText(reportText);
    if (report.is_null()) return {};
    ThingAddress address = reportAddress(report);
    // Both tests come before insertRow, so a refused report writes no row. The shape test also
    // bounds the loop below to 256 groups.
    if (address.adapter().empty() || !fitsReportShape(report)) return {};
    // The room is held weakly and may be gone by now; the row then gets no room id, and the
    // inclusion goes on.
    const std::shared_ptr<Room> room = request.room.lock();
    const std::optional<int64_t> roomId = room ? std::optional<int64_t>(room->id()) : std::nullopt;
    const std::optional<int64_t> thingId =
        insertRow(*database, request.name, address, roomId, topic, reportText, now);
    if (!thingId) return {};

    // The address and the report are moved into the thing, so this must follow insertRow, which
    // still reads the address. From here on the report is read through the thing.
    auto thing = std::make_shared<VeskThing>(*thingId, request.name, topic.toString(), std::move(address),
                                             request.room, database, std::move(report), now, now);
    const std::vector<std::string> groups = extractGroups(thing->inclusionReport());
    AddResult result(groups.size());
    result.thing = thing;
    const HL::StringView base = thing->name();
    for (const std::string& group : groups) {
        std::shared_ptr<Device> device = DataStorage::insertDevice(
            environment, database, request, thing, group, deviceName(base, group, groups.size() > 1), nullptr);
        // One device that cannot be added fails the whole node, including the devices already
        // made.
        if (!device) return abandon(result);
        result.devices.push_back(std::move(device));
    }
    thing->chooseMainSensors(true);
    // By now the objects exist in memory although the file has refused them, so they are detached
    // as after a failed device.
    if (!transaction.commit()) return abandon(result);
    return result;
}

void VeskThing::updateInclusionReport(HL::TemporaryStringView reportText, const DataStorage& store)
{
    const TimeStamp now{HL::currentTime()};
    HL::log(HL::LogLevel::info, HL::LogTag::veskThing, "Updating inclusion report");
    // Must be read before parseInclusionReport takes the newer report; reconfigure needs to know
    // whether this is the first one.
    const bool hadReport = hasInclusionReport();
    NJson newer = parseReportText(reportText);
    bool update = false;
    try {
        update = valsDiffer(inclusionReport(), newer);
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Failed to compare inclusion reports: ", error.what());
    }
    // An unchanged report stops at the comparison and never reaches the shape test, so repeats log
    // no misfit. When the comparison throws, update is still false and the report is skipped.
    if (!update || !fitsReportShape(newer)) {
        HL::log(HL::LogLevel::info, HL::LogTag::veskThing, "Skipping update");
        return;
    }
    // The thing takes the report only once the file holds it: one the file refused, or whose
    // outcome it cannot tell (the learn handler then takes the report again once it can), leaves
    // the thing as the file has it.
    if (!storeReport(reportText, now)) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "the inclusion report of thing ", id(), " is not stored");
        return;
    }
    // The same moment that went into the row, so memory and file agree on it.
    setUpdateTime(now);
    inclusionReportText_ = compactReportText(newer);
    parseInclusionReport(newer);
    chooseMainSensors(true);
    notifyChanged(store);
    // Comes last because each driver is configured from the thing, which must already hold the
    // newer report.
    for (Device* device : devices()) reconfigure(*device, hadReport);
}

bool VeskThing::storeReport(HL::TemporaryStringView reportText, TimeStamp now) const
{
    const std::shared_ptr<Database>& db = database();
    if (!db) return false;
    Transaction transaction(*db);
    if (!transaction.isActive()) return false;
    const bool written =
        FluentDB(*db).prepare(updateSql).bindAll(id(), reportText, static_cast<int32_t>(now.seconds)).step().ok();
    // The commit is tried only after the UPDATE succeeded; otherwise the transaction ends
    // uncommitted.
    return written && transaction.commit();
}

void VeskThing::reconfigure(Device& device, bool hadReport)
{
    const std::shared_ptr<Driver>& driver = device.driver();
    HL::log(HL::LogLevel::debug, HL::LogTag::device, "Updating VESK services. deviceId=", device.id(),
            " bool(driver)=", driver != nullptr);
    if (!driver) return;
    auto* vesk = dynamic_cast<VeskDriver*>(driver.get());
    if (!vesk) {
        HL::log(HL::LogLevel::error, HL::LogTag::device, "Cannot update VESK services. Driver is not a VeskDriver");
        return;
    }
    // The old configuration is cleared before the new one is read. The shared pointer taken next
    // keeps the thing alive during configure.
    vesk->resetConfiguration();
    const std::shared_ptr<VeskThing> thing = vesk->thing().lock();
    vesk->configure(thing.get());
    // Polls only on the thing's first report, and never over Zigbee.
    if (!hadReport && !vesk->isZigbee()) vesk->pollAll();
    // Asked after configure, since the newer report may decide it. The change is marked only when
    // a temperature was actually held.
    if (vesk->ignoresTemperatureSensor() && vesk->temperature() != VeskDriver::unknownTemperature) {
        vesk->forgetTemperature();
        device.markChanged(Property::temperature);
    }
    device.servicesJson();
    device.refreshFromDriver();
    // Both objects last to the end of the function and end in reverse order, so the fields are
    // marked while the device is out of its room and the room guard ends before the batch.
    DevicePropertyTransaction batch(device);
    DeviceTemporaryUnregRoomTransaction outOfRoom(device);
    device.setFieldsChanged();
}
