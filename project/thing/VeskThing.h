#pragma once

#include "thing/Thing.h"
#include "util/StaticVector.h"

#include <nlohmann/json_fwd.hpp>

struct AddDeviceRequest;
class DeviceEnvironment;
class VeskMessage;

// A thing an adapter service included: it keeps the inclusion report, with its topic, and
// takes the node's product data and services from it.
class VeskThing : public Thing {
public:
    // The report's "prop_set" and "tech_specific_props", shown as they came.
    struct PropertySet {
        Json::Value value;
    };
    struct TechSpecificProperties {
        Json::Value value;
    };

    VeskThing(int64_t id, std::string thingName, std::string inclusionTopic, ThingAddress address,
              std::weak_ptr<Room> room, std::shared_ptr<Database> database, nlohmann::json report,
              TimeStamp inclusionTime, TimeStamp updateTime);

    // The product name, else the product hash.
    HL::StringView name() const override;
    // The product data, an empty text shown as null.
    Json::Value extraJson() const override;
    const VeskThing* vesk() const override { return this; }

    // The new thing and its devices, one per group; an empty result added nothing.
    struct AddResult {
        AddResult() = default;
        explicit AddResult(std::size_t groups) : devices(groups) {}

        std::shared_ptr<Thing> thing;
        HL::StaticVector<std::shared_ptr<Device>> devices;
    };

    // Stores a new thing from an adapter's inclusion report, with one device per group, in one
    // transaction: everything or nothing is added.
    static AddResult fromInclusionReport(DeviceEnvironment& environment, const std::shared_ptr<Database>& database,
                                         const AddDeviceRequest& request, HL::TemporaryStringView topic,
                                         HL::TemporaryStringView reportText);
    // The group names of a new thing, each once, in order of first mention; none when they
    // cannot be read.
    static std::vector<std::string> extractGroups(const nlohmann::json& report);
    // A node has no more services, nor groups, than this.
    static constexpr std::size_t maxServicesOrGroups = 256;
    // Whether the report may be stored and applied: every member the daemon reads that is
    // present has the type it is read as (the product texts aside, which read as empty), the
    // addresses can be parts of topics, and the node stays within the limits of one. Logs the
    // first misfit, once for the whole report.
    static bool fitsReportShape(const nlohmann::json& report);
    // Takes a newer report of the node when its "val" differs from the one held: the row, the
    // services, the main sensor and the drivers of the devices follow it; the store broadcasts
    // the change.
    void updateInclusionReport(HL::TemporaryStringView reportText, const DataStorage& store);

    // Fills the product members and the services from a report; a report without "val"
    // changes nothing.
    void parseInclusionReport(const nlohmann::json& report);

    const std::string& inclusionTopic() const { return inclusionTopic_; }
    bool hasInclusionReport() const { return !inclusionReportText_.empty(); }
    // Parsed anew on each call: null without a report.
    nlohmann::json inclusionReport() const;
    const std::string& productHash() const { return productHash_; }
    const std::string& productName() const { return productName_; }

    // Null for an empty text or one that is no JSON.
    static nlohmann::json parseReportText(HL::TemporaryStringView text);
    // The thing a received message speaks of; both texts empty when it names none.
    static ThingAddress parseAddress(const VeskMessage& message);

private:
    // A device of the thing follows its new services: its driver is configured again and the
    // device announced as edited.
    static void reconfigure(Device& device, bool hadReport);
    // The report and its time in the thing's row, in a transaction of its own: true only when the
    // file holds them.
    bool storeReport(HL::TemporaryStringView reportText, TimeStamp now) const;
    static std::string compactReportText(const nlohmann::json& report);

    std::string inclusionTopic_;
    // Compact text, empty for none: the parsed trees of a large home's reports outweighed all
    // the rest of its things, and the tree is needed only when a newer report arrives.
    std::string inclusionReportText_;
    std::string commTech_;
    std::string hwVer_;
    std::string manufacturerId_;
    std::string powerSource_;
    std::string productHash_;
    std::string productId_;
    std::string productName_;
    PropertySet propSet_;
    std::string security_;
    std::string deviceId_;
    std::string swVer_;
    TechSpecificProperties techSpecificProps_;
    std::string wakeupInterval_;
};

// Null for the empty text, else the text.
Json::Value toJsonOrNull(const std::string& text);
