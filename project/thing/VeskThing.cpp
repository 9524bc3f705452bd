/*
 * Takes the product data and services of a node from its inclusion report and shows the product
 * data again as the thing's props. For a stored row, parseReportText turns the text into a tree,
 * and the constructor keeps a compact copy and fills the members from the tree. Failures are
 * mostly caught and logged close to where they occur, so a damaged report costs the thing some
 * details rather than its existence.
 */
#include "thing/VeskThing.h"

#include "VESK/JsonText.h"
#include "VESK/Message.h"
#include "util/Json.h"
#include "util/LogTags.h"

#include <exception>
#include <stdexcept>

using NJson = nlohmann::json;

namespace {

void logFailure(HL::TemporaryStringView text, const std::exception& error)
{
    HL::log(HL::LogLevel::error, HL::LogTag::veskThing, text, error.what());
}

// A missing key and a value of another type both give an empty text: "hw_ver": 3 is logged and
// dropped because it is a number.
std::string readStringProperty(const NJson& val, HL::TemporaryStringView key)
{
    try {
        return val.at(key.toString()).get<std::string>();
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Failed to parse property ", key,
                " from inclusion report: ", error.what());
        return {};
    }
}

Json::Value readJsonProperty(const NJson& val, HL::TemporaryStringView key)
{
    try {
        return HL::toJsonValue(val.at(key.toString()));
    } catch (const std::exception& error) {
        HL::log(HL::LogLevel::error, HL::LogTag::veskThing, "Failed to parse property ", key,
                " from inclusion report: ", error.what());
        return {};
    }
}

} // namespace

Json::Value toJsonOrNull(const std::string& text)
{
    return text.empty() ? Json::Value() : Json::Value(text);
}

VeskThing::VeskThing(int64_t id, std::string thingName, std::string inclusionTopic, ThingAddress address,
                     std::weak_ptr<Room> room, std::shared_ptr<Database> database, NJson report,
                     TimeStamp inclusionTime, TimeStamp updateTime)
    : Thing(id, std::move(thingName), std::move(address), std::move(room), inclusionTime, updateTime,
            std::move(database)),
      inclusionTopic_(std::move(inclusionTopic)),
      inclusionReportText_(compactReportText(report))
{
    // The base is complete by now, so the services can be filled in.
    parseInclusionReport(report);
}

// A tree that came from parsed text gives its text again; what no parser made (bytes that are
// not UTF-8) cannot end the thing.
std::string VeskThing::compactReportText(const NJson& report)
{
    // The -1 puts everything on one line without spaces. With replace, invalid bytes become
    // U+FFFD; the default handler would throw.
    return report.is_null() ? std::string() : report.dump(-1, ' ', false, NJson::error_handler_t::replace);
}

NJson VeskThing::inclusionReport() const
{
    return inclusionReportText_.empty() ? NJson() : parseCheckedJson(inclusionReportText_);
}

void VeskThing::parseInclusionReport(const NJson& report)
{
    if (report.is_null()) return;
    const NJson* val = nullptr;
    try {
        // Throws when the report is no object or lacks "val"; the members then keep their values.
        val = &report.at("val");
    } catch (const std::exception& error) {
        logFailure("Failed to parse inclusion report: ", error);
        return;
    }
    // Each property is read on its own, so one bad value does not stop the rest. On a later
    // report, a property that is missing empties the earlier value.
    commTech_ = readStringProperty(*val, "comm_tech");
    hwVer_ = readStringProperty(*val, "hw_ver");
    manufacturerId_ = readStringProperty(*val, "manufacturer_id");
    powerSource_ = readStringProperty(*val, "power_source");
    productHash_ = readStringProperty(*val, "product_hash");
    productId_ = readStringProperty(*val, "product_id");
    productName_ = readStringProperty(*val, "product_name");
    propSet_.value = readJsonProperty(*val, "prop_set");
    security_ = readStringProperty(*val, "security");
    deviceId_ = readStringProperty(*val, "device_id");
    swVer_ = readStringProperty(*val, "sw_ver");
    techSpecificProps_.value = readJsonProperty(*val, "tech_specific_props");
    wakeupInterval_ = readStringProperty(*val, "wakeup_interval");

    std::vector<VeskService>& services = mutableServices();
    // Cleared before the list is read, so a report without usable services leaves none from the
    // previous one.
    services.clear();
    try {
        const NJson& list = val->at("services");
        // Iterating over an object would visit its member values as if they were services.
        if (!list.is_array()) throw std::invalid_argument("services is not an array");
        // If the third element throws, the first two services stay and the rest are skipped.
        for (const NJson& element : list) services.push_back(VeskService::fromJson(element));
    } catch (const std::exception& error) {
        logFailure("Failed to parse services from inclusion report: ", error);
    }
}

HL::StringView VeskThing::name() const
{
    // Empty when both texts are. The view refers to a member, so it must not be kept across
    // another parse.
    return HL::StringView(productName_.empty() ? productHash_ : productName_);
}

Json::Value VeskThing::extraJson() const
{
    Json::Value props(Json::objectValue);
    props["comm_tech"] = toJsonOrNull(commTech_);
    props["hw_ver"] = toJsonOrNull(hwVer_);
    props["manufacturer_id"] = toJsonOrNull(manufacturerId_);
    props["power_source"] = toJsonOrNull(powerSource_);
    props["product_hash"] = toJsonOrNull(productHash_);
    props["product_id"] = toJsonOrNull(productId_);
    props["product_name"] = toJsonOrNull(productName_);
    props["prop_set"] = propSet_.value;
    props["security"] = toJsonOrNull(security_);
    // The report calls this "device_id"; clients get it as "serial_no".
    props["serial_no"] = toJsonOrNull(deviceId_);
    props["sw_ver"] = toJsonOrNull(swVer_);
    props["tech_specific_props"] = techSpecificProps_.value;
    props["wakeup_interval"] = toJsonOrNull(wakeupInterval_);
    return props;
}

NJson VeskThing::parseReportText(HL::TemporaryStringView text)
{
    // Having no report is normal and is not logged, unlike text that cannot be parsed.
    if (text.empty()) return nullptr;
    try {
        return parseCheckedJson(std::string_view(text));
    } catch (const std::exception& error) {
        logFailure("Failed to parse inclusion report: ", error);
        return nullptr;
    }
}

ThingAddress VeskThing::parseAddress(const VeskMessage& message)
{
    try {
        const NJson value = message.getObject();
        // The adapter comes from the message's serv, the address from its object, where it must be
        // a string.
        return ThingAddress(message.serv, value.at("address").get<std::string>());
    } catch (const std::exception& error) {
        logFailure("Failed to parse thing address from VESK message: ", error);
        return ThingAddress();
    }
}
