// The notification of a changing device is written as text straight from the device; the tree
// form of the device JSON stays for the requests. The text must be the text of the tree,
// written as the notification was built before: the device JSON, its changed members and the
// notification around them.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>
#include <limits>

#include "data/room.h"
#include "request/Notify.h"
#include "tests/data/DeviceFixture.h"
#include "thing/EnOceanThing.h"
#include "thing/VeskThing.h"
#include "util/Json.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

HL::PropertySet setOf(const std::vector<Property>& properties)
{
    HL::PropertySet set;
    for (Property property : properties) set.add(property);
    return set;
}

// The notification's data built as a tree and written.
std::string treeNotification(const Device& device, bool edited, const HL::PropertySet& changed,
                             const std::string& mode)
{
    Json::Value json = device.toJson(edited);
    Json::Value changes(Json::objectValue);
    // A changed property drops out when it has no name or when `param` holds no member of that
    // name. The value is copied from the device JSON, so the changes cannot differ from the state
    // sent beside them.
    for (Property property : changed) {
        const std::string name = propertyName(property).toString();
        if (!name.empty() && json["param"].isMember(name)) changes[name] = json["param"][name];
    }
    Notify notify = Notify::editedWithChanges(edited, Component::device, device.id(), mode, json, changes);
    return HL::toJsonText(notify.envelope());
}

std::string textNotification(const Device& device, bool edited, const HL::PropertySet& changed,
                             const std::string& mode)
{
    // One call gives both texts, the whole device and its changed members. Which properties drop
    // out of the changes is decided in there and has to match the loop in treeNotification().
    const Device::JsonText text = device.toJsonText(edited, changed);
    // The changes come before the device's JSON here, the reverse of the order in which
    // editedWithChanges() takes them.
    const Notify notify =
        Notify::writtenWithChanges(edited, Component::device, device.id(), mode, text.changes, text.json);
    return Notify::envelopeText(notify.dataText());
}

// Relies on the properties being numbered from 0 to propertyCount - 1 without a gap. Those without
// a name may be in the list, as treeNotification() passes over them.
std::vector<Property> everyProperty()
{
    std::vector<Property> properties;
    for (std::uint16_t index = 0; index < propertyCount; ++index) properties.push_back(static_cast<Property>(index));
    return properties;
}

class DeviceText : public DeviceFixture {
protected:
    // Compares the two forms for both values of `edited` and three modes, six rounds for each
    // device. The device JSON is compared by itself before the notification, so a failure shows
    // whether the difference lies in the device's text or in what is put around it.
    void expectSameTexts(const Device& device, const HL::PropertySet& changed)
    {
        for (bool edited : {false, true}) {
            // The third mode has quotes, a letter outside ASCII and a line break, so the mode has
            // to be escaped as well.
            for (const std::string mode : {"home", "away", "Ferien \"Süd\"\n"}) {
                SCOPED_TRACE(std::string(edited ? "edited, " : "set, ") + mode);
                EXPECT_EQ(device.toJsonText(edited, changed).json, HL::toJsonText(device.toJson(edited)));
                EXPECT_EQ(textNotification(device, edited, changed, mode),
                          treeNotification(device, edited, changed, mode));
            }
        }
    }
};

// A driver state to be written in both forms: `set` puts the values into the driver, and `changed`
// names the properties reported as changed, whether the device has them or not.
struct DriverCase {
    const char* name;
    CapabilitySet capabilities;
    Functionality functionality;
    std::function<void(EveryInterfaceDriver&)> set;
    std::vector<Property> changed;
};

// No expected text is spelled out. The tree form is the measure for the text form, so a member
// added to the device JSON in only one of them fails here as soon as a case reaches it.
TEST_F(DeviceText, DriverStatesAreWrittenAsTheTreeWritesThem)
{
    const CapabilitySet meter{Capability::powerSwitch, Capability::wattage, Capability::energy,
                              Capability::meterWattage};
    const CapabilitySet sensor{Capability::temperature, Capability::batteryPercentage, Capability::humidity,
                               Capability::poll};
    // Three cases below use this set. A capability that adds something to the device JSON belongs
    // in here, or those cases do not cover it.
    const CapabilitySet every{Capability::poll, Capability::clear, Capability::powerSwitch, Capability::dimmer,
                              Capability::simpleBlind, Capability::blind, Capability::batteryPercentage,
                              Capability::batteryLevel, Capability::color, Capability::thermostatMode,
                              Capability::lockState, Capability::autoLock, Capability::siren,
                              Capability::openState, Capability::temperature, Capability::targetTemperature,
                              Capability::humidity, Capability::meterWattage, Capability::presence,
                              Capability::illuminance, Capability::smoke, Capability::waterLeakage, Capability::uv,
                              Capability::temperatureReceiver, Capability::fireAlarm, Capability::reserved30};
    // The numbers differ in how they are written: 12.5 has a fraction, 100 is whole, 1e21 and
    // 1e-300 are far out in size, and NaN and the infinities have no JSON number at all. For each
    // of them the text has to make the same choice as the tree writer.
    const DriverCase cases[] = {
        {"switch with meter", meter, Functionality::appliance,
         [](EveryInterfaceDriver& d) { d.on = true, d.watts = 12.5, d.kilowattHours = 3.25; },
         {Property::power, Property::wattage}},
        {"switch, whole numbers", meter, Functionality::appliance,
         [](EveryInterfaceDriver& d) { d.on = false, d.watts = 100, d.kilowattHours = 1e21; },
         {Property::energy}},
        {"dimmer", {Capability::dimmer, Capability::powerSwitch}, Functionality::lighting,
         [](EveryInterfaceDriver& d) { d.level = 137, d.range = {0, 255}, d.on = true; },
         {Property::dimValue, Property::power}},
        {"temperature sensor", sensor, Functionality::heating,
         [](EveryInterfaceDriver& d) { d.celsius = 21.5, d.percent = 15, d.relativeHumidity = 55; },
         {Property::temperature, Property::humidity}},
        {"sensor without value", sensor, Functionality::heating, [](EveryInterfaceDriver& d) { d.celsius = -500; },
         {Property::temperature}},
        {"NaN", sensor, Functionality::heating, [](EveryInterfaceDriver& d) { d.celsius = std::nan(""); },
         {Property::temperature}},
        {"infinite", meter, Functionality::appliance,
         [](EveryInterfaceDriver& d) { d.watts = infinity, d.kilowattHours = -infinity; },
         {Property::wattage, Property::energy}},
        {"NaN meter", meter, Functionality::appliance, [](EveryInterfaceDriver& d) { d.watts = std::nan(""); },
         {Property::wattage}},
        {"tiny and huge", sensor, Functionality::heating, [](EveryInterfaceDriver& d) { d.celsius = 1e-300; },
         {Property::temperature}},
        {"every capability", every, Functionality::none,
         [](EveryInterfaceDriver& d) {
             // The setpoint of -499.5 lies just above the -500 used in the case of a sensor
             // without value.
             d.on = true, d.celsius = 0.1, d.setpoint = -499.5, d.watts = 0, d.open = true, d.lux = 12.25;
             // The mode with quotes is both the current mode and an entry in the list of modes, so
             // it needs escaping wherever it is written.
             d.colour = {0, 0, 255, 128, 0}, d.currentMode = "eco \"night\"", d.modes = {"heat", "eco \"night\""};
         },
         {Property::power, Property::temperature, Property::targetTemperature, Property::color,
          Property::presence}},
        {"every capability, every property changed", every, Functionality::none,
         [](EveryInterfaceDriver& d) { d.on = false, d.celsius = 19, d.percent = 10, d.ultraviolet = 3; }, everyProperty()},
        {"unlearned", every, Functionality::none, [](EveryInterfaceDriver& d) { d.learned = false; },
         {Property::power, Property::temperature}},
        {"changes outside the capabilities", sensor, Functionality::heating, [](EveryInterfaceDriver&) {},
         {Property::power, Property::dimValue, Property::temperature}},
        {"nothing changed", meter, Functionality::appliance, [](EveryInterfaceDriver&) {}, {}},
    };
    for (const DriverCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto device = makeDevice("every", c.capabilities, c.functionality);
        // The driver is set once the device is built and not touched again, so both forms are
        // written from the same state. Each case has its own device, and nothing carries over to
        // the next.
        c.set(driverOf(*device));
        expectSameTexts(*device, setOf(c.changed));
    }
}

TEST_F(DeviceText, NamesRoomsAndThingsAreWrittenAsTheTreeWritesThem)
{
    auto room = std::make_shared<Room>(database, 4, HL::RoomType::fromText("living"), false, std::weak_ptr<Area>(),
                                       true);
    auto inRoom = makeDevice("every", {Capability::temperature}, Functionality::heating, room);
    // A quote, a backslash, a tab, a bare control character and a letter outside ASCII: JSON
    // demands an escape for the first four, while the last may stand as it is, and both writers
    // have to agree on it.
    inRoom->clientData().setText("name", "Lamp \"hall\"\\ \t\x01 küche");
    expectSameTexts(*inRoom, setOf({Property::temperature}));
    inRoom->deviceType().setType(DeviceType::appliance, DeviceSubtype::none);
    // Drops the test's own hold on the room. Device takes its room as a weak pointer, so the
    // second comparison is for a device that may outlive its room, now also with a type set.
    room.reset();
    expectSameTexts(*inRoom, setOf({Property::temperature}));

    // Here the model itself holds quotes, a backslash and an umlaut.
    expectSameTexts(*makeDevice("HL-\"odd\"\\ ü", {}, Functionality::lighting, {}, 8), setOf({Property::power}));

    // A Vesk thing's product, with and without hash and name; an EnOcean device on its radio thing.
    for (const char* product : {"", "Wall \"Plug\" ü"}) {
        // An empty `product` leaves out both product members altogether, which is not the same as
        // sending them empty.
        nlohmann::json val = {{"address", "5"}, {"services", nlohmann::json::array()}};
        if (*product) val["product_hash"] = "zw_86_3_96", val["product_name"] = product;
        auto thing = std::make_shared<VeskThing>(1, "", "topic", ThingAddress("zigbee", "5\"x"), std::weak_ptr<Room>(),
                                                 database, nlohmann::json{{"serv", "zigbee"}, {"val", val}},
                                                 TimeStamp{1}, TimeStamp{1});
        auto device = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, "vesk",
                                               Functionality::none, std::weak_ptr<Room>(), thing, "ch_1", false);
        device->servicesJson();
        expectSameTexts(*device, setOf({Property::power}));
    }
    auto driverless = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 8, "vesk",
                                               Functionality::none, std::weak_ptr<Room>(), std::weak_ptr<Thing>(), "",
                                               false);
    // The radio thing is built from a device, so `driverless` has to exist first. The device
    // compared below is another one, which is given this thing as its own.
    auto radio = std::make_shared<EnOceanThing>(*driverless, database);
    auto enocean = std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 9, "eep-a5-02-05",
                                            Functionality::none, std::weak_ptr<Room>(), radio, "", false);
    expectSameTexts(*enocean, setOf({Property::temperature}));
    // Parted while both are alive. Locals are destroyed in reverse order, so the thing goes before
    // the device it was built from.
    radio->detachDevice(driverless.get());
}

// A device's change reaches the app and the bus as the notification of its tree, written once.
TEST_F(DeviceText, ABatchBroadcastsTheNotificationOfTheTree)
{
    auto device = makeDevice("every", {Capability::powerSwitch, Capability::temperature}, Functionality::appliance);
    driverOf(*device).on = true;
    // Built after the driver is switched on and before the change is marked, so it describes the
    // same state as the broadcast. The mode "home" has to be the one the environment reports.
    const std::string expected = treeNotification(*device, false, setOf({Property::power}), "home");
    device->markChanged(Property::power);
    // The broadcast must be there when markChanged() returns, and only once. Fatal, because the
    // next line takes the first entry.
    ASSERT_EQ(record().notificationTexts.size(), 1u);
    EXPECT_EQ(Notify::envelopeText(record().notificationTexts[0]), expected);
}

} // namespace
