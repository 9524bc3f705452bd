#pragma once

#include <cstdint>
#include <memory>

#include <json/value.h>

#include <string>

#include "enums/DeviceType.h"
#include "property/CapabilitySet.h"
#include "util/StringView.h"

struct Driver;
class FunctionalityProp;
class StoredProperties;

// The types and subtypes a driver allows; the storage belongs to the driver or to
// constant tables. Every allowed type takes the same subtypes.
struct SupportedDeviceTypes {
    HL::View<DeviceType> types;
    HL::View<DeviceSubtype> subtypes;

    // "none" is always allowed.
    static bool contains(HL::View<DeviceType> types, DeviceType type);
};

// What a driver offers: its allowed lists and the type to take when no rule gives one.
struct TypeData {
    HL::View<DeviceType> types;
    HL::View<DeviceSubtype> subtypes;
    DeviceType defaultType = DeviceType::none;
    DeviceSubtype defaultSubtype = DeviceSubtype::none;
};

// A device's type and subtype (kept as the stored properties "type" and "subtype"),
// the lists its driver allows, and the JSON the device shows as "type".
class DeviceTypeProp {
public:
    // Reads the stored type and subtype unless isNew; a record holding only a legacy
    // subtype gets the type that subtype implies. Nothing is written back.
    DeviceTypeProp(const std::shared_ptr<StoredProperties>& storedProperties, bool isNew);

    // Installs the driver's lists, drops a type or subtype they do not allow, derives a
    // type from the functionality while none is set, and rebuilds the JSON.
    void setSupported(const TypeData& data, const FunctionalityProp& functionality);
    void deriveFromFunctionality(const TypeData& data, const FunctionalityProp& functionality);
    void toJson();

    // The Vesk driver's own lists, else the lists its capabilities imply. Needs a driver.
    static TypeData supportedTypesOf(const Driver& driver);
    static TypeData supportedFromCapabilities(const Driver& driver);
    static TypeData supportedFromCapabilities(const CapabilitySet& capabilities);

    DeviceType type() const { return type_; }
    DeviceSubtype subtype() const { return subtype_; }
    const SupportedDeviceTypes& supported() const { return supported_; }
    bool typeUnset() const { return typeUnset_; }
    const Json::Value& json() const { return json_; }
    // Its text, written at each change: every notification of the device shows it.
    const std::string& jsonText() const { return jsonText_; }

    // The device edit's changes.
    void setType(DeviceType type, DeviceSubtype subtype);
    void setTypeUnset(bool unset) { typeUnset_ = unset; }

private:
    DeviceType type_ = DeviceType::invalid;
    DeviceSubtype subtype_ = DeviceSubtype::invalid;
    SupportedDeviceTypes supported_;
    Json::Value json_;
    std::string jsonText_;
    bool typeUnset_ = true;
};
