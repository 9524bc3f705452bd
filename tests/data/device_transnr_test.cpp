// The alarm transmission numbers of areas and of the devices in their rooms.
#include "data/StoredProperties.h"
#include "data/area.h"
#include "data/room.h"
#include "tests/data/device_fixture.h"

namespace {

class TransmissionNumbers : public DeviceFixture {
protected:
    std::shared_ptr<Area> makeArea(AreaType type, const char* typeName, std::string own)
    {
        // Areas made here all use the key 30 and the name "A"; only the type, the type name and
        // the number of their own differ. An empty number means the area has none.
        return std::make_shared<Area>(StoredProperties(database, StoredProperties::Table::area, 30), type, typeName,
                                      "A", "", std::move(own));
    }
};

TEST_F(TransmissionNumbers, AreasAndDevicesFollowTheSiteRule)
{
    struct Case {
        const char* name;
        AreaType areaType; // none: the device stands in no area
        const char* areaOwn;
        bool sduSite;
        const char* areaNumber;
        const char* deviceNumber;
    };
    // An area's own number comes first, except in an sdu area, which always shows the site's. A
    // device whose area gives no number falls back to the site's number only on an sdu site: the
    // second row gives "" for the area but "S9" for the device, the third "" for both.
    const Case cases[] = {
        {"residential area with its own number", AreaType::residential, "R1", true, "R1", "R1"},
        {"common area without one, sdu site", AreaType::common, "", true, "", "S9"},
        {"common area without one, mdu site", AreaType::common, "", false, "", ""},
        {"sdu area shares the site's number", AreaType::sdu, "", false, "S9", "S9"},
        {"sdu area ignores a number of its own", AreaType::sdu, "old", false, "S9", "S9"},
        {"no area, sdu site", AreaType::none, "", true, "", "S9"},
        {"no area, mdu site", AreaType::none, "", false, "", ""},
    };
    for (const Case& c : cases) {
        DeviceTestEnvironment::record().sduTransNr = "S9";
        DeviceTestEnvironment::record().sduSite = c.sduSite;
        const std::shared_ptr<Area> area = c.areaType == AreaType::none ? nullptr : makeArea(c.areaType, "t", c.areaOwn);
        auto room = std::make_shared<Room>(database, 12, HL::RoomType::fromText("bath"), false, area, true);
        // The model "x" has no driver, so the number must come from the room, area and site alone.
        auto device = makeDevice("x", {}, Functionality::none, room);
        if (area) {
            EXPECT_EQ(area->transNr(), c.areaNumber) << c.name;
            const Json::Value props = area->toJson()["props"];
            // The default makes a missing entry equal to an empty one, so rows expecting "" accept
            // both.
            EXPECT_EQ(props.get("transNr", "").asString(), c.areaNumber) << c.name;
        }
        EXPECT_EQ(device->transNr(), c.deviceNumber) << c.name;
    }
}

TEST_F(TransmissionNumbers, OnlySduAreasAnnounceAChangeOfTheSitesNumber)
{
    DeviceTestEnvironment::record().sduTransNr = "S9";
    const std::shared_ptr<Area> sdu = makeArea(AreaType::sdu, "sdu", "old");
    const std::shared_ptr<Area> common = makeArea(AreaType::common, "common", "C1");
    // The common area goes first, while the list is still empty; after the sdu area's notification
    // an empty list could no longer prove its silence.
    common->sduTransNrChanged();
    EXPECT_TRUE(DeviceTestEnvironment::record().notifications.empty());
    sdu->sduTransNrChanged();
    // Stops the test here if nothing was sent, since the next line reads the first entry.
    ASSERT_EQ(DeviceTestEnvironment::record().notifications.size(), 1u);
    const Json::Value& notification = DeviceTestEnvironment::record().notifications[0];
    EXPECT_EQ(notification["cmd"], "edit");
    EXPECT_EQ(notification["component"], "area");
    // The notification carries the site's "S9", not the area's stored "old".
    EXPECT_EQ(notification["param"]["props"]["transNr"], "S9");
    EXPECT_EQ(common->transNr(), "C1");
}

} // namespace
