// The "vesk" status object as the daemon's packets change it, and the edits it refuses.
#include "VeskUpgrade/Status.h"
#include "VeskUpgrade/Upgrader.h"
#include "tests/support/RequestCapture.h"
#include "util/Json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace Status = VeskUpgrade::Status;

Json::Value json(const std::string& text) { return HL::parseJson(text); }

// The status expected during an upgrade, built on a ready one. Progress is given as JSON text so
// that a case can spell out null members and extra ones exactly.
Json::Value installing(const char* progress)
{
    Json::Value status = Status::make(true);
    status["installing"] = "vesk";
    status["progress"] = json(progress);
    return status;
}

Json::Value idle(bool ready) { return Status::make(ready); }

// The longest number the packet cases still expect to be read; with one more digit the same field
// gives null.
const std::string digits63(63, '7');

// One packet applied to one status. The whole status is compared afterwards, so a member the
// packet should have left alone is checked too.
struct PacketCase {
    const char* name;
    Json::Value before;
    std::string packet;
    // The expected return value, which is not simply whether before and after differ: a repeated
    // upgrading packet gives true with an equal status, while hello to a ready status gives false.
    bool changed;
    Json::Value after;
};

TEST(UpgradeStatus, PacketsChangeTheStatus)
{
    // Fields are split at semicolons: "nfy;upgrading;40.5;copy;75.5" gives total 40.5, step "copy"
    // and step percentage 75.5. A missing, empty or unreadable number becomes null, yet the
    // upgrade still counts as running. The whole field must be a number, so "2\n" is none, and
    // neither is 1e999, which overflows a double. The packet with a NUL needs its explicit length
    // of 16, since a string built from the bare literal would end after "nfy"; it is expected to
    // mark the status ready, as hello does.
    const PacketCase cases[] = {
        {"total only", idle(true), "nfy;upgrading;50", true,
         installing(R"({"totalPercentage": 50.0, "step": null, "stepPercentage": null})")},
        {"all fields", idle(true), "nfy;upgrading;40.5;copy;75.5", true,
         installing(R"({"totalPercentage": 40.5, "step": "copy", "stepPercentage": 75.5})")},
        {"unreadable total", idle(true), "nfy;upgrading;abc;x;1", true,
         installing(R"({"totalPercentage": null, "step": "x", "stepPercentage": 1.0})")},
        {"newline belongs to the last field", idle(true), "nfy;upgrading;1;s;2\n", true,
         installing(R"({"totalPercentage": 1.0, "step": "s", "stepPercentage": null})")},
        {"non-finite numbers", idle(true), "nfy;upgrading;inf;s;nan", true,
         installing(R"({"totalPercentage": null, "step": "s", "stepPercentage": null})")},
        {"huge number", idle(true), "nfy;upgrading;1e999;;-1e999", true,
         installing(R"({"totalPercentage": null, "step": null, "stepPercentage": null})")},
        {"63 characters", idle(true), "nfy;upgrading;" + digits63, true,
         installing(("{\"totalPercentage\": " + digits63 + ", \"step\": null, \"stepPercentage\": null}").c_str())},
        {"64 characters", idle(true), "nfy;upgrading;" + digits63 + "7", true,
         installing(R"({"totalPercentage": null, "step": null, "stepPercentage": null})")},
        {"fields after the fifth", idle(true), "nfy;upgrading;1;s;2;3;x", true,
         installing(R"({"totalPercentage": 1.0, "step": "s", "stepPercentage": 2.0})")},
        {"an upgrade repeated", installing(R"({"totalPercentage": 1.0, "step": "s", "stepPercentage": 2.0})"),
         "nfy;upgrading;1;s;2", true, installing(R"({"totalPercentage": 1.0, "step": "s", "stepPercentage": 2.0})")},
        {"progress keeps other members", installing(R"({"eta": 9})"), "nfy;upgrading;5", true,
         installing(R"({"eta": 9, "totalPercentage": 5.0, "step": null, "stepPercentage": null})")},
        {"done while idle", idle(true), "nfy;done", false, idle(true)},
        {"done while installing", installing(R"({"totalPercentage": 1})"), "nfy;done", true, idle(true)},
        {"nfy alone ends an upgrade", installing(R"({})"), "nfy", true, idle(true)},
        {"hello marks ready", idle(false), "hello", true, idle(true)},
        {"hello while ready", idle(true), "hello", false, idle(true)},
        {"empty packet", idle(false), "", true, idle(true)},
        {"NUL inside", idle(false), std::string("nfy\0;upgrading;1", 16), true, idle(true)},
    };
    for (const PacketCase& c : cases) {
        // applyPacket edits its argument in place, so each case works on a copy and the table
        // stays as written.
        Json::Value status = c.before;
        EXPECT_EQ(Status::applyPacket(status, c.packet), c.changed) << c.name;
        EXPECT_EQ(status, c.after) << c.name << ": " << HL::toJsonText(status);
    }
}

TEST(UpgradeStatus, ReadyAndInstallingChangeOnlyWhenDifferent)
{
    // The order matters: this status is already ready, so setting that again reports no change,
    // and the second clearing finds nothing left. Comparing with idle(false) at the end shows that
    // clearing resets the progress along with the installing member.
    Json::Value status = installing("{}");
    EXPECT_FALSE(Status::setReady(status, true));
    EXPECT_TRUE(Status::setReady(status, false));
    EXPECT_TRUE(Status::clearInstalling(status));
    EXPECT_FALSE(Status::clearInstalling(status));
    EXPECT_EQ(status, idle(false));
}

TEST(UpgradeStatus, BrokeDevicesListTheIdsInOrder)
{
    Json::Value status = idle(true);
    Status::setBrokeDevices(status, {});
    EXPECT_EQ(status["brokeDevices"], json("[]"));
    // The largest 64-bit value has more digits than a double can hold, so comparing the text
    // reveals a list whose ids went through floating point.
    Status::setBrokeDevices(status, {7, -3, INT64_MAX});
    EXPECT_EQ(HL::toJsonText(status["brokeDevices"]), "[7,-3,9223372036854775807]");
}

// An edit request checked against a status. The error is the complete text sent, quotes and
// escapes included, and is empty for an accepted edit.
struct EditCase {
    Json::Value status;
    std::string param;
    bool accepted;
    std::string error;
};

TEST(UpgradeStatus, EditsMayOnlyRepeatTheStatus)
{
    // A fresh status has no brokeDevices member until setBrokeDevices adds one. That is why the
    // same property is read only for this status but unknown for idle(true) in the table.
    Json::Value known = idle(true);
    Status::setBrokeDevices(known, {4});
    const Json::Value upgrading = installing(R"({"totalPercentage": 1})");
    // Members that repeat the current value pass, which lets a client send the whole object back.
    // A refusal carries one error even when two members are wrong: with both "ready" and "foo" in
    // the request, only "foo" is named. The installing member has messages of its own, depending
    // on whether an upgrade is asked for, called off or given a value of another type.
    const EditCase cases[] = {
        {known, "{}", true, ""},
        {known, HL::toJsonText(known), true, ""},
        {known, R"({"ready": false})", false, "property is read only: 'ready'"},
        {known, R"({"brokeDevices": []})", false, "property is read only: 'brokeDevices'"},
        {known, R"({"foo": 1})", false, "no such property: 'foo'"},
        {known, R"({"it's": 1})", false, R"(no such property: 'it\'s')"},
        {idle(true), R"({"brokeDevices": [4]})", false, "no such property: 'brokeDevices'"},
        {known, R"({"ready": false, "foo": 1})", false, "no such property: 'foo'"},
        {known, R"({"installing": "vesk"})", false, "already installed"},
        {known, R"({"installing": 5})", false, "'installing must be 'vesk' or null"},
        {upgrading, R"({"installing": null})", false, "can not cancel"},
        {upgrading, R"({"installing": "vesk", "progress": {"totalPercentage": 1}})", true, ""},
        {known, "[]", false, "param is not an object"},
        {known, "null", false, "param is not an object"},
    };
    for (const EditCase& c : cases) {
        // The captured answers are shared state, so they are cleared before each case to keep an
        // earlier refusal out of this one's errors.
        RequestCapture::reset();
        auto request = RequestCapture::request(json(c.param));
        EXPECT_EQ(VeskUpgrade::Upgrader::checkEdit(c.status, *request), c.accepted) << c.param;
        // checkEdit sends the refusal itself, besides returning false, so both the result and the
        // captured errors are checked: exactly one for a refusal, none otherwise.
        const std::vector<std::string> errors = RequestCapture::errorTexts();
        if (c.accepted) {
            EXPECT_TRUE(errors.empty()) << c.param;
        } else {
            EXPECT_EQ(errors, std::vector<std::string>{c.error}) << c.param;
        }
    }
}

TEST(UpgradeStatus, ARefusalOfAnAnsweredRequestSendsNothing)
{
    RequestCapture::reset();
    auto request = RequestCapture::request(json("{}"));
    request->respondSuccess(Json::Value());
    // The result is false even though nothing goes out. The single captured answer is the success
    // sent just before.
    EXPECT_FALSE(VeskUpgrade::Upgrader::rejectRequest(*request, "no such property", "x"));
    EXPECT_EQ(RequestCapture::answers().size(), 1u);
}

} // namespace
