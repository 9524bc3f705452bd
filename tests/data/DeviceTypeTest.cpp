/*
 * Checks how a device comes to its type, subtype and functionality out of three sources: the
 * properties stored for it, the functionality it is constructed with and the capabilities of its
 * driver. For the loading tests everything is stored and the capabilities are set before the
 * device is built. Two tests ask the rules behind this directly, without a device: which types a
 * set of capabilities allows, and which functionality goes with a type. The last one changes a
 * living device and follows how a chosen functionality moves the type and how a chosen type moves
 * the default functionality.
 */
#include "data/database/StoredProperties.h"
#include "tests/data/DeviceFixture.h"

namespace {

// The members up to `capabilities` are what loaded() works from, the others are the expected
// result. A null pointer means that no property is written, which differs from the stored text
// "none": an untyped lighting dimmer becomes a light, one with "none" stored stays without a type.
struct TypeCase {
    const char* name;
    const char* storedType;    // nullptr: not stored
    const char* storedSubtype; // nullptr: not stored
    Functionality stored;
    const char* model; // "every" or "unknown" (no driver)
    CapabilitySet capabilities;
    DeviceType type;
    DeviceSubtype subtype;
    Functionality functionality;
    // Cannot be told from the value: the smoke detector has `none` as its default, while a stored
    // type of "none" also leads to `none` but does not count as default.
    bool isDefault;
};

class DeviceTypes : public DeviceFixture {
protected:
    std::shared_ptr<Device> loaded(const TypeCase& c)
    {
        // EXPECT, not ASSERT, since the fatal form returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(database->exec("INSERT INTO device (deviceId, model) VALUES (7, 'every');"));
        StoredProperties properties(database, StoredProperties::Table::device, 7);
        if (c.storedType) properties.set("type", c.storedType);
        if (c.storedSubtype) properties.set("subtype", c.storedSubtype);
        // Carries out the writes that set() put off, so the properties are stored before the
        // device is built.
        database->deferredActions().flush();
        // Has to be set before the device is constructed, as its driver comes into being with it.
        TestDrivers::nextCapabilities = c.capabilities;
        return std::make_shared<Device>(DeviceTestEnvironment::environment(), database, 7, c.model, c.stored, std::weak_ptr<Room>(), std::weak_ptr<Thing>(),
                                        "ch_1", false);
    }
};

TEST_F(DeviceTypes, TypeSubtypeAndFunctionalityFromStoreAndDriver)
{
    const CapabilitySet dimmer{Capability::powerSwitch, Capability::dimmer};
    const CapabilitySet door{Capability::openState};
    const CapabilitySet smoke{Capability::smoke, Capability::batteryLevel};
    const CapabilitySet onOff{Capability::powerSwitch};
    // Differs from onOff only in the siren interface, and that decides the functionality of a
    // siren: `none` where the interface is there, `siren` where a plain switch has to do the work.
    const CapabilitySet sirenSwitch{Capability::powerSwitch, Capability::siren};
    // The capabilities decide whether a stored type holds. "light" is kept on a switch and brings
    // the functionality lighting with it, but on a contact it becomes `none`. A type dropped this
    // way is not replaced by the driver's default: the same contact without a stored type is a
    // sensor with the subtype door.
    const TypeCase cases[] = {
        {"legacy subtype gives a type", nullptr, "main_elec", Functionality::lighting, "unknown", {},
         DeviceType::meter, DeviceSubtype::mainElec, Functionality::none, false},
        {"legacy other stays untyped", nullptr, "other", Functionality::heating, "unknown", {}, DeviceType::none,
         DeviceSubtype::none, Functionality::heating, false},
        {"untyped lighting dimmer", nullptr, nullptr, Functionality::lighting, "every", dimmer, DeviceType::light,
         DeviceSubtype::none, Functionality::lighting, false},
        {"lighting not allowed on a contact", nullptr, nullptr, Functionality::lighting, "every", door,
         DeviceType::sensor, DeviceSubtype::door, Functionality::lighting, false},
        {"default smoke detector", nullptr, nullptr, Functionality::none, "every", smoke, DeviceType::fireDetector,
         DeviceSubtype::none, Functionality::none, true},
        {"other without a switch", nullptr, nullptr, Functionality::other, "every", door, DeviceType::sensor,
         DeviceSubtype::door, Functionality::none, true},
        {"typed light follows its type", "light", nullptr, Functionality::none, "every", onOff, DeviceType::light,
         DeviceSubtype::none, Functionality::lighting, true},
        {"typed light without a switch", "light", nullptr, Functionality::none, "every", door, DeviceType::none,
         DeviceSubtype::none, Functionality::none, true},
        {"siren with a siren interface", "siren", nullptr, Functionality::none, "every", sirenSwitch,
         DeviceType::siren, DeviceSubtype::none, Functionality::none, true},
        {"siren on a plain switch", "siren", nullptr, Functionality::none, "every", onOff, DeviceType::siren,
         DeviceSubtype::none, Functionality::siren, true},
        {"stored type not allowed", "thermostat", nullptr, Functionality::none, "every", onOff, DeviceType::none,
         DeviceSubtype::none, Functionality::none, true},
        {"subtype not allowed", "sensor", "presence", Functionality::none, "every", door, DeviceType::sensor,
         DeviceSubtype::none, Functionality::none, true},
        {"stored none stays none", "none", nullptr, Functionality::lighting, "every", dimmer, DeviceType::none,
         DeviceSubtype::none, Functionality::none, false},
    };
    for (const TypeCase& c : cases) {
        // Run again for each case, since loaded() inserts row 7 and stores its properties anew and
        // must not meet those of the case before. The device of the previous round is already
        // destroyed by then.
        SetUp();
        const auto device = loaded(c);
        EXPECT_EQ(device->deviceType().type(), c.type) << c.name;
        EXPECT_EQ(device->deviceType().subtype(), c.subtype) << c.name;
        EXPECT_EQ(device->functionality().value(), c.functionality) << c.name;
        EXPECT_EQ(device->functionality().isDefault(), c.isDefault) << c.name;
    }
}

TEST_F(DeviceTypes, JsonBuiltBeforeTheLegacyFixUpWithoutDriver)
{
    // The same stored subtype as in the first case of the table, where type() says meter. The JSON
    // still has the state before that step: no type, the subtype as stored, and an empty object
    // rather than null for the supported types. The empty braces fill the expected members, which
    // are not read here.
    const TypeCase legacy{"", nullptr, "main_elec", Functionality::none, "unknown", {}, {}, {}, {}, false};
    const auto device = loaded(legacy);
    EXPECT_TRUE(device->deviceType().json()["type"].isNull());
    EXPECT_EQ(device->deviceType().json()["subtype"], Json::Value("main_elec"));
    EXPECT_EQ(device->deviceType().json()["supported"], Json::Value(Json::objectValue));
}

TEST_F(DeviceTypes, SupportedListsInTheJson)
{
    const TypeCase door{"", "sensor", "door", Functionality::none, "every", {Capability::openState}, {}, {}, {}, false};
    const auto device = loaded(door);
    // JSON arrays are equal only in the same order, so this is also the order in which the
    // subtypes have to be listed.
    Json::Value subtypes(Json::arrayValue);
    for (const char* name : {"door", "window", "lock", "garage", "door_lock", "window_lock", "other"}) {
        subtypes.append(name);
    }
    Json::Value expected;
    expected["supported"]["sensor"] = subtypes;
    expected["type"] = "sensor";
    expected["subtype"] = "door";
    // Compares the whole object, so a further member in the JSON fails here too.
    EXPECT_EQ(device->deviceType().json(), expected);

    const auto dimmer = makeDevice("every", {Capability::dimmer}, Functionality::lighting);
    // getMemberNames() returns the keys sorted, so the list is alphabetical and says nothing about
    // the order of the types in the tables.
    EXPECT_EQ(dimmer->deviceType().json()["supported"].getMemberNames(),
              (Json::Value::Members{"appliance", "blinds", "fan", "heater", "light"}));
    // A type without subtypes is listed with an empty array, not with null.
    EXPECT_EQ(dimmer->deviceType().json()["supported"]["fan"], Json::Value(Json::arrayValue));
    EXPECT_EQ(dimmer->deviceType().json()["type"], Json::Value("light"));
}

TEST(DeviceTypeTables, FirstMatchingCapabilityRowWins)
{
    // The sets of two show which capability goes first: targetTemperature beats powerSwitch and
    // leaves the thermostat as the only type, blind beats dimmer, and dimmer beats powerSwitch,
    // giving 5 types where the switch alone gives 6. Energy alone matches no row, so there is no
    // default and no type.
    const struct {
        CapabilitySet capabilities;
        DeviceType defaultType;
        DeviceSubtype defaultSubtype;
        std::size_t types;
    } cases[] = {
        {{Capability::powerSwitch, Capability::targetTemperature}, DeviceType::thermostat, DeviceSubtype::none, 1},
        {{Capability::dimmer, Capability::blind}, DeviceType::blinds, DeviceSubtype::none, 1},
        {{Capability::powerSwitch, Capability::dimmer}, DeviceType::light, DeviceSubtype::none, 5},
        {{Capability::powerSwitch}, DeviceType::light, DeviceSubtype::none, 6},
        {{Capability::temperature, Capability::presence}, DeviceType::sensor, DeviceSubtype::presence, 1},
        {{Capability::illuminance}, DeviceType::sensor, DeviceSubtype::none, 1},
        {{Capability::energy}, DeviceType::none, DeviceSubtype::none, 0},
    };
    for (const auto& c : cases) {
        const TypeData data = DeviceTypeProp::supportedFromCapabilities(c.capabilities);
        EXPECT_EQ(data.defaultType, c.defaultType);
        EXPECT_EQ(data.defaultSubtype, c.defaultSubtype);
        EXPECT_EQ(data.types.size(), c.types);
    }
}

TEST(DeviceTypeTables, DefaultFunctionalityOfSwitchableTypes)
{
    // defaultFunctionality() takes the capabilities as a bit mask. With a mask of 0 even a light
    // gets `none`, as the last line shows.
    const uint32_t switchable = CapabilitySet::bit(Capability::powerSwitch);
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::heater), Functionality::heating);
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::appliance), Functionality::appliance);
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::blinds), Functionality::shading);
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::light), Functionality::lighting);
    // A fan can be switched but has no functionality that goes with it, so it ends like a device
    // without a type.
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::fan), Functionality::none);
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::none), Functionality::none);
    EXPECT_EQ(defaultFunctionality(switchable, DeviceType::invalid), Functionality::none);
    EXPECT_EQ(defaultFunctionality(0, DeviceType::light), Functionality::none);
}

} // namespace

namespace {

class DeviceEditEffects : public DeviceFixture {};

TEST_F(DeviceEditEffects, ChosenFunctionalityTypeAndDefault)
{
    auto dimmer = makeDevice("every", {Capability::powerSwitch, Capability::dimmer}, Functionality::lighting);
    // Choosing a functionality takes the type along, from light to heater, and the JSON has to
    // follow at once. The value now counts as chosen, not as default.
    dimmer->chooseFunctionality(Functionality::heating);
    EXPECT_EQ(dimmer->deviceType().type(), DeviceType::heater);
    EXPECT_EQ(dimmer->deviceType().json()["type"], Json::Value("heater"));
    EXPECT_FALSE(dimmer->functionality().isDefault());

    dimmer->chooseFunctionality(Functionality::security); // no type of its own: the driver's default
    EXPECT_EQ(dimmer->deviceType().type(), DeviceType::light);

    dimmer->chooseType(DeviceType::fan, DeviceSubtype::none);
    EXPECT_FALSE(dimmer->deviceType().typeUnset());
    EXPECT_EQ(dimmer->deviceType().json()["type"], Json::Value("fan"));
    // The default comes from the type set at the time of the call: a fan gives `none`, and after
    // the change to appliance a second call gives appliance.
    dimmer->useDefaultFunctionality();
    EXPECT_EQ(dimmer->functionality().value(), Functionality::none);
    dimmer->chooseType(DeviceType::appliance, DeviceSubtype::none);
    dimmer->useDefaultFunctionality();
    EXPECT_EQ(dimmer->functionality().value(), Functionality::appliance);
    EXPECT_TRUE(dimmer->functionality().isDefault());

    // No capabilities, so no type can be derived: the chosen shading is kept while the type stays
    // `none`. The default is then `none` as well, not the lighting the device was made with.
    auto bare = makeDevice("HL-GONE", {}, Functionality::lighting);
    bare->chooseFunctionality(Functionality::shading);
    EXPECT_EQ(bare->functionality().value(), Functionality::shading);
    EXPECT_EQ(bare->deviceType().type(), DeviceType::none);
    bare->useDefaultFunctionality();
    EXPECT_EQ(bare->functionality().value(), Functionality::none);
}

} // namespace
