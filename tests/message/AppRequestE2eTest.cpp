#include <civetweb.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "bench/support/ResidentMemory.h"
#include "harness/Harness.h"
#include "util/Format.h"
#include "util/Memory.h"
#include "util/log.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* requestTopic = "pt:j1/mt:cmd/rt:app/rn:tessarin/ad:1";
constexpr const char* replyTopic = "pt:j1/mt:rsp/rt:app/rn:e2e/ad:1";

// The text as a log line shows it.
std::string shownInLog(std::string_view text)
{
    std::string shown(HL::escapedSize(text), '?');
    HL::escapeInto({shown.data(), shown.size()}, text);
    return shown;
}

// The daemon with its broker and two app clients connected.
class AppRequests : public e2e::DaemonFixture {
protected:
    void SetUp() override
    {
        DaemonFixture::SetUp();
        ASSERT_TRUE(daemon.start());
        ASSERT_TRUE(first.connect());
        ASSERT_TRUE(second.connect());
    }

    // Bus requests reach the daemon once it has subscribed: ask until one is answered. Each
    // question has its own uid and only the answer to the last counts: an earlier one answered
    // late comes before it, so that no answer to a question of here follows the return.
    bool busServed()
    {
        return e2e::eventually([&] {
            const std::string uid = "served-" + std::to_string(++probes_);
            json request = busRequest({{"cmd", "get"}, {"component", "house"}, {"id", 1}});
            request["uid"] = uid;
            const size_t from = bus.count();
            return bus.publish(requestTopic, request.dump()) &&
                   bus.waitFor(
                          [&](const e2e::MqttMessage& m) {
                              return m.topic == replyTopic && m.payload.find('"' + uid + '"') != std::string::npos;
                          },
                          200ms, from)
                       .has_value();
        });
    }

    // The one error text of a final response.
    static std::string errorOf(const std::optional<json>& response)
    {
        if (!response)
            return "<no response>";
        const json& data = (*response)["msg"]["data"];
        if (data["success"] != false || !data["errors"].is_array() || data["errors"].size() != 1)
            return "<not one error>: " + response->dump();
        return data["errors"][0]["msg"].get<std::string>();
    }

    static std::string frame(const json& data)
    {
        return json{{"ver", "amberQuay"}, {"msg", {{"type", "request"}, {"dst", "tessarin"}, {"src", "app"}, {"data", data}}}}
            .dump();
    }

    static json busRequest(const json& val)
    {
        return {{"ver", "1"},     {"type", "cmd.ls7.request"}, {"val_t", "object"}, {"resp_to", replyTopic},
                {"uid", "bus-1"}, {"src", "cloud"},            {"val", val}};
    }

    e2e::AppClient first;
    e2e::AppClient second;

private:
    int probes_ = 0;
};

TEST_F(AppRequests, RequestIsEchoedToTheOtherClientsAndAnsweredToItsSender)
{
    json data = {{"cmd", "get"}, {"component", "device"}, {"id", 5}, {"requestId", 9}};
    const std::string canonical =
        R"({"msg":{"data":{"cmd":"get","component":"device","id":5,"requestId":9},"dst":"tessarin","src":"app",)"
        R"("type":"request","user":null},"ver":"amberQuay"})";

    const std::optional<json> response = first.request(data);
    ASSERT_TRUE(response);
    EXPECT_EQ((*response)["msg"]["data"]["requestId"], 9);
    EXPECT_EQ((*response)["msg"]["dst"], "app");
    EXPECT_TRUE(second.waitFor([&](const json& frame) { return frame == json::parse(canonical); }));
    EXPECT_TRUE(daemon.waitForLine("Message: processing " + canonical));
    for (const std::string& text : first.frames())
        EXPECT_NE(text, canonical) << "the sender got its own request back";
}

TEST_F(AppRequests, EveryRefusalIsAnsweredOnceWithItsText)
{
    struct Refusal {
        json data;
        const char* text;
    };
    const Refusal cases[] = {
        {{{"component", "device"}}, "cmd must be a string"},
        {{{"cmd", "fly"}}, "cmd has unsupported value"},
        {{{"cmd", "get"}, {"component", 5}}, "component must be null or a string"},
        {{{"cmd", "get"}, {"component", "Device"}}, "component has unsupported value"},
        {{{"cmd", "get"}, {"component", "device"}}, "id must be specified when getting this component"},
        {{{"cmd", "get"}, {"component", "state"}, {"id", 1}}, "getting this component is not supported"},
        {{{"cmd", "get"}, {"component", "house"}, {"id", 1}}, "id must =null when getting this component"},
        {{{"cmd", "set"}, {"component", nullptr}}, "Setting a null does not make any sense."},
        {{{"cmd", "set"}, {"component", "timer"}}, "Setting that component is not supported."},
        {{{"cmd", "add"}}, "Adding a new null does not make any sense."},
        {{{"cmd", "add"}, {"component", "error"}}, "Adding that component is not supported."},
        {{{"cmd", "delete"}}, "Deleting a null does not make any sense."},
        {{{"cmd", "delete"}, {"component", "house"}}, "Deleting that component is not supported."},
        {{{"cmd", "delete"}, {"component", "mode"}}, "Just like energy, modes can neither be created nor destroyed."},
        {{{"cmd", "vesk"}, {"component", "room"}}, "cmd='vesk' is only supported for devices."},
        {{{"cmd", "edit"}}, "Editing a null does not make any sense."},
        {{{"cmd", "edit"}, {"component", "state"}}, "Editing that component is not supported."},
    };
    for (const Refusal& test : cases) {
        json data = test.data;
        EXPECT_EQ(errorOf(first.request(data)), test.text) << test.data.dump();
    }
    first.expectSingleResponses();
}

TEST_F(AppRequests, MalformedFramesAreDroppedWithTheirReason)
{
    struct Dropped {
        std::string frame;
        const char* reason;
    };
    const Dropped cases[] = {
        {"hello", "the message is not valid JSON."},
        {R"({"ver":7,"msg":{}})", "protocol version is unsupported."},
        {R"({"ver":"amberQuay"})", "msg is not an object."},
        {R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"","data":{"cmd":"get"}}})",
         "msg.src is invalid."},
        {"{\"ver\":\"amberQuay\",\"msg\":{\"type\":\"request\",\"dst\":\"tessarin\",\"src\":\"app\","
         "\"data\":{\"cmd\":\"add\",\"component\":\"room\",\"client\":{\"name\":\"K\xFC" "che\"}}}}",
         "the message is not valid UTF-8."},
    };
    for (const Dropped& test : cases) {
        const size_t from = daemon.lineCount();
        ASSERT_TRUE(first.send(test.frame));
        EXPECT_TRUE(
            daemon.waitForLine("Message: dropping " + shownInLog(test.frame) + " - " + test.reason, e2e::kWait, from));
    }
    // Nothing was answered, and the connection still serves requests.
    json data = {{"cmd", "get"}, {"component", "house"}, {"id", 1}};
    EXPECT_EQ(errorOf(first.request(data)), "id must =null when getting this component");
    for (const std::string& text : first.frames())
        EXPECT_EQ(text.find("\"requestId\":null"), std::string::npos) << text;
}

// Each of these once overflowed the stack of the server thread that read it.
TEST_F(AppRequests, DeeplyNestedFramesAreDroppedAndTheServerLives)
{
    std::string objects;
    for (int i = 0; i < 140; ++i)
        objects += R"({"a":)";
    const std::string deepParam = frame({{"cmd", "set"}, {"component", "device"}, {"id", 1}, {"param", "@"}});
    const std::string frames[] = {
        std::string(190, '['),
        objects,
        deepParam.substr(0, deepParam.find("\"@\"")) + std::string(190, '[') + std::string(190, ']') +
            deepParam.substr(deepParam.find("\"@\"") + 3),
    };
    for (const std::string& text : frames) {
        const size_t from = daemon.lineCount();
        ASSERT_TRUE(first.send(text));
        EXPECT_TRUE(daemon.waitForLine("Message: dropping " + text + " - the message is not valid JSON.", e2e::kWait,
                                       from));
    }
    // On the bus too.
    ASSERT_TRUE(busServed());
    const std::string deepBus = busRequest({{"cmd", "get"}}).dump();
    const std::string payload = deepBus.substr(0, deepBus.size() - 1) + R"(,"x":)" + std::string(190, '[') + "}";
    size_t from = daemon.lineCount();
    ASSERT_TRUE(bus.publish(requestTopic, payload));
    EXPECT_TRUE(daemon.waitForLine("Lodestar VESK: dropping " + payload + " - the message is not valid JSON.",
                                   e2e::kWait, from));
    json data = {{"cmd", "get"}, {"component", "house"}, {"id", 1}};
    EXPECT_EQ(errorOf(second.request(data)), "id must =null when getting this component");
    EXPECT_TRUE(daemon.running());
}

// Each of these could be read as another request than the one its text shows: a name given
// twice, a second document or a zero byte after the first, halves of two surrogate pairs
// joined into one character. The reader takes none of them for JSON.
TEST_F(AppRequests, FramesThatCouldMeanTwoThingsAreDropped)
{
    const std::string get = frame({{"cmd", "get"}, {"component", "house"}, {"id", 1}});
    const std::string reset = frame({{"cmd", "delete"}, {"component", "config"}});
    const std::string twice = R"({"cmd":"get","cmd":"delete","component":"house","component":"config"})";
    const std::string withData = frame({{"cmd", "get"}, {"component", "@"}});
    const auto dataOf = [&](const std::string& data) {
        const size_t start = withData.find(R"("data":)") + 7;
        return withData.substr(0, start) + data + withData.substr(withData.find('}', start) + 1);
    };
    const std::string frames[] = {
        dataOf(twice),
        get + reset,
        get + std::string(1, '\0') + reset,
        dataOf(R"({"cmd":"add","component":"room","param":{"type":"kitchen"},"client":{"name":"\ud800\u0041"}})"),
        dataOf(R"({"cmd":"add","component":"room","param":{"type":"kitchen"},"client":{"name":"\ud800\ud800\udc00"}})"),
    };
    for (const std::string& text : frames) {
        const size_t sent = daemon.lineCount();
        ASSERT_TRUE(first.send(text));
        EXPECT_TRUE(daemon.waitForLine("Message: dropping " + shownInLog(text) + " - the message is not valid JSON.",
                                       e2e::kWait, sent));
    }
    // The same on the bus.
    ASSERT_TRUE(busServed());
    const std::string onBus = busRequest({{"cmd", "@"}}).dump();
    const std::string busTwice =
        onBus.substr(0, onBus.find(R"({"cmd":"@"})")) + twice + onBus.substr(onBus.find(R"("@"})") + 4);
    const size_t sent = daemon.lineCount();
    ASSERT_TRUE(bus.publish(requestTopic, busTwice));
    EXPECT_TRUE(daemon.waitForLine("Lodestar VESK: dropping " + busTwice + " - the message is not valid JSON.",
                                   e2e::kWait, sent));

    // A frame is either dropped or processed: none of them was run, and the connection still
    // serves requests.
    json data = {{"cmd", "get"}, {"component", "house"}, {"id", 1}};
    EXPECT_EQ(errorOf(first.request(data)), "id must =null when getting this component");
    EXPECT_EQ(daemon.countLines("factory"), 0u);
}

// A number outside the JSON grammar must not be read as another number: "delay":- taken as 0
// would set the fire alarm's delay to nothing and escalate every alarm at once. Such text, a
// number beyond a double's range and a byte order mark are not JSON on any road: app frames
// over the WebSocket and the bus, bus commands and reports are dropped with their line,
// unanswered, changing nothing.
TEST_F(AppRequests, MalformedNumbersAreNotJsonOnAnyRoad)
{
    ASSERT_TRUE(busServed());
    json edit = {{"cmd", "edit"}, {"component", "service"}, {"id", "fireAlarm"}, {"param", {{"delay", 300}}}};
    const std::optional<json> edited = first.request(edit);
    ASSERT_TRUE(edited);
    ASSERT_EQ(e2e::field(*edited, "/msg/data/success"), true);
    const std::string bom = "\xEF\xBB\xBF";
    const std::string numbers[] = {"-", "05", "-01", "5.", "-.5", "1.e2", "+5", ".5", "1e", "0x10", "NaN", "1e400", "-1e400"};
    const auto editWith = [](const std::string& delay) {
        return R"({"cmd":"edit","component":"service","id":"fireAlarm","param":{"delay":)" + delay +
               R"(},"requestId":"bad"})";
    };
    const auto wsFrame = [](const std::string& data) {
        return R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"app","data":)" + data + "}}";
    };
    const auto busFrame = [](const std::string& data) {
        return R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":")" + std::string(replyTopic) +
               R"(","uid":"bad","src":"cloud","val":)" + data + "}";
    };
    std::vector<std::pair<std::string, std::string>> app; // {frame, payload on the bus}
    for (const std::string& number : numbers) app.emplace_back(wsFrame(editWith(number)), busFrame(editWith(number)));
    app.emplace_back(bom + wsFrame(editWith("5")), bom + busFrame(editWith("5")));

    const size_t busFrom = bus.count();
    for (const auto& [text, payload] : app) {
        SCOPED_TRACE(text);
        size_t from = daemon.lineCount();
        ASSERT_TRUE(first.send(text));
        EXPECT_TRUE(daemon.waitForLine("Message: dropping " + text + " - the message is not valid JSON.", e2e::kWait,
                                       from));
        from = daemon.lineCount();
        ASSERT_TRUE(bus.publish(requestTopic, payload));
        EXPECT_TRUE(daemon.waitForLine("Lodestar VESK: dropping " + payload + " - the message is not valid JSON.",
                                       e2e::kWait, from));
    }

    // The daemon's own commands and the adapters' reports.
    const std::string setLevel = R"({"serv":"tessarin","type":"cmd.log.set_level","val_t":"string","val":"warn",)"
                                 R"("ver":"1","src":"e2e","props":{},"tags":[],"n":)";
    const std::string report = R"({"serv":"out_bin_switch","type":"evt.binary.report","val_t":"bool","val":true,)"
                               R"("ver":"1","props":{},"tags":[],"n":)";
    const std::string reportTopic = "pt:j1/mt:evt/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:12_0";
    struct BusCase {
        std::string topic;
        std::string payload;
        std::string line;
    };
    std::vector<BusCase> onBus;
    for (const std::string& number : {std::string("-"), std::string("05"), std::string("1e400")}) {
        onBus.push_back({requestTopic, setLevel + number + "}",
                         "VESK command: dropping " + setLevel + number + "} - the message is not valid JSON."});
        onBus.push_back({reportTopic, report + number + "}", "VeskHandler: Failed to parse VESK message: "});
    }
    onBus.push_back({requestTopic, bom + setLevel + "1}",
                     "VESK command: dropping " + bom + setLevel + "1} - the message is not valid JSON."});
    onBus.push_back({reportTopic, bom + report + "1}", "VeskHandler: Failed to parse VESK message: "});
    for (const BusCase& c : onBus) {
        SCOPED_TRACE(c.payload);
        const size_t from = daemon.lineCount();
        ASSERT_TRUE(bus.publish(c.topic, c.payload));
        EXPECT_TRUE(daemon.waitForLine([&](std::string_view line) { return line.rfind(c.line, 0) == 0; }, e2e::kWait,
                                       from));
    }

    // Nothing was answered or changed.
    json get = {{"cmd", "get"}, {"component", "service"}, {"id", "fireAlarm"}};
    const std::optional<json> fireAlarm = second.request(get);
    ASSERT_TRUE(fireAlarm);
    EXPECT_EQ(e2e::field(*fireAlarm, "/msg/data/param/delay"), 300);
    for (const std::string& text : first.frames()) EXPECT_EQ(text.find(R"("requestId":"bad")"), std::string::npos);
    const std::vector<e2e::MqttMessage> messages = bus.messages();
    for (size_t i = busFrom; i < messages.size(); ++i) {
        if (messages[i].topic == requestTopic || messages[i].topic == reportTopic) continue; // the test's own
        EXPECT_EQ(messages[i].payload.find(R"("bad")"), std::string::npos) << messages[i].payload;
        EXPECT_EQ(messages[i].payload.find("level_report"), std::string::npos) << messages[i].payload;
    }
}

// ThreadSanitizer keeps shadow memory of several times every byte the daemon touches.
#ifdef __SANITIZE_THREAD__
constexpr long shadowFactor = 5;
#else
constexpr long shadowFactor = 1;
#endif

// Reading a value takes many times its text: a frame of millions of values once took the
// daemon from 8 MB to over a gigabyte. It is refused before anything is built.
TEST_F(AppRequests, AFrameOfMillionsOfValuesIsRefusedWithoutTheMemory)
{
    std::string zeros = "[0";
    for (int i = 1; i < 2'000'000; ++i) zeros += ",0";
    zeros += "]";
    const std::string request = frame({{"cmd", "get"}, {"component", "house"}, {"param", "@"}});
    const size_t at = request.find("\"@\"");
    const std::string large = request.substr(0, at) + zeros + request.substr(at + 3);
    const std::string onBus = busRequest({{"cmd", "get"}, {"param", "@"}}).dump();
    const size_t busAt = onBus.find("\"@\"");
    const std::string busLarge = onBus.substr(0, busAt) + zeros + onBus.substr(busAt + 3);
    ASSERT_TRUE(busServed());

    const long start = peakResidentKiB(daemon.pid());
    ASSERT_GT(start, 0);
    size_t from = daemon.lineCount();
    ASSERT_TRUE(first.send(large));
    EXPECT_TRUE(daemon.waitForLine("Message: dropping ", e2e::kWait, from));
    from = daemon.lineCount();
    ASSERT_TRUE(bus.publish(requestTopic, busLarge));
    EXPECT_TRUE(daemon.waitForLine("Lodestar VESK: dropping ", e2e::kWait, from));
    // The daemon reads a bus payload on more than one road: all are done when a request
    // after it is answered.
    EXPECT_TRUE(busServed());
    const long peak = peakResidentKiB(daemon.pid());
    EXPECT_LT(peak - start, shadowFactor * 16 * 1024) << "from " << start << " KiB to " << peak << " KiB";
}

TEST_F(AppRequests, FramesOverTheLimitAreDroppedWithOneLine)
{
    const std::string request = frame({{"cmd", "get"}, {"component", "house"}, {"id", 1}, {"pad", ""}});
    const size_t pad = request.find("\"pad\":\"") + 7;
    const std::string large = request.substr(0, pad) + std::string(HL::maxPayloadBytes + 1 - request.size(), 'x') +
                              request.substr(pad);
    const size_t from = daemon.lineCount();
    ASSERT_TRUE(first.send(large));
    const std::string line = "Message: dropping a frame of " + std::to_string(HL::maxPayloadBytes + 1)
        + " bytes: more than " + std::to_string(HL::maxPayloadBytes) + " bytes";
    EXPECT_TRUE(daemon.waitForLine(line, e2e::kWait, from));
    json data = {{"cmd", "get"}, {"component", "house"}, {"id", 1}};
    EXPECT_EQ(errorOf(first.request(data)), "id must =null when getting this component");
    // The answer can overtake the daemon's log line on its way to this process.
    ASSERT_TRUE(daemon.waitForLine("Message: processing", e2e::kWait, from));
    EXPECT_EQ(daemon.countLines("Message: processing"), 1u);
}

// A log line is built in a buffer of 64 KiB whose first part that does not fit ends it: a frame
// just under that once lost the reason, one over it its text as well. The text is cut instead,
// before a character of several bytes, and a text that fits stays whole.
TEST_F(AppRequests, DroppedFramesOfAnySizeEndTheirLineWithTheReason)
{
    struct Dropped {
        bool onBus;
        std::string tag;
        std::string text; // '@' stands for the padding
        std::string reason;
        std::string unit = "x"; // what the padding repeats
    };
    const std::string euro = "\xE2\x82\xAC";
    const std::string busHead =
        R"({"ver":"1","type":"cmd.ls7.request","val_t":"object","resp_to":")" + std::string(replyTopic) + R"(",)";
    const Dropped cases[] = {
        {false, "Message", R"({"ver":"amberQuay","pad":"@")", "the message is not valid JSON."},
        {false, "Message", R"(["@"])", "the message is not an object."},
        {false, "Message",
         R"({"ver":"amberQuay","msg":{"type":"request","dst":"tessarin","src":"","data":{}},"pad":"@"})",
         "msg.src is invalid."},
        {false, "Message", "{\"ver\":\"K\xFC\",\"pad\":\"@\"}", "the message is not valid UTF-8."},
        // The cut meets a character of three bytes at each of its bytes.
        {false, "Message", R"({"ver":"@"})", "protocol version is unsupported.", euro},
        {false, "Message", R"({"ver":"a@"})", "protocol version is unsupported.", euro},
        {false, "Message", R"({"ver":"aa@"})", "protocol version is unsupported.", euro},
        {true, "Lodestar VESK", "{@", "the message is not valid JSON."},
        {true, "Lodestar VESK", busHead + R"("uid":5,"val":{},"pad":"@"})", "uid is invalid."},
        {true, "Message", busHead + R"("pad":"@"})", "val is not an object."},
    };
    const size_t lineBytes = HL::LogLineBuffer::capacity() - 1; // a line's bytes, its newline aside
    ASSERT_TRUE(busServed());
    for (const Dropped& c : cases) {
        const std::string prefix = c.tag + ": dropping ", suffix = " - " + c.reason;
        const size_t room = lineBytes - prefix.size() - suffix.size(); // the longest text kept whole
        const size_t at = c.text.find('@');
        const size_t smallest = c.text.size() - 1;
        for (const size_t size : {smallest, room, room + 1, size_t{65520}, size_t{65537}, size_t{1} << 20}) {
            const size_t units = (size - smallest) / c.unit.size();
            std::string padding;
            for (size_t i = 0; i < units; ++i) padding += c.unit;
            padding.append(size - smallest - padding.size(), 'x');
            const std::string text = c.text.substr(0, at) + padding + c.text.substr(at + 1);
            SCOPED_TRACE(c.tag + " " + c.reason + ", " + std::to_string(size) + " bytes");

            const size_t from = daemon.lineCount();
            ASSERT_TRUE(c.onBus ? bus.publish(requestTopic, text) : first.send(text));
            std::string line;
            ASSERT_TRUE(daemon.waitForLine(
                [&](std::string_view candidate) {
                    if (!candidate.starts_with(prefix)) return false;
                    line = candidate;
                    return true;
                },
                e2e::kWait, from));
            EXPECT_LE(line.size(), lineBytes);
            ASSERT_TRUE(line.ends_with(suffix))
                << "ends: " << line.substr(line.size() - std::min<size_t>(line.size(), 80));
            const std::string kept = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
            const std::string shown = shownInLog(text);
            EXPECT_TRUE(shown.starts_with(kept));
            // Whole when it fits; else cut by at most the start of one character's form.
            EXPECT_GE(kept.size(), shown.size() <= room ? shown.size() : room - 3);
            EXPECT_TRUE(HL::isValidUtf8(line));
        }
    }
}

// Dropped text written as it came would start lines of its own that read as the daemon's,
// and send its escape sequences to the terminal. On every road it stays on its drop line,
// escaped, between the tag and the reason; so does a name in a refusal.
TEST_F(AppRequests, ForgedLinesInReceivedTextStayOnTheirLine)
{
    const std::string forged = "not json\nTessarin: shutdown complete\r\n\x1b[2Kforged: second\nthird";
    const std::string shown = R"(not json\nTessarin: shutdown complete\r\n\x1b[2Kforged: second\nthird)";
    const std::string reason = " - the message is not valid JSON.";
    const std::string setLevel =
        R"({"ver":"1","serv":"tessarin","type":"cmd.log.set_level","val_t":"string","src":"e2e","val":)" +
        json(forged).dump() + "}";
    ASSERT_TRUE(busServed());
    const size_t from = daemon.lineCount();
    ASSERT_TRUE(first.send(forged));
    ASSERT_TRUE(bus.publish(requestTopic, forged));
    ASSERT_TRUE(bus.publish("pt:j1/mt:cmd/rt:dev/rn:zw/ad:1/sv:out_bin_switch/ad:12_0", forged));
    ASSERT_TRUE(bus.publish(requestTopic, setLevel));

    const std::string expected[] = {
        "Message: dropping " + shown + reason,
        "Lodestar VESK: dropping " + shown + reason,
        "VESK command: dropping " + shown + reason, // the app's topic is a command topic too
        "VESK command: dropping " + shown + reason, // the device command
        "VESK Tessarin: Got cmd.log.set_level with val=\"" + shown + "\", which is not a supported log level",
    };
    for (const std::string& line : expected)
        EXPECT_TRUE(daemon.waitForLine([&](std::string_view candidate) { return candidate == line; }, e2e::kWait, from))
            << line;
    EXPECT_TRUE(e2e::eventually([&] { return daemon.countLines("VESK command: dropping " + shown + reason) == 2; }));

    const std::vector<std::string> lines = daemon.lines();
    for (size_t i = from; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_FALSE(line.starts_with("Tessarin: shutdown complete") || line.starts_with("third") ||
                     line.starts_with("forged"))
            << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
}

TEST_F(AppRequests, BinaryFramesAreIgnoredAndTheConnectionStaysOpen)
{
    mg_connection* raw = nullptr;
    char error[256] = "";
    raw = mg_connect_websocket_client("127.0.0.1", 1989, 0, error, sizeof error, "/", nullptr, nullptr, nullptr,
                                      nullptr);
    ASSERT_NE(raw, nullptr) << error;
    const std::string request = frame({{"cmd", "get"}, {"component", "device"}, {"id", 1}});
    EXPECT_GT(mg_websocket_client_write(raw, MG_WEBSOCKET_OPCODE_BINARY, request.data(), request.size()), 0);
    // The binary frame is neither handled nor echoed; a text frame after it on the same connection is.
    EXPECT_GT(mg_websocket_client_write(raw, MG_WEBSOCKET_OPCODE_TEXT, request.data(), request.size()), 0);
    EXPECT_TRUE(first.waitFor([](const json& f) { return e2e::field(f, "/msg/type") == "request"; }));
    // A handled binary frame would have been logged before the text frame that followed it.
    ASSERT_TRUE(daemon.waitForLine("Message: processing"));
    EXPECT_EQ(daemon.countLines("Message: processing"), 1u);
    mg_close_connection(raw);
}

TEST_F(AppRequests, BusRequestIsAnsweredOnItsReplyTopicAndEchoedToEveryClient)
{
    ASSERT_TRUE(busServed());
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(requestTopic, busRequest({{"cmd", "get"}, {"component", "house"}, {"id", 3}, {"requestId", "r"}}).dump()));
    const std::optional<e2e::MqttMessage> reply = bus.waitForTopic(replyTopic, e2e::kWait, from);
    ASSERT_TRUE(reply);
    const json answer = json::parse(reply->payload);
    EXPECT_EQ(answer["type"], "evt.ls7.response");
    EXPECT_EQ(answer["corid"], "bus-1");
    EXPECT_FALSE(answer.contains("src"));
    EXPECT_EQ(answer["val"]["requestId"], "r");
    EXPECT_EQ(answer["val"]["errors"][0]["msg"], "id must =null when getting this component");
    for (e2e::AppClient* client : {&first, &second})
        EXPECT_TRUE(client->waitFor([](const json& f) {
            return e2e::field(f, "/msg/type") == "request" && e2e::field(f, "/msg/src") == "cloud" &&
                   e2e::field(f, "/msg/user").is_null() && e2e::field(f, "/msg/data/requestId") == "r";
        }));
}

TEST_F(AppRequests, MalformedBusRequestsAreDroppedWithTheirReason)
{
    struct Dropped {
        json payload;
        const char* line;
    };
    json noVal = busRequest({});
    noVal.erase("val");
    json numericUid = busRequest({{"cmd", "get"}});
    numericUid["uid"] = 12;
    json longTopic = busRequest({{"cmd", "get"}});
    longTopic["resp_to"] = "pt:j1/mt:rsp/" + std::string(116, 'a');
    json blank = busRequest({{"cmd", "get"}});
    blank["resp_to"] = "pt:j1/mt:rsp/a b";
    const Dropped cases[] = {
        {noVal, "Message: dropping "},
        {numericUid, "Lodestar VESK: dropping "},
        {longTopic, "Lodestar VESK: dropping "},
        {blank, "Lodestar VESK: dropping "},
    };
    const char* reasons[] = {"val is not an object.", "uid is invalid.", "resp_to is too long.", "resp_to is invalid."};
    ASSERT_TRUE(busServed());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const std::string payload = cases[i].payload.dump();
        const size_t from = daemon.lineCount();
        ASSERT_TRUE(bus.publish(requestTopic, payload));
        EXPECT_TRUE(daemon.waitForLine(cases[i].line + payload + " - " + reasons[i], e2e::kWait, from));
    }
    // A refused command on the bus is answered there.
    const size_t from = bus.count();
    ASSERT_TRUE(bus.publish(requestTopic, busRequest({{"cmd", 4}}).dump()));
    const std::optional<e2e::MqttMessage> reply = bus.waitForTopic(replyTopic, e2e::kWait, from);
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(reply->payload)["val"]["errors"][0]["msg"], "cmd must be a string");
    EXPECT_FALSE(bus.waitForTopic(replyTopic, 300ms, bus.count()));
}

TEST_F(AppRequests, StopsPromptlyWithClientsConnectedAndRequestsQueued)
{
    const std::string request = frame({{"cmd", "get"}, {"component", "device"}, {"id", 1}});
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(first.send(request));
    EXPECT_EQ(daemon.stop(), 0);
}

} // namespace
