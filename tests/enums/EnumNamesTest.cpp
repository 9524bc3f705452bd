/*
 * Pins down how enum values convert to and from text and JSON, so a renamed string or a changed
 * fallback fails here. The tests are independent and share no state. They call the free conversion
 * functions directly and compare results with fixed literals or, for device types and subtypes,
 * feed the output of one conversion into its inverse. Names must match exactly, but the result for
 * an unrecognised name differs by enum: some give invalid, others none.
 */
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
    EXPECT_EQ(parseDeviceType("none"), DeviceType::none);
    EXPECT_EQ(parseDeviceType("light"), DeviceType::light);
    EXPECT_EQ(parseDeviceType("water_valve"), DeviceType::waterValve);
    EXPECT_EQ(parseDeviceType("Light"), DeviceType::invalid);
    EXPECT_EQ(parseDeviceType(""), DeviceType::invalid);
    EXPECT_EQ(parseDeviceSubtype("main_elec"), DeviceSubtype::mainElec);
    EXPECT_EQ(parseDeviceSubtype("other"), DeviceSubtype::other);
    // The trailing space alone must make the lookup fail, so input is not trimmed before matching.
    EXPECT_EQ(parseDeviceSubtype("door "), DeviceSubtype::invalid);
}

TEST(DeviceTypeNames, EveryNameRoundTrips)
{
    // Walks the numeric values 0 to 26, so a gap in the numbering or two values sharing a name
    // breaks the round trip. The streamed value shows which one failed.
    for (int value = 0; value <= 26; ++value) {
        const auto type = static_cast<DeviceType>(value);
        EXPECT_EQ(parseDeviceType(toString(type)), type) << value;
    }
    for (int value = 0; value <= 11; ++value) {
        const auto subtype = static_cast<DeviceSubtype>(value);
        EXPECT_EQ(parseDeviceSubtype(toString(subtype)), subtype) << value;
    }
    // 27 and 12 are one past the loop bounds above. Giving either number a name means extending
    // the matching loop and moving this check along.
    EXPECT_TRUE(toString(static_cast<DeviceType>(27)).empty());
    EXPECT_TRUE(toString(static_cast<DeviceSubtype>(12)).empty());
}

TEST(DeviceTypeNames, JsonForms)
{
    EXPECT_TRUE(toJson(DeviceType::none).isNull());
    EXPECT_EQ(toJson(DeviceType::light), Json::Value("light"));
    EXPECT_TRUE(toJson(static_cast<DeviceType>(27)).isNull());
    EXPECT_TRUE(toJson(DeviceSubtype::none).isNull());
    EXPECT_TRUE(toJson(DeviceSubtype::invalid).isNull());
    EXPECT_EQ(toJson(DeviceSubtype::door), Json::Value("door"));

    EXPECT_EQ(deviceTypeFromJson(Json::Value()), DeviceType::none);
    EXPECT_EQ(deviceTypeFromJson(Json::Value("sensor")), DeviceType::sensor);
    // A number is rejected rather than cast: 23 lies within the 0 to 26 range that has names, yet
    // the result is still invalid. Null is different and means none.
    EXPECT_EQ(deviceTypeFromJson(Json::Value(23)), DeviceType::invalid);
    EXPECT_EQ(deviceSubtypeFromJson(Json::Value()), DeviceSubtype::none);
    EXPECT_EQ(deviceSubtypeFromJson(Json::Value("window")), DeviceSubtype::window);
    EXPECT_EQ(deviceSubtypeFromJson(Json::Value(true)), DeviceSubtype::invalid);
}

TEST(FunctionalityNames, FromRequestJson)
{
    // Null maps to other, but the explicit string "other" is invalid, so in this form a caller can
    // select it only by leaving the value null.
    const struct {
        Json::Value value;
        Functionality expected;
    } cases[] = {
        {Json::Value(), Functionality::other},
        {Json::Value("lighting"), Functionality::lighting},
        {Json::Value("waterValve"), Functionality::waterValve},
        {Json::Value("other"), Functionality::invalid},
        {Json::Value("Lighting"), Functionality::invalid},
        {Json::Value(5), Functionality::invalid},
        {Json::Value(Json::objectValue), Functionality::invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(functionalityFromJson(c.value), c.expected) << c.value.toStyledString();
}

TEST(FunctionalityNames, ColumnAndDeviceJsonForms)
{
    EXPECT_EQ(functionalityFromColumn("security"), Functionality::security);
    EXPECT_EQ(functionalityFromColumn("other"), Functionality::other);
    // Column text follows different rules from request JSON: "other" is accepted, and empty or
    // unknown text falls back to none instead of invalid.
    EXPECT_EQ(functionalityFromColumn(""), Functionality::none);
    EXPECT_EQ(functionalityFromColumn("unknown"), Functionality::none);

    EXPECT_TRUE(functionalityToJson(Functionality::none).isNull());
    EXPECT_TRUE(functionalityToJson(Functionality::other).isNull());
    EXPECT_TRUE(functionalityToJson(Functionality::invalid).isNull());
    EXPECT_EQ(functionalityToJson(Functionality::lighting), Json::Value("lighting"));
    EXPECT_EQ(functionalityToJson(Functionality::gasValve), Json::Value("gasValve"));
    // Unlike the JSON form, which is null for other, the plain name exists. The assertion ends the
    // test on a null pointer, and the next check compares characters rather than addresses.
    ASSERT_NE(functionalityName(Functionality::other), nullptr);
    EXPECT_STREQ(functionalityName(Functionality::other), "other");
    EXPECT_EQ(functionalityName(Functionality::none), nullptr);
}

TEST(SirenModeNames, ExactNamesAndNoneForUnknown)
{
    EXPECT_EQ(HL::parseSirenMode("CO"), HL::SirenMode::co);
    // Only the case differs from the accepted "CO", and that is enough to give none.
    EXPECT_EQ(HL::parseSirenMode("co"), HL::SirenMode::none);
    EXPECT_EQ(HL::parseSirenMode("gas"), HL::SirenMode::gas);
    EXPECT_EQ(HL::toString(HL::SirenMode::fire), HL::TemporaryStringView("fire"));
    EXPECT_TRUE(HL::toString(HL::SirenMode::none).empty());
}

TEST(HouseModeNames, ExactNames)
{
    EXPECT_EQ(parseHouseModeName("home"), HouseModeName::home);
    EXPECT_EQ(parseHouseModeName("vacation"), HouseModeName::vacation);
    EXPECT_EQ(parseHouseModeName("Home"), HouseModeName::none);
}

TEST(ColorComponentNames, MaskDropsUnknownNames)
{
    EXPECT_EQ(parseColorComponent("saturation"), ColorComponent::saturation);
    EXPECT_EQ(parseColorComponent("Red"), ColorComponent::none);
    // Each known name sets one bit and "purple" adds nothing, leaving bits 2 and 4: 4 + 16 = 20.
    // One unknown name does not discard the others.
    EXPECT_EQ(parseColorComponentMask({"red", "purple", "blue"}), (1u << 2) | (1u << 4));
    EXPECT_EQ(parseColorComponentMask({}), 0u);
}

} // namespace
