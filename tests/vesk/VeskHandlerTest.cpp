// VeskHandler in the process, against a real broker: received messages are handed to
// onMqttMessage directly, and what the handler publishes is read back from the bus.
#include "vesk/VeskHandler.h"

#include "data/database.h"
#include "data/datastorage.h"
#include "eventhub/EventHub.h"
#include "harness/Broker.h"
#include "harness/MqttProbe.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ScratchRoot.h"
#include "util/Paths.h"
#include "util/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// Stands in for an event subscriber. The handler is given this object's address, so a Listener
// must not move while its promise is active. Listeners are locals of a test body and so are
// destroyed before TearDown resets the handler.
struct Listener {
    std::vector<std::string> topics;
    bool throws = false;
    void onEvent(HL::StringView topic, HL::StringView, const VeskMessage& message)
    {
        // The topic is recorded before the throw, so a failing listener still shows that it was
        // called.
        topics.push_back(topic.toString());
        if (throws)
            throw std::runtime_error("listener failed on " + message.type);
    }
    CallbackPromise promise;
};

// Records the type field of each command. Tests give their commands distinct types, so the
// recorded list tells exactly which ones arrived and in which order.
struct CommandSpy {
    std::vector<std::string> types;
    void onCommand(const VeskTopic&, const VeskCommand& command, HL::StringView, HL::StringView)
    {
        types.push_back(command.type);
    }
    void onHook(const VeskCommand& command, HL::StringView) { types.push_back(command.type); }
};

// Gives each test its own broker, bus probe, storage and handler. Tests feed input through
// receive() and check either the captured log or what the listeners recorded. What the handler
// publishes is read through bus.
class VeskHandlerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The fixed paths are read once per process, so one scratch root serves every test.
        scratchRootPath();
        // The directory must exist before a test opens its storage. An already existing directory
        // is no error here.
        std::filesystem::create_directories(std::filesystem::path(HL::Paths::database()).parent_path());
    }

    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once and the test body is skipped. TearDown still runs,
        // and resetting the pointers that are still null does nothing.
        ASSERT_TRUE(broker.start());
        ASSERT_TRUE(bus.connect());
        // Each test has its own broker, so the last argument of 1 matters: it replaces the URL an
        // earlier test left in the environment. This has to happen before the handler is built.
        setenv("MQTT_URL", broker.url().c_str(), 1);
        captured([&] {
            // Storage comes first because the handler's constructor takes a reference to it.
            storage = std::make_unique<DataStorage>(eventHub);
            handler = std::make_unique<VeskHandler>(*storage, eventHub);
        });
        // Waiting for the handler's first request means that a test body starts with a handler
        // that has already published through the broker.
        ASSERT_TRUE(bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1"));
    }

    void TearDown() override
    {
        // The handler was built on *storage, so it has to go first. The reverse order would leave
        // it with a dangling reference.
        handler.reset();
        storage.reset();
    }

    std::string receive(const char* topic, const std::string& payload)
    {
        // Calls the handler on the test's own thread, without the broker, and returns what was
        // logged during the call. Tests can therefore check their listeners as soon as this
        // returns.
        return captured([&] { handler->onMqttMessage(HL::StringView(topic), HL::StringView(payload)); });
    }

    void listen(Listener& listener)
    {
        // Registers without an address, type or topic filter. The promise is kept in the listener
        // so that a test can cancel it later.
        listener.promise = handler->addEventListener({&listener, &Listener::onEvent});
    }

    e2e::Broker broker{false};
    // Members are built in declaration order and this initializer reads broker.url(), so bus must
    // stay declared after broker.
    e2e::MqttProbe bus{broker.url()};
    // Declared before storage and handler, which are both built with a reference to it, so it also
    // outlives them.
    EventHub eventHub;
    std::unique_ptr<DataStorage> storage;
    std::unique_ptr<VeskHandler> handler;
};

// A well-formed event with type, serv, val_t and val. Tests also send it on command and adapter
// topics, where the topic decides what becomes of it.
const std::string sensorEvent = R"({"type":"evt.sensor.report","serv":"sensor_temp","val_t":"float","val":21.5})";

TEST_F(VeskHandlerTest, AsksTheZwaveAdapterForItsStatesAtStart)
{
    // SetUp has already waited for this topic, so the test relies on the probe still returning a
    // message that arrived earlier.
    const auto request = bus.waitForTopic("pt:j1/mt:cmd/rt:ad/rn:zw/ad:1");
    ASSERT_TRUE(request);
    // The whole text is compared, so the order of the keys and the explicit nulls for val, props
    // and tags are part of the expectation.
    EXPECT_EQ(request->payload, R"({"serv":"zwave-ad","type":"cmd.adapter.get_states","val_t":"null","val":null,"props":null,"tags":null})");
}

TEST_F(VeskHandlerTest, EveryListenerGetsTheEventEvenWhenOneThrows)
{
    // The failing listener sits in the middle, so a healthy one comes after it whether the handler
    // walks its list forwards or backwards.
    Listener first, failing, last;
    failing.throws = true;
    for (Listener* l : {&first, &failing, &last})
        listen(*l);
    const std::string log = receive("pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0", sensorEvent);
    for (Listener* l : {&first, &failing, &last})
        EXPECT_EQ(l->topics.size(), 1u);
    // An exception from a listener is logged with the same wording as a parse failure, followed by
    // the exception's own text.
    EXPECT_NE(log.find("VeskHandler: Failed to parse VESK message: listener failed on evt.sensor.report\n"),
              std::string::npos)
        << log;
}

TEST_F(VeskHandlerTest, DeviceEventsReachOnlyTheListenersOfTheirAddress)
{
    // A device address is the topic without its leading "pt:j1/mt:evt", so the tests below put
    // that prefix back to form the full topic.
    const std::string sensor = "/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0";
    const std::string meter = "/rt:dev/rn:zw/ad:1/sv:meter_elec/ad:3_0";
    Listener both, sensorOnly, throwing, other;
    throwing.throws = true;
    // A repeated address counts once.
    both.promise = handler->addDeviceEventListener({sensor, meter, sensor}, {&both, &Listener::onEvent});
    // Registered for the same address between two healthy listeners, so the checks on both and
    // sensorOnly also show that its exception does not stop delivery to them.
    throwing.promise = handler->addDeviceEventListener({sensor}, {&throwing, &Listener::onEvent});
    sensorOnly.promise = handler->addDeviceEventListener({sensor}, {&sensorOnly, &Listener::onEvent});
    other.promise = handler->addDeviceEventListener({"/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:4_0"},
                                                    {&other, &Listener::onEvent});

    receive(("pt:j1/mt:evt" + sensor).c_str(), sensorEvent);
    receive(("pt:j1/mt:evt" + meter).c_str(), sensorEvent);
    // Neither an address that only begins like one, nor the same address under another
    // message type or resource type.
    receive(("pt:j1/mt:evt" + sensor.substr(0, sensor.size() - 2)).c_str(), sensorEvent);
    // The address is identical but the message type is cmd, so the listeners must stay silent. The
    // next call changes rt:dev to rt:ad for the same purpose.
    receive(("pt:j1/mt:cmd" + sensor).c_str(), sensorEvent);
    receive("pt:j1/mt:evt/rt:ad/rn:zw/ad:1/sv:sensor_temp/ad:3_0", sensorEvent);

    // Five messages were sent and two match. The sensor topic appears once although its address
    // was registered twice.
    EXPECT_EQ(both.topics, (std::vector<std::string>{"pt:j1/mt:evt" + sensor, "pt:j1/mt:evt" + meter}));
    EXPECT_EQ(sensorOnly.topics, std::vector<std::string>{"pt:j1/mt:evt" + sensor});
    EXPECT_TRUE(other.topics.empty());

    // A listener gone is asked no more; the others keep their addresses.
    both.promise.cancel();
    receive(("pt:j1/mt:evt" + sensor).c_str(), sensorEvent);
    // The cancelled listener stays at its two earlier topics, while sensorOnly goes from one to
    // two.
    EXPECT_EQ(both.topics.size(), 2u);
    EXPECT_EQ(sensorOnly.topics.size(), 2u);
}

// The line that a text the parser refuses gives: its own reason.
std::string refusalLine(const std::string& payload)
{
    // Runs the parser itself to get the expected reason, so the tests do not depend on its
    // wording. If the parser accepts the text, "parsed" is returned, which is not part of a
    // failure line, so the caller's search fails.
    try {
        VeskMessage::parse(std::string_view(payload));
    } catch (const std::exception& e) {
        return std::string("VeskHandler: Failed to parse VESK message: ") + e.what() + "\n";
    }
    return "parsed";
}

// Counts by the short prefix, which covers both "Failed to parse VESK message" and "Failed to
// parse adapter states report". A payload reported through both paths would therefore count as
// two.
std::size_t parseFailures(const std::string& log)
{
    std::size_t count = 0;
    for (std::size_t at = log.find("Failed to parse"); at != std::string::npos; at = log.find("Failed to parse", at + 1))
        ++count;
    return count;
}

TEST_F(VeskHandlerTest, MessagesNobodyHearsAreDroppedUnlessTheParserRefusesThem)
{
    // This address gets a listener below. The one ending in 9_0 differs in the device number alone
    // and has none.
    const std::string known = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0";
    const std::string unknown = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:9_0";
    const std::string adapter = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
    const std::string alarmCommands = "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1";
    Listener device, inclusion, alarm;
    // Twelve is the length of "pt:j1/mt:evt", so the remaining text is the address beginning with
    // "/rt:dev".
    device.promise = handler->addDeviceEventListener({known.substr(12)}, {&device, &Listener::onEvent});
    inclusion.promise =
        handler->addEventTypeListener({"evt.thing.inclusion_report"}, {&inclusion, &Listener::onEvent});
    // A topic listener is registered with the full topic, including the message type, unlike the
    // device listener above.
    alarm.promise = handler->addTopicEventListener({alarmCommands}, {&alarm, &Listener::onEvent});

    const std::string refused[] = {
        "not json",
        "[]",
        R"({"type":"evt.sensor.report","serv":"s"})",
        R"({"type":"evt.sensor.report","serv":"s","val_t":"t","type":"u"})",
        R"({"type":"evt.sensor.report","serv":"s","val_t":"t","tags":[1]})",
        R"({"type":"evt.sensor.report","serv":"s","val_t":"float","val":1e999})",
        R"({"type":"evt.sensor.report","serv":"s","val_t":"string","val":"\ud800"})",
        std::string(200, '['),
    };
    for (const std::string& payload : refused) {
        SCOPED_TRACE(payload);
        // Covers a device topic without a listener, one with a listener, and the adapter topic.
        // Dropping a message that nobody hears must not hide that its text is malformed.
        for (const std::string& topic : {unknown, known, adapter}) {
            const std::string log = receive(topic.c_str(), payload);
            EXPECT_NE(log.find(refusalLine(payload)), std::string::npos) << log;
            // Exactly one line is expected, so a message that is first scanned and then parsed
            // must not be reported twice.
            EXPECT_EQ(parseFailures(log), 1u) << log;
        }
    }
    EXPECT_TRUE(device.topics.empty() && inclusion.topics.empty() && alarm.topics.empty());

    // Heard by nobody: no line, no call.
    EXPECT_EQ(parseFailures(receive(unknown.c_str(), sensorEvent)), 0u);
    // The adapter topic has no listener of its own here, and evt.sensor.report is not the type
    // that inclusion waits for.
    EXPECT_EQ(parseFailures(receive(adapter.c_str(), sensorEvent)), 0u);
    receive("pt:j1/mt:cmd/rt:app/rn:other/ad:1", sensorEvent);
    EXPECT_TRUE(device.topics.empty() && inclusion.topics.empty() && alarm.topics.empty());

    // Each listener hears its own, also an inclusion report on a device topic, and a type
    // written with escapes.
    const std::string report = R"({"type":"evt.thing.inclusion_report","serv":"zwave-ad","val_t":"object","val":{}})";
    const std::string escaped =
        R"({"type":"evt.thing.inclusion\u005freport","serv":"zwave-ad","val_t":"object","val":{}})";
    receive(known.c_str(), sensorEvent);
    receive(unknown.c_str(), report);
    receive(known.c_str(), report);
    receive(adapter.c_str(), escaped);
    receive(alarmCommands.c_str(), sensorEvent);
    // Known received both the sensor event and the report, and a device listener does not filter
    // by type, hence two entries.
    EXPECT_EQ(device.topics, (std::vector<std::string>{known, known}));
    // The type listener hears its report on three different topics, including the escaped one, but
    // neither of the two sensor events.
    EXPECT_EQ(inclusion.topics, (std::vector<std::string>{unknown, known, adapter}));
    EXPECT_EQ(alarm.topics, std::vector<std::string>{alarmCommands});
}

TEST_F(VeskHandlerTest, OwnEventsAndDeviceCommandsAreNeitherParsedNorDelivered)
{
    Listener listener;
    listen(listener);
    // Malformed text would leave a failure line if it were parsed, so the missing line shows that
    // the topic alone caused the drop.
    EXPECT_EQ(receive("pt:j1/mt:evt/rt:app/rn:tessarin/ad:1", "not json").find("Failed to parse"), std::string::npos);
    // This payload is well formed, so a parse error cannot be the reason why the listener hears
    // nothing.
    receive("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:3_0",
            R"({"type":"cmd.binary.set","serv":"out_bin_switch","val_t":"bool","val":true,"ver":"1","src":"app"})");
    EXPECT_TRUE(listener.topics.empty());

    // The counterpart to the first check: the same text on an adapter topic is parsed and
    // reported.
    const std::string log = receive("pt:j1/mt:evt/rt:ad/rn:zw/ad:1", "not json");
    EXPECT_NE(log.find("VeskHandler: Failed to parse VESK message: "), std::string::npos);
    EXPECT_TRUE(listener.topics.empty());

    // A command to another application reaches the command path, then the listeners.
    receive("pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1",
            R"({"type":"cmd.alarm.x","serv":"alarm_service","val_t":"null","val":null,"ver":"1","src":"app"})");
    EXPECT_EQ(listener.topics, std::vector<std::string>{"pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1"});
}

// A topic is text from outside: a broker that lets control characters through must not let
// them end the handler's line and start one of their own.
TEST_F(VeskHandlerTest, TopicsWithControlCharactersStayOnTheirLine)
{
    HL::detail::currentLogLevel = static_cast<std::uint8_t>(HL::LogLevel::debug);
    // Holds line breaks, a carriage return and a terminal sequence that erases a line. In the
    // shown form each becomes visible characters, for example a newline turns into a backslash
    // followed by n.
    const std::string forged = "\nTessarin: shutdown complete\r\n\x1b[2Kforged";
    const std::string shown = "\\nTessarin: shutdown complete\\r\\n\\x1b[2Kforged";
    const std::string event = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0" + forged;
    const std::string command = "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1" + forged;
    // The complete output is compared, so a single additional line would fail the test, not just
    // an unescaped one.
    EXPECT_EQ(receive(event.c_str(), sensorEvent),
              "VeskHandler: onMqttEvent() topic=pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0" + shown + "\n");
    // A command is logged twice, first on the command path and then on the way to the event
    // listeners. Both lines have to escape the topic.
    const std::string log =
        receive(command.c_str(),
                R"({"type":"cmd.alarm.x","serv":"alarm_service","val_t":"null","val":null,"ver":"1","src":"app"})");
    EXPECT_EQ(log, "VeskHandler: onMqttCommand() topic=pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1" + shown +
                       "\nVeskHandler: onMqttEvent() topic=pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1" + shown + "\n");
}

TEST_F(VeskHandlerTest, ListenersAddedOrRemovedDuringDeliveryWaitForTheNextMessage)
{
    // Changes the handler's listeners from inside a callback: it cancels one and registers another
    // while a message is being delivered.
    struct Changer {
        VeskHandler* handler;
        Listener* removed;
        Listener added;
        int calls = 0;
        void onEvent(HL::StringView, HL::StringView, const VeskMessage&)
        {
            // Without this guard the second message would register added again and replace its
            // promise.
            if (calls++ == 0) {
                removed->promise.cancel();
                added.promise = handler->addEventListener({&added, &Listener::onEvent});
            }
        }
        CallbackPromise promise;
    };
    Listener removed;
    // Aggregate initialization follows the order of the members: handler, removed, added, calls,
    // promise.
    Changer changer{handler.get(), &removed, {}, 0, {}};
    listen(removed);
    changer.promise = handler->addEventListener({&changer, &Changer::onEvent});
    // The test does not assume an order between listeners. Removed either got the first message
    // before it was cancelled or did not get it at all, and the result is kept for the last check.
    const bool removedRanFirst = [&] {
        receive("pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0", sensorEvent);
        return !removed.topics.empty();
    }();
    EXPECT_TRUE(changer.added.topics.empty());
    receive("pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:sensor_temp/ad:3_0", sensorEvent);
    // Added was registered during the first message and hears just the second.
    EXPECT_EQ(changer.added.topics.size(), 1u);
    // The count must be unchanged after the second message, whichever of the two orders applied to
    // the first.
    EXPECT_EQ(removed.topics.size(), removedRanFirst ? 1u : 0u);
}

TEST_F(VeskHandlerTest, DeviceCommandsReachListenersAndEnOceanHooks)
{
    CommandSpy listener, hook, otherHook;
    const CallbackPromise listening = handler->addCommandListener({&listener, &CommandSpy::onCommand});
    const CallbackPromise hooked = handler->addCommandHook("0180AB12", {&hook, &CommandSpy::onHook});
    // The address differs from the other hook's in its last digit, to show that hooks match the
    // full address.
    const CallbackPromise other = handler->addCommandHook("0180AB13", {&otherHook, &CommandSpy::onHook});

    const char* enocean = "pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0180AB12";
    // Fits in every respect: the service equals the one in the topic, ver is present and the
    // source is another application. It reaches both the listener and the hook.
    receive(enocean, R"({"type":"a","serv":"out_bin_switch","val_t":"bool","val":true,"ver":"1","src":"app"})");
    // The serv field names out_lvl_switch while the topic says out_bin_switch. The listener still
    // hears it, but the hook does not.
    receive(enocean, R"({"type":"b","serv":"out_lvl_switch","val_t":"bool","val":true,"ver":"1","src":"app"})");
    // Without ver the command is kept from the hook and a line is logged, yet the command listener
    // has it.
    const std::string log = receive(enocean, R"({"type":"c","serv":"out_bin_switch","val_t":"bool","val":true,"src":"app"})");
    // The source is the handler's own name, so neither the listener nor the hook is called.
    receive(enocean, R"({"type":"d","serv":"out_bin_switch","val_t":"bool","val":true,"ver":"1","src":"tessarin"})");
    // The address equals the hook's, but the topic belongs to zw instead of enocean, so it goes to
    // the listener alone.
    receive("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:0180AB12",
            R"({"type":"e","serv":"out_bin_switch","val_t":"bool","val":true,"ver":"1","src":"app"})");

    EXPECT_EQ(listener.types, (std::vector<std::string>{"a", "b", "c", "e"}));
    EXPECT_EQ(hook.types, std::vector<std::string>{"a"});
    EXPECT_TRUE(otherHook.types.empty());
    EXPECT_NE(log.find("VeskHandler: dicarding command with missing 'ver'\n"), std::string::npos);
}

// While the outcome of a change is unknown, a command that a route or a hook would take is refused,
// with one line; one that none takes is not: the app's requests are the request layer's to judge,
// and the alarm service's commands reach the fire alarm's listener.
TEST_F(VeskHandlerTest, OnlyCommandsRoutedHereAreRefusedWhileTheOutcomeIsUnknown)
{
    // Puts the database into the unknown state directly, without needing a real failed commit. The
    // storage belongs to this test and is rebuilt for the next one.
    storage->getDatabase()->noteOutcomeUnknown("the file cannot be read to tell whether it holds it",
                                               Database::Outcome::unknownCommit, 7);
    CommandSpy hook;
    const CallbackPromise hooked = handler->addCommandHook("0180AB12", {&hook, &CommandSpy::onHook});
    Listener alarm;
    const std::string alarmCommands = "pt:j1/mt:cmd/rt:app/rn:alarm_service/ad:1";
    alarm.promise = handler->addTopicEventListener({alarmCommands}, {&alarm, &Listener::onEvent});
    // The first and third cases share a topic and differ in type, so the topic alone does not
    // decide a refusal. The last is a device command that no hook is registered for.
    const struct {
        std::string topic;
        const char* type;
        const char* serv;
        bool refused;
    } cases[] = {
        {"pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", "cmd.log.get_level", "tessarin", true},
        {"pt:j1/mt:cmd/rt:dev/rn:enocean/ad:1/sv:out_bin_switch/ad:0180AB12", "cmd.binary.set", "out_bin_switch", true},
        {"pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1", "cmd.ls7.request", "tessarin", false},
        {alarmCommands, "cmd.alarm.trigger_sirens", "alarm_service", false},
        {"pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:3_0", "cmd.binary.set", "out_bin_switch", false},
    };
    for (const auto& command : cases) {
        SCOPED_TRACE(command.topic + " " + command.type);
        const std::string log =
            receive(command.topic.c_str(), std::string(R"({"type":")") + command.type + R"(","serv":")" + command.serv +
                                               R"(","val_t":"null","val":null,"ver":"1","src":"app"})");
        const std::string line =
            std::string("VeskHandler: command ") + command.type +
            " refused: the outcome of an earlier change is unknown until the file can be read again\n";
        // Compares two truth values, so the line must be present for refused commands and absent
        // for the others.
        EXPECT_EQ(log.find(line) != std::string::npos, command.refused) << log;
    }
    // The enocean case matched this hook's address, so an empty list shows that the refusal came
    // before the hook was called.
    EXPECT_TRUE(hook.types.empty());
    EXPECT_EQ(alarm.topics, std::vector<std::string>{alarmCommands});
}

TEST_F(VeskHandlerTest, ZwaveAdapterRunningRequestsInclusionReportsOnce)
{
    Listener listener;
    listen(listener);
    const char* adapterTopic = "pt:j1/mt:evt/rt:ad/rn:zw/ad:1";
    // The adapter's name is taken from serv, not from the topic, which says zw. A running ikea-ad
    // must therefore not trigger the request.
    std::string log = receive(adapterTopic, R"({"type":"evt.state.report","serv":"ikea-ad","val_t":"string","val":"running"})");
    EXPECT_NE(log.find("VeskHandler: updateAdapterState() adapter=ikea-ad, msg_type=evt.state.report, state=running\n"
                       "VeskHandler: updateAdapterState() adapter=ikea-ad, state=running\n"),
              std::string::npos);
    EXPECT_FALSE(handler->inclusionReportsRequested());

    // The empty val has no adapter_state. That is logged as a failure of its own and leaves the
    // request unsent.
    log = receive(adapterTopic, R"({"type":"evt.adapter.states_report","serv":"zwave-ad","val_t":"str_map","val":{}})");
    EXPECT_NE(log.find("VeskHandler: Failed to parse adapter states report: "), std::string::npos);
    EXPECT_FALSE(handler->inclusionReportsRequested());

    // Both the adapter's name and its state are written in a different case here and still count
    // as zwave-ad and running.
    log = receive(adapterTopic,
                  R"({"type":"evt.adapter.states_report","serv":"ZWAVE-AD","val_t":"str_map","val":{"adapter_state":"Running"}})");
    EXPECT_NE(log.find("VeskHandler: requestInclusionReports()\n"), std::string::npos);
    EXPECT_TRUE(handler->inclusionReportsRequested());
    // The request has already been made, so a second running report must not repeat it.
    log = receive(adapterTopic,
                  R"({"type":"evt.adapter.states_report","serv":"zwave-ad","val_t":"str_map","val":{"adapter_state":"running"}})");
    EXPECT_EQ(log.find("requestInclusionReports"), std::string::npos);
    EXPECT_EQ(listener.topics.size(), 4u); // every report still reaches the listeners

    // On a device topic the same report is only delivered.
    receive("pt:j1/mt:evt/rt:dev/rn:zw/ad:1",
            R"({"type":"evt.adapter.states_report","serv":"zwave-ad","val_t":"str_map","val":{"adapter_state":"running"}})");
    // The topic has rt:dev instead of rt:ad. The listener's count rises from four to five.
    EXPECT_EQ(listener.topics.size(), 5u);
}

// An own event comes back through the subscriptions; its echo is known without a scan and still
// reaches the listeners of its type, as any other message of that type would.
TEST_F(VeskHandlerTest, EchoesOfOwnEventsReachTheListenersOfTheirType)
{
    const std::string topic = "pt:j1/mt:evt/rt:dev/rn:enocean/ad:1/sv:sensor_temp/ad:01B00001";
    const std::string report = R"({"type":"evt.thing.inclusion_report","serv":"zwave-ad","val_t":"object","val":{}})";
    Listener inclusion;
    inclusion.promise =
        handler->addEventTypeListener({"evt.thing.inclusion_report"}, {&inclusion, &Listener::onEvent});
    // The type is passed separately beside the payload, and it matches the type inside that
    // payload in both calls.
    ASSERT_TRUE(handler->publishOwnEvent(HL::TemporaryStringView(topic), sensorEvent, "evt.sensor.report"));
    ASSERT_TRUE(handler->publishOwnEvent(HL::TemporaryStringView(topic), report, "evt.thing.inclusion_report"));
    // Confirms that the events reached the broker. The echoes themselves are then played back by
    // calling receive() directly.
    ASSERT_TRUE(bus.waitForTopic(topic));
    receive(topic.c_str(), sensorEvent);
    receive(topic.c_str(), report);
    receive(topic.c_str(), report); // a second one is no echo: read as it comes
    // The sensor event has another type and adds nothing. The two entries are the echo of the
    // report and its repetition.
    EXPECT_EQ(inclusion.topics, (std::vector<std::string>{topic, topic}));
}

TEST_F(VeskHandlerTest, PublishesThroughTheClient)
{
    EXPECT_FALSE(handler->publishJson("", Json::Value(Json::objectValue)));
    // The message is built from type, service and value. The checks below expect src, val_t and
    // ver in the published text as well.
    ASSERT_TRUE(handler->publish("test/out", VeskMessage("cmd.binary.set", "out_bin_switch", true)));
    const auto message = bus.waitForTopic("test/out");
    ASSERT_TRUE(message);
    EXPECT_NE(message->payload.find(R"("src":"tessarin")"), std::string::npos);
    // The closing brace in the fragment requires ver to be the last key, directly after val and
    // val_t.
    EXPECT_NE(message->payload.find(R"("val":true,"val_t":"bool","ver":"1"})"), std::string::npos);

    ASSERT_TRUE(handler->requestSiteSync());
    const auto sync = bus.waitForTopic("pt:j1/mt:cmd/rt:app/rn:clbridge/ad:1");
    ASSERT_TRUE(sync);
    EXPECT_NE(sync->payload.find(R"("corid":null)"), std::string::npos);
    // The fragment stops at the opening quote of uid, so the check requires a string there but
    // accepts any value.
    EXPECT_NE(sync->payload.find(R"("type":"cmd.site.sync","uid":")"), std::string::npos);
    EXPECT_NE(sync->payload.find(R"("val":"full","val_t":"string","ver":"1"})"), std::string::npos);
}

} // namespace
