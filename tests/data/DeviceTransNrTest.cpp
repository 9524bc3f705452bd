// The alarm transmission number of a device: its area's, else the site's SDU number on a
// single-dwelling site.
#include "data/rooms/RoomEnvironment.h"
#include "data/database/StoredProperties.h"
#include "data/rooms/area.h"
#include "data/room.h"
#include "tests/data/DeviceFixture.h"

namespace {

// The hub's SDU number as areas of the type sdu read it.
struct SiteNumber : RoomEnvironment {
    std::string sduTransNr() const override { return "S9"; }
};

TEST_F(DeviceFixture, TransNrFollowsTheAreaAndTheSiteType)
{
    struct Case {
        const char* name;
        AreaType areaType; // none: the device stands in no area
        const char* areaOwn;
        bool sduSite;
        const char* expected;
    };
    const Case cases[] = {
        {"residential area with its own number", AreaType::residential, "R1", true, "R1"},
        {"common area without one, sdu site", AreaType::common, "", true, "S9"},
        {"common area without one, mdu site", AreaType::common, "", false, ""},
        {"sdu area on an mdu site", AreaType::sdu, "", false, "S9"},
        {"no area, sdu site", AreaType::none, "", true, "S9"},
        {"no area, mdu site", AreaType::none, "", false, ""},
    };
    SiteNumber site;
    for (const Case& c : cases) {
        DeviceTestEnvironment::record().sduTransNr = "S9";
        DeviceTestEnvironment::record().sduSite = c.sduSite;
        const std::shared_ptr<Area> area =
            c.areaType == AreaType::none
                ? nullptr
                : std::make_shared<Area>(StoredProperties(database, StoredProperties::Table::area, 30), c.areaType,
                                         "t", "A", "", c.areaOwn, site);
        auto room = std::make_shared<Room>(database, 12, HL::RoomType::fromText("bath"), false, area, true);
        auto device = makeDevice("x", {}, Functionality::none, room);
        EXPECT_EQ(device->transNr(), c.expected) << c.name;
    }
}

} // namespace
