// The eight trigger classes following the devices of the home.
#include "tests/triggers/TriggersFixture.h"

namespace {

using Type = TriggerClass::Type;
using Types = TriggerClass::Types;

// The first two inputs are given to the device's driver and the functionality to the device
// itself. An empty classes means the device belongs to no class.
struct ClassifyCase {
    const char* name;
    bool learned;
    CapabilitySet capabilities;
    Functionality functionality;
    Types classes;
};

// Records every event of one class as "<class> <event> <id>", with whether the device was
// in that class when the event came, and the total membership of all classes then.
struct ClassRecorder {
    // The event's number picks its name, so names must follow the order of the ChangedEvent
    // values. Membership and total are read inside the handler, which shows whether the sets had
    // already changed when it was called. A reload comes with id 0.
    void onChanged(ChangedEvent event, int64_t id)
    {
        static const char* const names[] = {"added", "removed", "reloaded"};
        log->push_back(name + " " + names[int(event)] + " " + std::to_string(id));
        memberAtEvent.push_back(triggerClass->contains(id));
        totalAtEvent.push_back(total());
    }
    std::string name;
    // This pointer and log are not owned. The log is shared by all recorders, which keeps the
    // order of events across classes.
    TriggerClass* triggerClass;
    std::vector<std::string>* log;
    std::function<size_t()> total;
    std::vector<bool> memberAtEvent;
    std::vector<size_t> totalAtEvent;
    // Holds the subscription of onChanged. After cancel() no more events reach the recorder.
    CallbackPromise subscription;
};

// Four devices in five memberships, with one recorder subscribed to each class. Tests change a
// driver or a device, tell the handler through edit() or a direct call, and compare the shared
// log.
class TriggerClasses : public TriggersFixture {
protected:
    void SetUp() override
    {
        TriggersFixture::SetUp();
        // Device 1 is a siren, 2 an appliance and 4 a light. Device 3 is both a siren and a fire
        // sensor, so it counts twice.
        loadHome({{1, {Capability::siren}},
                  {2, {Capability::powerSwitch}, "appliance"},
                  {3, {Capability::siren, Capability::smoke}},
                  {4, {Capability::powerSwitch, Capability::dimmer}, "lighting"}});
        // The rows stand in the order in which the classes report a reload. Subscribing follows
        // the load, so the log starts empty.
        const std::pair<const char*, TriggerClass*> all[] = {
            {"lights", &classes->lights()},       {"appliances", &classes->appliances()},
            {"locks", &classes->locks()},         {"heaters", &classes->heaters()},
            {"sirens", &classes->sirens()},       {"gasValves", &classes->gasValves()},
            {"waterValves", &classes->waterValves()}, {"fireSensors", &classes->fireSensors()}};
        for (const auto& [name, triggerClass] : all) {
            // The subscription keeps the recorder's address. Each recorder is allocated on its own
            // so that it stays in place when the vector grows.
            auto& recorder = *recorders.emplace_back(std::make_unique<ClassRecorder>());
            recorder.name = name;
            recorder.triggerClass = triggerClass;
            recorder.log = &log;
            recorder.total = [this] { return members(); };
            recorder.subscription = triggerClass->subscribe({&recorder, &ClassRecorder::onChanged});
        }
    }

    // Counts memberships, not devices: a device in two classes adds two.
    size_t members()
    {
        size_t total = 0;
        for (const auto& recorder : recorders) total += recorder->triggerClass->devices().size();
        return total;
    }
    ClassRecorder& recorder(const char* name)
    {
        for (const auto& recorder : recorders) {
            if (recorder->name == name) return *recorder;
        }
        // A misspelt name ends the test with this exception instead of handing out a wrong
        // recorder.
        throw std::out_of_range(name);
    }
    // A changed driver or functionality moves no device by itself. The handler classifies the
    // device again when it is told of the edit.
    void edit(int64_t id) { classes->onDeviceEdit(device(id)); }

    std::vector<std::string> log;
    std::vector<std::unique_ptr<ClassRecorder>> recorders;
};

TEST_F(TriggerClasses, Classify)
{
    using C = Capability;
    using F = Functionality;
    // A lock, siren, thermostat or fire sensor is classified by its capabilities even without a
    // functionality, while a bare switch goes where its functionality says. Colour or dimming
    // makes a light only together with lighting. An unlearned device is in no class, whatever it
    // offers.
    const ClassifyCase cases[] = {
        {"unlearned siren", false, {C::siren}, F::none, {}},
        {"siren", true, {C::siren}, F::none, {Type::sirens}},
        {"switch as siren", true, {C::powerSwitch}, F::siren, {Type::sirens}},
        {"lighting dimmer with switch", true, {C::powerSwitch, C::dimmer}, F::lighting, {Type::lights}},
        {"colour without lighting", true, {C::color}, F::appliance, {}},
        {"colour light", true, {C::color}, F::lighting, {Type::lights}},
        {"switch as heating", true, {C::powerSwitch}, F::heating, {Type::heaters}},
        {"switch as appliance", true, {C::powerSwitch}, F::appliance, {Type::appliances}},
        {"switch as gas valve", true, {C::powerSwitch}, F::gasValve, {Type::gasValves}},
        {"switch as water valve", true, {C::powerSwitch}, F::waterValve, {Type::waterValves}},
        {"switch as shading", true, {C::powerSwitch}, F::shading, {}},
        {"switch as security", true, {C::powerSwitch}, F::security, {}},
        {"switch as input", true, {C::powerSwitch}, F::input, {}},
        {"switch of an invalid functionality", true, {C::powerSwitch}, F::invalid, {}},
        {"switch past the named functionalities", true, {C::powerSwitch}, F::count, {}},
        {"switch as other", true, {C::powerSwitch}, F::other, {}},
        {"switch without functionality", true, {C::powerSwitch}, F::none, {}},
        {"lock", true, {C::lockState, C::autoLock}, F::none, {Type::locks}},
        {"thermostat", true, {C::thermostatMode, C::temperature}, F::none, {Type::heaters}},
        {"fire alarm", true, {C::fireAlarm}, F::none, {Type::fireSensors}},
        {"smoke siren", true, {C::smoke, C::siren}, F::none, {Type::sirens, Type::fireSensors}},
        {"sensor", true, {C::temperature, C::presence}, F::none, {}},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases reuse device 1, so each must set all three inputs or it would inherit those of
        // the case before. classify is called directly and the classes themselves are not touched.
        driverOf(1).learned = c.learned;
        driverOf(1).offered = c.capabilities;
        device(1).functionality().setValue(c.functionality);
        EXPECT_EQ(TriggerClassHandler::classify(device(1)), c.classes);
    }
}

TEST_F(TriggerClasses, DevicesMoveBetweenClassesLeavingBeforeJoining)
{
    EXPECT_TRUE(classes->sirens().contains(1));
    EXPECT_TRUE(classes->lights().contains(4));
    // 1 + 1 + 2 + 1 for devices 1 to 4.
    EXPECT_EQ(members(), 5u);

    // Unlearned, then learned again: one event each.
    driverOf(1).learned = false;
    edit(1);
    driverOf(1).learned = true;
    edit(1);
    edit(1); // nothing changed
    EXPECT_EQ(log, (std::vector<std::string>{"sirens removed 1", "sirens added 1"}));

    // A functionality change: the leave comes first, and each class's set is already changed
    // when its handlers run.
    log.clear();
    device(2).functionality().setValue(Functionality::heating);
    edit(2);
    EXPECT_EQ(log, (std::vector<std::string>{"appliances removed 2", "heaters added 2"}));
    EXPECT_EQ(recorder("appliances").memberAtEvent, std::vector<bool>{false});
    EXPECT_EQ(recorder("heaters").memberAtEvent, std::vector<bool>{true});
    // Five memberships less one: device 2 has left appliances and has not joined heaters yet.
    EXPECT_EQ(recorder("appliances").totalAtEvent, std::vector<size_t>{4});

    // New capabilities.
    log.clear();
    // The functionality is still lighting, but without a switch or dimmer the device is no light.
    // One edit can make it leave one class and join two.
    driverOf(4).offered = {Capability::lockState, Capability::siren};
    edit(4);
    EXPECT_EQ(log, (std::vector<std::string>{"lights removed 4", "locks added 4", "sirens added 4"}));

    // Deleted and added again, in array order.
    log.clear();
    classes->onDelete(Component::device, 3);
    // The device is in no class by now, so the second call reports nothing.
    classes->onDelete(Component::device, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"sirens removed 3", "fireSensors removed 3"}));
    log.clear();
    // None of these three may have an effect. Ids are told apart by component, so room 3 is not
    // device 3 and deleting room 1 leaves device 1 a siren. Device 99 is not in the home.
    classes->onAdd(Component::room, 3);
    classes->onAdd(Component::device, 99);
    classes->onDelete(Component::room, 1);
    EXPECT_TRUE(log.empty());
    // onDelete took device 3 out of the classes only. The home still has it, so it can be
    // classified again.
    classes->onAdd(Component::device, 3);
    EXPECT_EQ(log, (std::vector<std::string>{"sirens added 3", "fireSensors added 3"}));
}

TEST_F(TriggerClasses, AReloadTellsEachClassOnceWhenAllAreBuilt)
{
    // No edit is reported for this change, so the rebuild alone has to find it.
    device(2).functionality().setValue(Functionality::gasValve);
    classes->onDataRead();
    EXPECT_EQ(log, (std::vector<std::string>{"lights reloaded 0", "appliances reloaded 0", "locks reloaded 0",
                                             "heaters reloaded 0", "sirens reloaded 0", "gasValves reloaded 0",
                                             "waterValves reloaded 0", "fireSensors reloaded 0"}));
    // Device 2 only changes class, so the total stays 5. Even the class told first sees all 5,
    // which holds only if every class is filled before the first event. The single entry shows
    // that each class was told once.
    for (const auto& recorder : recorders) EXPECT_EQ(recorder->totalAtEvent, std::vector<size_t>{5});
    EXPECT_TRUE(classes->gasValves().contains(2));
    EXPECT_FALSE(classes->appliances().contains(2));

    // A subscription that ended hears nothing more.
    log.clear();
    for (auto& recorder : recorders) recorder->subscription.cancel();
    classes->onDataRead();
    EXPECT_TRUE(log.empty());
}

// The store tells the handler of every load; the groups built on the classes follow.
TEST_F(TriggerClasses, StoreLoadRebuildsTheClasses)
{
    EXPECT_TRUE(store->load());
    // The test drivers of the reloaded devices offer nothing: every class is empty now.
    EXPECT_EQ(members(), 0u);
    // A class is told of the reload even when it ends up empty: eight classes, eight lines.
    EXPECT_EQ(log.size(), 8u);
    EXPECT_EQ(json(service->sirens), Json::Value(Json::objectValue));
}

} // namespace
