#include <gtest/gtest.h>

#include <json/value.h>

#include "enums/ColorComponent.h"
#include "enums/DeviceType.h"
#include "enums/Functionality.h"
#include "enums/HouseModeName.h"
#include "enums/SirenMode.h"

namespace {

TEST(DeviceTypeNames, ParseIsExactAndFailsWith255)
{
    EXPECT_EQ(parseDeviceType("none"), DeviceType::None);
    EXPECT_EQ(parseDeviceType("light"), DeviceType::Light);
    EXPECT_EQ(parseDeviceType("water_valve"), DeviceType::WaterValve);
    EXPECT_EQ(parseDeviceType("Light"), DeviceType::Invalid);
    EXPECT_EQ(parseDeviceType(""), DeviceType::Invalid);
    EXPECT_EQ(parseDeviceSubtype("main_elec"), DeviceSubtype::MainElec);
    EXPECT_EQ(parseDeviceSubtype("other"), DeviceSubtype::Other);
    EXPECT_EQ(parseDeviceSubtype("door "), DeviceSubtype::Invalid);
}

TEST(DeviceTypeNames, EveryNameRoundTrips)
{
    for (int value = 0; value <= 26; ++value) {
        const auto type = static_cast<DeviceType>(value);
        EXPECT_EQ(parseDeviceType(toString(type)), type) << value;
    }
    for (int value = 0; value <= 11; ++value) {
        const auto subtype = static_cast<DeviceSubtype>(value);
        EXPECT_EQ(parseDeviceSubtype(toString(subtype)), subtype) << value;
    }
    EXPECT_TRUE(toString(static_cast<DeviceType>(27)).empty());
    EXPECT_TRUE(toString(static_cast<DeviceSubtype>(12)).empty());
}

TEST(DeviceTypeNames, JsonForms)
{
    EXPECT_TRUE(toJson(DeviceType::None).isNull());
    EXPECT_EQ(toJson(DeviceType::Light), Json::Value("light"));
    EXPECT_TRUE(toJson(static_cast<DeviceType>(27)).isNull());
    EXPECT_TRUE(toJson(DeviceSubtype::None).isNull());
    EXPECT_TRUE(toJson(DeviceSubtype::Invalid).isNull());
    EXPECT_EQ(toJson(DeviceSubtype::Door), Json::Value("door"));

    EXPECT_EQ(deviceTypeFromJson(Json::Value()), DeviceType::None);
    EXPECT_EQ(deviceTypeFromJson(Json::Value("sensor")), DeviceType::Sensor);
    EXPECT_EQ(deviceTypeFromJson(Json::Value(23)), DeviceType::Invalid);
    EXPECT_EQ(deviceSubtypeFromJson(Json::Value()), DeviceSubtype::None);
    EXPECT_EQ(deviceSubtypeFromJson(Json::Value("window")), DeviceSubtype::Window);
    EXPECT_EQ(deviceSubtypeFromJson(Json::Value(true)), DeviceSubtype::Invalid);
}

TEST(FunctionalityNames, FromRequestJson)
{
    const struct {
        Json::Value value;
        Functionality expected;
    } cases[] = {
        {Json::Value(), Functionality::Other},
        {Json::Value("lighting"), Functionality::Lighting},
        {Json::Value("waterValve"), Functionality::WaterValve},
        {Json::Value("other"), Functionality::Invalid},
        {Json::Value("Lighting"), Functionality::Invalid},
        {Json::Value(5), Functionality::Invalid},
        {Json::Value(Json::objectValue), Functionality::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(functionalityFromJson(c.value), c.expected) << c.value.toStyledString();
}

TEST(FunctionalityNames, ColumnAndDeviceJsonForms)
{
    EXPECT_EQ(functionalityFromColumn("security"), Functionality::Security);
    EXPECT_EQ(functionalityFromColumn("other"), Functionality::Other);
    EXPECT_EQ(functionalityFromColumn(""), Functionality::None);
    EXPECT_EQ(functionalityFromColumn("unknown"), Functionality::None);

    EXPECT_TRUE(functionalityToJson(Functionality::None).isNull());
    EXPECT_TRUE(functionalityToJson(Functionality::Other).isNull());
    EXPECT_TRUE(functionalityToJson(Functionality::Invalid).isNull());
    EXPECT_EQ(functionalityToJson(Functionality::Lighting), Json::Value("lighting"));
    EXPECT_EQ(functionalityToJson(Functionality::GasValve), Json::Value("gasValve"));
    ASSERT_NE(functionalityName(Functionality::Other), nullptr);
    EXPECT_EQ(*functionalityName(Functionality::Other), HL::TemporaryStringView("other"));
    EXPECT_EQ(functionalityName(Functionality::None), nullptr);
}

TEST(SirenModeNames, ExactNamesAndNoneForUnknown)
{
    EXPECT_EQ(HL::parseSirenMode("CO"), HL::SirenMode::CO);
    EXPECT_EQ(HL::parseSirenMode("co"), HL::SirenMode::None);
    EXPECT_EQ(HL::parseSirenMode("gas"), HL::SirenMode::Gas);
    EXPECT_EQ(HL::toString(HL::SirenMode::Fire), HL::TemporaryStringView("fire"));
    EXPECT_TRUE(HL::toString(HL::SirenMode::None).empty());
}

TEST(HouseModeNames, ExactNames)
{
    EXPECT_EQ(parseHouseModeName("home"), HouseModeName::Home);
    EXPECT_EQ(parseHouseModeName("vacation"), HouseModeName::Vacation);
    EXPECT_EQ(parseHouseModeName("Home"), HouseModeName::None);
}

TEST(ColorComponentNames, MaskDropsUnknownNames)
{
    EXPECT_EQ(parseColorComponent("saturation"), ColorComponent::Saturation);
    EXPECT_EQ(parseColorComponent("Red"), ColorComponent::None);
    EXPECT_EQ(parseColorComponentMask({"red", "purple", "blue"}), (1u << 2) | (1u << 4));
    EXPECT_EQ(parseColorComponentMask({}), 0u);
}

} // namespace
