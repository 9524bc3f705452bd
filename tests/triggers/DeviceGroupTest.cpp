// Per-device settings over a trigger class, with and without a restore flag.
#include "tests/triggers/TriggersFixture.h"

namespace {

class DeviceGroups : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        // Devices 12 and 31 become the sirens, 9 and 10 the heaters. Device 20 exists but has
        // neither capability, so it serves as the outsider that requests must not name.
        loadHome({{12, {Capability::siren}}, {31, {Capability::siren}}, {9, {Capability::thermostatMode}},
                  {10, {Capability::thermostatMode}}, {20, {Capability::lockState}}});
    }

    bool edit(const char* param, Message* message = nullptr) { return service->apply(parse(param), message); }
    // Sends a request that must be refused and returns its one error text. With another number of
    // errors it returns a marker such as "<0 errors>", so the caller's comparison fails and shows
    // the count.
    std::string refusal(const char* param)
    {
        // Drops what earlier requests left in the capture; otherwise their errors would be counted
        // with this one's.
        RequestCapture::reset();
        const std::unique_ptr<Message> message = request();
        EXPECT_FALSE(edit(param, message.get())) << param;
        const std::vector<std::string> texts = errors();
        return texts.size() == 1 ? texts[0] : "<" + std::to_string(texts.size()) + " errors>";
    }
    // The argument is pasted into the SQL as its condition; the default "1" is true for each row
    // and counts the whole table.
    int64_t valueRows(const char* where = "1")
    {
        return count(std::string("SELECT count(*) FROM ServicePropertyDeviceData WHERE ") + where + ";");
    }
    // Restore flags live in a table of their own, so a device can have a flag row without a value
    // row and the other way round.
    int64_t flagRows(const char* where = "1")
    {
        return count(std::string("SELECT count(*) FROM ServicePropertyDeviceIsRestoreEnabled WHERE ") + where + ";");
    }
    void classChange(int64_t id, CapabilitySet capabilities)
    {
        // The driver must offer the new capabilities before the edit is announced, because the
        // announcement makes the classes look at the device again and change the groups' members.
        driverOf(id).offered = capabilities;
        classes->onDeviceEdit(device(id));
    }
};

// A group lists its members from the trigger class, not from stored rows, so both groups are
// complete before anything was ever saved.
TEST_F(DeviceGroups, FreshGroupsShowEveryMemberAtTheDefault)
{
    EXPECT_EQ(json(service->sirens), parse(R"({"12": {"siren": "sounding"}, "31": {"siren": "sounding"}})"));
    EXPECT_EQ(json(service->heaters),
              parse(R"({"9": {"power": "off", "restore": true}, "10": {"power": "off", "restore": true}})"));
    EXPECT_EQ(service->sirens.valueFor(20), "sounding"); // not a member: the default
    EXPECT_TRUE(service->heaters.isRestoreEnabled(20));
}

TEST_F(DeviceGroups, RequestErrors)
{
    // Device ids must be written in their plain decimal form: "012" and "+12" are refused although
    // both could be read as 12. The texts also differ by cause: an unknown device, an entry that
    // is no object, an unknown property and a bad value. "restore" is unknown to the sirens
    // because that group has no flag.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"sirens": 5})", "'sirens' must be an object."},
        {R"({"sirens": {"012": {"siren": ""}}})", "unexpected device '012' in 'sirens'"},
        {R"({"sirens": {"+12": {}}})", "unexpected device '+12' in 'sirens'"},
        {R"({"sirens": {"20": {"siren": ""}}})", "unexpected device '20' in 'sirens'"},
        {R"({"sirens": {"12": "sounding"}})", "device 12 in 'sirens' is not an object."},
        {R"({"sirens": {"12": {"siren": "sounding", "restore": true}}})",
         "unexpected property 'restore' for device 12 in 'sirens'."},
        {R"({"sirens": {"12": {"siren": ""}}})", "device 12 has invalid value for property 'siren' in 'sirens'"},
        {R"({"sirens": {"12": {"siren": 1}}})", "device 12 has invalid value for property 'siren' in 'sirens'"},
        {R"({"heaters": {"9": {"power": "on"}}})", "device 9 has invalid value for property 'power' in 'heaters'"},
        {R"({"heaters": {"9": {"restore": "yes"}}})",
         "device 9 has invalid value for property 'restore' in 'heaters'; should be true or false"},
        {R"({"heaters": {"9": {"heat": true}}})", "unexpected property 'heat' for device 9 in 'heaters'."},
    };
    for (const auto& [param, error] : cases) {
        SCOPED_TRACE(param);
        EXPECT_EQ(refusal(param), error);
        // The check without applying must refuse the same requests, here without a message to
        // report to.
        EXPECT_FALSE(ServicePropertyTransaction::validateAll(service->properties, parse(param), nullptr));
    }
    // None of the refused requests may leave a row or a notification behind.
    EXPECT_EQ(valueRows(), 0);
    EXPECT_EQ(flagRows(), 0);
    EXPECT_TRUE(notifier.sent.empty());
}

TEST_F(DeviceGroups, ValuesAreStoredAndAppliedAtCommit)
{
    ASSERT_TRUE(edit(R"({"sirens": {"31": {"siren": null}}})"));
    // Null has three forms: SQL NULL in the row, null in the JSON and the empty string from
    // valueFor. A missing row means the default instead, so the two must not be mixed up.
    EXPECT_EQ(valueRows("deviceId = 31 AND deviceValue IS NULL"), 1);
    EXPECT_EQ(json(service->sirens)["31"], parse(R"({"siren": null})"));
    EXPECT_EQ(service->sirens.valueFor(31), "");
    EXPECT_EQ(notifier.sent.size(), 1u);

    // The same again writes nothing and reports nothing.
    const int64_t changes = database().totalChanges();
    // "confirmed" is false already, so this request names two properties and changes neither.
    ASSERT_TRUE(edit(R"({"sirens": {"31": {"siren": null}}, "confirmed": false})"));
    ASSERT_TRUE(edit(R"({"sirens": {}})"));
    EXPECT_EQ(database().totalChanges(), changes);
    EXPECT_EQ(notifier.sent.size(), 1u);

    // Back to the default: the row goes, the device stays listed.
    ASSERT_TRUE(edit(R"({"sirens": {"31": {"siren": "sounding"}}})"));
    EXPECT_EQ(valueRows(), 0);
    EXPECT_EQ(json(service->sirens)["31"], parse(R"({"siren": "sounding"})"));
    EXPECT_EQ(notifier.sent.size(), 2u);
}

TEST_F(DeviceGroups, SetWaitsForItsCommit)
{
    {
        // The inner scope ends the batch without a commit, which undoes it.
        ServicePropertyTransaction batch(&database());
        ASSERT_TRUE(batch.set(service->sirens, parse(R"({"12": {"siren": null}, "31": {"siren": null}})"), nullptr));
        EXPECT_TRUE(batch.contains(service->sirens));
        // Rows are written as soon as set is called, inside the batch, while the values in memory
        // wait for the commit. Until then the two differ on purpose: two rows, yet valueFor still
        // gives the default.
        EXPECT_EQ(valueRows(), 2);
        EXPECT_EQ(service->sirens.valueFor(12), "sounding");
    }
    // The batch ended without a commit: rows and values as before, nothing reported.
    EXPECT_EQ(valueRows(), 0);
    EXPECT_EQ(service->sirens.valueFor(12), "sounding");
    EXPECT_TRUE(notifier.sent.empty());
}

TEST_F(DeviceGroups, RolledBackRequestLeavesValuesAndRows)
{
    ASSERT_TRUE(edit(R"({"sirens": {"12": {"siren": null}}})"));
    // The delay is out of range, so the whole request falls. On its own the sirens part would
    // delete the row of device 12 and add one for device 31; afterwards 12 must still have its
    // null and 31 its default.
    EXPECT_EQ(refusal(R"({"sirens": {"12": {"siren": "sounding"}, "31": {"siren": null}}, "delay": -1})"),
              "property 'delay' must be between 0 and 300");
    EXPECT_EQ(service->sirens.valueFor(12), "");
    EXPECT_EQ(service->sirens.valueFor(31), "sounding");
    EXPECT_EQ(valueRows("deviceId = 12"), 1);
    EXPECT_EQ(valueRows("deviceId = 31"), 0);
}

TEST_F(DeviceGroups, LoadReadsRowsAndSkipsUnknownValues)
{
    ASSERT_TRUE(edit(R"({"sirens": {"12": {"siren": null}}, "heaters": {"9": {"power": null, "restore": false}}})"));
    // The device rows refer to the group's own row in ServiceProperty by its id. That row exists
    // here because the edit above stored a value.
    const int64_t anchor = count("SELECT servicePropertyId FROM ServiceProperty WHERE propertyName = 'sirens';");
    exec("INSERT INTO ServicePropertyDeviceData(servicePropertyId, deviceId, deviceValue) VALUES (" +
         std::to_string(anchor) + ", 31, 'loud');");
    // The unknown text 'loud' makes load return false, but it costs just that device its value: 31
    // falls back to the default while 12 is still read.
    EXPECT_FALSE(service->sirens.load());
    EXPECT_EQ(service->sirens.valueFor(12), "");
    EXPECT_EQ(service->sirens.valueFor(31), "sounding");
    EXPECT_TRUE(service->heaters.load());
    EXPECT_EQ(json(service->heaters)["9"], parse(R"({"power": null, "restore": false})"));

    // A group that never stored anything loads as all defaults.
    exec("DELETE FROM ServiceProperty;");
    EXPECT_TRUE(service->sirens.load());
    EXPECT_TRUE(service->heaters.load());
    // Before this load device 12 held null in memory, so load must reset old values as well as
    // read new ones.
    EXPECT_EQ(service->sirens.valueFor(12), "sounding");
    EXPECT_TRUE(service->heaters.isRestoreEnabled(9));
}

TEST_F(DeviceGroups, ALeavingDeviceLosesItsValueButKeepsItsFlag)
{
    ASSERT_TRUE(edit(R"({"sirens": {"31": {"siren": null}}, "heaters": {"9": {"power": null, "restore": false}}})"));
    notifier.sent.clear();
    // Losing the capability takes the device out of the group. Its value row is deleted, but a
    // restore flag outlives the membership.
    classChange(31, {});
    classChange(9, {});
    EXPECT_EQ(notifier.sent.size(), 2u);
    EXPECT_FALSE(json(service->sirens).isMember("31"));
    EXPECT_EQ(valueRows(), 0);
    EXPECT_EQ(flagRows("deviceId = 9 AND restoreEnabled = 0"), 1);

    classChange(31, {Capability::siren});
    classChange(9, {Capability::thermostatMode});
    // On return the siren starts from the default, as its null was dropped. The heater mixes both
    // rules: power is back to "off", while restore is still false from before.
    EXPECT_EQ(json(service->sirens)["31"], parse(R"({"siren": "sounding"})"));
    EXPECT_EQ(json(service->heaters)["9"], parse(R"({"power": "off", "restore": false})"));
}

TEST_F(DeviceGroups, RestoreFlags)
{
    ASSERT_TRUE(edit(R"({"heaters": {"9": {"restore": false}}})"));
    EXPECT_EQ(flagRows("deviceId = 9 AND restoreEnabled = 0"), 1);
    // Leaving out "power" keeps it as it is, so no value row is written for it.
    EXPECT_EQ(valueRows(), 0);
    EXPECT_EQ(json(service->heaters)["9"], parse(R"({"power": "off", "restore": false})"));
    EXPECT_EQ(notifier.sent.size(), 1u);

    ServicePropertyTransaction batch(&database());
    ASSERT_TRUE(batch.set(service->heaters, parse(R"({"9": {"restore": false}})"), nullptr));
    // Setting the flag to the value it already has does not enter the group in the batch, and the
    // commit then has nothing to report.
    EXPECT_FALSE(batch.contains(service->heaters));
    ASSERT_TRUE(batch.commit(nullptr));
    EXPECT_EQ(notifier.sent.size(), 1u);

    // A flag set back to the default keeps its row.
    ASSERT_TRUE(edit(R"({"heaters": {"9": {"restore": true}, "10": {"power": null}}})"));
    EXPECT_EQ(flagRows("deviceId = 9 AND restoreEnabled = 1"), 1);
    EXPECT_EQ(valueRows("deviceId = 10 AND deviceValue IS NULL"), 1);
    // Two devices changed in one request, which makes a single notification. It carries the whole
    // group, including properties the request did not name.
    EXPECT_EQ(notifier.sent.size(), 2u);
    EXPECT_EQ(notifier.sent[1]["param"]["heaters"],
              parse(R"({"9": {"power": "off", "restore": true}, "10": {"power": null, "restore": true}})"));
}

// One call of the visitor, copied so that it can be checked after the visit has ended.
struct Visit {
    int64_t device;
    std::string value;
    bool restore;
};

TEST_F(DeviceGroups, VisitsTheMembersTheStoreHolds)
{
    ASSERT_TRUE(edit(R"({"heaters": {"10": {"power": null, "restore": false}}})"));
    classes->update(77, {TriggerClass::Type::heaters}); // a member the store does not hold
    std::vector<Visit> visits;
    // The callback is a context pointer paired with a plain function. The lambda captures nothing,
    // so the unary plus can turn it into a function pointer, and the vector reaches it as the
    // first argument.
    service->heaters.forEachDevice({&visits, +[](std::vector<Visit>* out, Device& device, const std::string& value,
                                                 bool restore) { out->push_back({device.id(), value, restore}); }});
    // The order of the visit is not part of what is tested, so the results are sorted by device
    // before they are compared.
    std::sort(visits.begin(), visits.end(), [](const Visit& a, const Visit& b) { return a.device < b.device; });
    ASSERT_EQ(visits.size(), 2u);
    EXPECT_EQ(visits[0].device, 9);
    EXPECT_EQ(visits[0].value, "off");
    EXPECT_TRUE(visits[0].restore);
    EXPECT_EQ(visits[1].device, 10);
    // A stored null reaches the visitor as the empty string, as it does from valueFor.
    EXPECT_EQ(visits[1].value, "");
    EXPECT_FALSE(visits[1].restore);

    std::vector<int64_t> sirens;
    service->sirens.forEachDevice(
        {&sirens, +[](std::vector<int64_t>* out, Device& device, const std::string&) { out->push_back(device.id()); }});
    EXPECT_EQ(sirens.size(), 2u);
    // An empty callback throws instead of being skipped, even though the group has members to
    // visit.
    EXPECT_THROW(service->sirens.forEachDevice({}), std::bad_function_call);
}

} // namespace
