/*
 * Checks that a room type's text finds its table row and that the row gives a display name and
 * JSON back. Texts and JSON values enter through parseRoomType, fromText and fromJson; what
 * matches no row gives a null row or the empty value, which equals a default-built RoomType.
 */
#include <gtest/gtest.h>

#include <string>

#include "enums/RoomType.h"

namespace {

using HL::RoomType;

TEST(RoomTypeTable, FindsEveryNameByHalving)
{
    const char* names[] = {"attic", "basement", "bath", "bed", "childrens", "dining", "downstairs", "entrance",
                           "garage", "hallway", "kitchen", "laundry", "living", "office", "outdoors",
                           "primary_bed", "rental", "stairs", "storage", "technical", "toilet", "upstairs",
                           "wardrobe"};
    for (const char* name : names) {
        const HL::RoomTypeRow* row = HL::parseRoomType(name);
        ASSERT_NE(row, nullptr) << name;
        EXPECT_EQ(row->name, HL::TemporaryStringView(name));
    }
    // A capital letter, a trailing space, a bare first letter and a known name with more letters
    // (bedroom) must all miss; zzz sorts after the last name, wardrobe.
    for (const char* name : {"Living", "living ", "", "a", "zzz", "bedroom"}) {
        EXPECT_EQ(HL::parseRoomType(name), nullptr) << name;
    }
}

TEST(RoomTypeValue, DisplayNamesAndJson)
{
    EXPECT_EQ(RoomType::fromText("childrens").displayName(), HL::TemporaryStringView("Children's Room"));
    EXPECT_EQ(RoomType::fromText("living").displayName(), HL::TemporaryStringView("Living Room"));
    EXPECT_TRUE(RoomType().displayName().empty());
    EXPECT_TRUE(RoomType().toJson().isNull());
    EXPECT_EQ(RoomType::fromText("bath").toJson(), Json::Value("bath"));
    EXPECT_TRUE(RoomType::fromJson(Json::Value()).empty());
    EXPECT_TRUE(RoomType::fromJson(Json::Value(3)).empty());
    EXPECT_TRUE(RoomType::fromJson(Json::Value("Kitchen")).empty());
}

TEST(RoomTypeValue, EqualWhenViewingTheSameRow)
{
    const std::string fromDatabase = "kitchen";
    const RoomType a = RoomType::fromText(fromDatabase);
    const RoomType b = RoomType::fromJson(Json::Value("kitchen"));
    EXPECT_EQ(a, b);
    // The name does not point into the caller's string, so the value does not depend on how long
    // that string lives.
    EXPECT_NE(a.name().data(), fromDatabase.data());
    EXPECT_NE(a, RoomType::fromText("office"));
    EXPECT_EQ(RoomType(), RoomType::fromText("nowhere"));
}

} // namespace
