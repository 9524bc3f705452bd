// The device edit's own steps: reading "services" and applying a committed edit.
#include "tests/data/DeviceFixture.h"

#include "data/room.h"
#include "message/DeviceEdit.h"
#include "util/Json.h"

using DeviceEditTest = DeviceFixture;

// The device is made with an empty thing pointer, so a well-formed address still ends in "service
// not found", while null, an empty list and null props are accepted as no change.
TEST_F(DeviceEditTest, ServicesWithoutAThingAreRefusedByTheirShape)
{
    auto device = makeDevice("every", CapabilitySet{Capability::temperature});
    // Each row pairs the services text with the first error expected, where an empty text means
    // accepted. The two thing_role rows show the order of checks: neither has an addr, yet "Main"
    // is refused for its value and "main" for the missing address, so the role is validated before
    // the address is required.
    const std::pair<const char*, const char*> cases[] = {
        {"null", ""},
        {"[]", ""},
        {"{}", "pararm.services must be an array"},
        {"[{},{}]", "param.services contains more than one element. This is not supported."},
        {"[1]", "param.services[0] is not an object"},
        {R"([{"addr":1}])", "param.services[0].addr is not a string"},
        {R"([{"addr":"/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:2_0"}])", "service not found"},
        {R"([{"props":{"thing_role":"main"}}])", "param.services[0].addr is missing"},
        {R"([{"props":{"thing_role":"Main"}}])", "invalid thing role"},
        {R"([{"props":7}])", "param.services[0].props is not an object"},
        {R"([{"props":{"enabled":true}}])", "unexpected service property param.services[0].props['enabled']"},
        {R"([{"colour":1}])", "unexpected property param.services[0]['colour']"},
        {R"([{"props":null}])", ""},
    };
    for (const auto& [services, text] : cases) {
        RequestCapture::reset();
        auto request = RequestCapture::request();
        // Both flags start as true, so present reading false afterwards shows that editServices
        // itself resets it, on refused and accepted input alike.
        ThingRoleChange change{nullptr, true, true};
        const bool ok = DeviceEdit::editServices(HL::parseJson(services), *device, change, request.get());
        const auto errors = RequestCapture::errorTexts();
        // A refusal that recorded no error becomes "?", which matches no row, so a silent failure
        // cannot pass for an accepted one.
        EXPECT_EQ(ok ? "" : (errors.empty() ? "?" : errors[0]), std::string(text)) << services;
        EXPECT_FALSE(change.present) << services;
    }
}

// Applies two edits in turn to one device, because the second depends on the type that the first
// derived. Functionality and type pull on each other: choosing one makes the other fall back to a
// derived value.
TEST_F(DeviceEditTest, FunctionalityDerivesTheTypeAndTypeResetsTheFunctionality)
{
    auto device = makeDevice("every", CapabilitySet{Capability::powerSwitch});
    DeviceEditParam param;
    // An edit names its field in the set besides carrying the value.
    param.fields.insert(DeviceEditField::functionality);
    param.functionality = Functionality::lighting;
    DeviceEdit::apply(param, *device);
    EXPECT_EQ(device->functionality().value(), Functionality::lighting);
    EXPECT_FALSE(device->functionality().isDefault());
    EXPECT_EQ(device->deviceType().type(), DeviceType::light);
    // The type now reads as light but still counts as unset, since it was derived from the
    // functionality and not chosen.
    EXPECT_TRUE(device->deviceType().typeUnset());

    DeviceEditParam type;
    type.fields.insert(DeviceEditField::type);
    // An invalid type here means that the edit gave none, so light is kept. It is still a type
    // edit: the type stops counting as unset, and the functionality returns to the default worked
    // out from the capability mask and light.
    type.typeChange = DeviceTypeChange{DeviceType::invalid, DeviceSubtype::none};
    DeviceEdit::apply(type, *device);
    EXPECT_EQ(device->deviceType().type(), DeviceType::light) << "only the subtype was given";
    EXPECT_FALSE(device->deviceType().typeUnset());
    EXPECT_TRUE(device->functionality().isDefault());
    EXPECT_EQ(device->functionality().value(), defaultFunctionality(device->capabilities().mask(), DeviceType::light));
}

// With no driver there is nothing to derive a type from, so heating leaves both type and subtype
// at none, and the type stays unset instead of counting as a choice of none.
TEST_F(DeviceEditTest, AFunctionalityWithoutADriverClearsTheType)
{
    auto device = makeDevice("no-such-model");
    ASSERT_EQ(device->driver(), nullptr);
    DeviceEditParam param;
    param.fields.insert(DeviceEditField::functionality);
    param.functionality = Functionality::heating;
    DeviceEdit::apply(param, *device);
    EXPECT_EQ(device->deviceType().type(), DeviceType::none);
    EXPECT_EQ(device->deviceType().subtype(), DeviceSubtype::none);
    EXPECT_TRUE(device->deviceType().typeUnset());
}

TEST_F(DeviceEditTest, ARoomOnlyEditStillNotifies)
{
    auto room = std::make_shared<Room>(database, 4, HL::RoomType(), false, std::weak_ptr<Area>(), true);
    auto device = makeDevice("every", CapabilitySet{Capability::powerSwitch});
    // Drops whatever making the device recorded, so the single notification expected below belongs
    // to apply and notifyChanged together.
    record().notifications.clear();
    DeviceEditParam param;
    param.fields.insert(DeviceEditField::room);
    param.room = room;
    DeviceEdit::apply(param, *device);
    device->notifyChanged();
    // The device hands its room out as a weak pointer, so the local shared pointer has to outlive
    // this check.
    EXPECT_EQ(device->room().lock(), room);
    ASSERT_EQ(record().notifications.size(), 1u);
    EXPECT_EQ(record().notifications[0]["cmd"], "edit");
}

// A switch whose type is light: the type object's rules against what its driver allows.
TEST_F(DeviceEditTest, TypeObjectsAreReadAgainstTheCurrentAndTheAllowedTypes)
{
    auto device = makeDevice("every", CapabilitySet{Capability::powerSwitch});
    device->chooseType(DeviceType::light, DeviceSubtype::none);
    // In a row's expected change, invalid stands for a part that the request did not give, which
    // differs from none, a request to clear it.
    constexpr DeviceType same = DeviceType::invalid;
    constexpr DeviceSubtype keep = DeviceSubtype::invalid;
    struct Case {
        const char* param;
        const char* refusal; // "" when accepted
        DeviceType type = same;
        DeviceSubtype subtype = keep;
    };
    // A JSON null clears the type or subtype, whereas the text "none" is refused for both. Moving
    // to heater also resets the subtype to none, while a null subtype alone leaves the type as it
    // is. Names are matched by exact case, and numbers are not taken as types.
    const Case cases[] = {
        {R"({"type": {"type": "heater"}})", "", DeviceType::heater, DeviceSubtype::none},
        {R"({"type": {"type": null}})", "", DeviceType::none, DeviceSubtype::none},
        {R"({"type": {"type": "light"}})", ""},
        {R"({"type": {}})", ""},
        {R"({"type": {"type": "none"}})", "device type not supported"},
        {R"({"type": {"type": 19}})", "device type not supported"},
        {R"({"type": {"type": "thermostat"}})", "device type not supported"},
        {R"({"type": {"type": "Light"}})", "device type not supported"},
        {R"({"type": {"type": "light", "supported": {}}})", "type.supported is read only"},
        {R"({"type": {"subtype": "window"}})", "device subtype not supported"},
        {R"({"type": {"subtype": "none"}})", "device subtype not supported"},
        {R"({"type": {"subtype": null}})", "", same, DeviceSubtype::none},
        {R"({"type": {"kind": 1}})", "type contains unsupported members"},
        {R"({"type": []})", "param.type must be an object"},
        {R"({"functionality": "none"})", "param.functionality is an invalid functionality"},
        {R"({"functionality": "other"})", "param.functionality is an invalid functionality"},
        {R"({"functionality": true})", "param.functionality is an invalid functionality"},
        {R"({"functionality": null, "name": "x"})", "param contains unsupported values"},
        {"[]", "param must be an object"},
    };
    for (const Case& c : cases) {
        RequestCapture::reset();
        auto request = RequestCapture::request();
        // A new param for each row keeps a change parsed from one row out of the next.
        DeviceEditParam param;
        const bool ok = DeviceEdit::parse(HL::parseJson(c.param), *device, {}, param, *request);
        const auto errors = RequestCapture::errorTexts();
        ASSERT_EQ(ok ? "" : (errors.empty() ? "?" : errors[0]), std::string(c.refusal)) << c.param;
        EXPECT_EQ(errors.size(), ok ? 0u : 1u) << c.param;
        // An accepted row need not carry a type change, so typeChange is dereferenced only when it
        // is set.
        if (!ok || !param.typeChange) continue;
        EXPECT_EQ(param.typeChange->type, c.type) << c.param;
        EXPECT_EQ(param.typeChange->subtype, c.subtype) << c.param;
    }
}

// A null functionality is an edit in its own right: it enters the field set and asks for other.
// The text "other" is refused by the table above, so null is the way to request it.
TEST_F(DeviceEditTest, ANullFunctionalityIsOther)
{
    auto device = makeDevice("every", CapabilitySet{Capability::powerSwitch});
    auto request = RequestCapture::request();
    DeviceEditParam param;
    ASSERT_TRUE(DeviceEdit::parse(HL::parseJson(R"({"functionality": null})"), *device, {}, param, *request));
    EXPECT_TRUE(param.valid);
    EXPECT_TRUE(param.fields.contains(DeviceEditField::functionality));
    EXPECT_EQ(param.functionality, Functionality::other);
}
