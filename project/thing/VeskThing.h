#pragma once

#include "thing/Thing.h"

#include <nlohmann/json.hpp>

class VeskMessage;

// A thing an adapter service included: it keeps the inclusion report as it arrived, with its
// topic, and takes the node's product data and services from it.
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

    // Fills the product members and the services from a report; a report without "val"
    // changes nothing.
    void parseInclusionReport(const nlohmann::json& report);

    const std::string& inclusionTopic() const { return inclusionTopic_; }
    const nlohmann::json& inclusionReport() const { return inclusionReport_; }
    const std::string& productHash() const { return productHash_; }
    const std::string& productName() const { return productName_; }

    // Null for an empty text or one that is no JSON.
    static nlohmann::json parseReportText(HL::TemporaryStringView text);
    // The thing a received message speaks of; both texts empty when it names none.
    static ThingAddress parseAddress(const VeskMessage& message);

private:
    std::string inclusionTopic_;
    nlohmann::json inclusionReport_;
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
