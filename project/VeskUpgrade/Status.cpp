/*
 * Builds and updates the status object from the daemon's text packets. applyPacket peels fields
 * off the front of a view with nextField, decides by the first two what the packet means, and
 * passes the rest on to be read as progress. The functions that update from a packet return
 * whether the status changed, which lets the caller skip needless notifications.
 */
#include "VeskUpgrade/Status.h"

#include "util/Parse.h"

#include <cmath>
#include <cstring>

namespace VeskUpgrade::Status {

namespace {

constexpr HL::CStringLiteralView upgradeName = "vesk";
// A number field longer than this is not a percentage.
constexpr std::size_t numberFieldLimit = 63;

void setInstalling(Json::Value& status, HL::TemporaryStringView packet)
{
    status["installing"] = upgradeName.data();
    Json::Value& progress = status["progress"];
    // A progress object keeps members it already has.
    if (!progress.isObject()) progress = Json::Value(Json::objectValue);
    // Each call consumes one field, so these reads must keep the packet's order. The rest
    // "40;copy;75" gives totalPercentage 40, step "copy" and stepPercentage 75; missing fields
    // become null.
    progress["totalPercentage"] = fieldToNumber(packet);
    const HL::TemporaryStringView step = nextField(packet);
    progress["step"] = step.empty() ? Json::Value() : Json::Value(step.data(), step.data() + step.size());
    progress["stepPercentage"] = fieldToNumber(packet);
}

} // namespace

Json::Value make(bool ready)
{
    Json::Value status(Json::objectValue);
    status["running"] = upgradeName.data();
    status["ready"] = ready;
    status["installing"] = Json::Value();
    status["progress"] = Json::Value();
    return status;
}

bool setReady(Json::Value& status, bool ready)
{
    const Json::Value& current = status["ready"];
    // A value that is not a bool counts as different and is replaced.
    if (current.isBool() && current.asBool() == ready) return false;
    status["ready"] = ready;
    return true;
}

bool clearInstalling(Json::Value& status)
{
    if (status["installing"].isNull() && status["progress"].isNull()) return false;
    status["installing"] = Json::Value();
    status["progress"] = Json::Value();
    return true;
}

bool applyPacket(Json::Value& status, HL::TemporaryStringView packet)
{
    if (nextField(packet) != "nfy") return setReady(status, true);
    if (nextField(packet) != "upgrading") return clearInstalling(status);
    // Every progress report counts as a change, so the app sees each one.
    setInstalling(status, packet);
    return true;
}

void setBrokeDevices(Json::Value& status, const std::vector<std::int64_t>& ids)
{
    // The old array is replaced whole; no ids give an empty array, not null.
    Json::Value& array = status["brokeDevices"] = Json::Value(Json::arrayValue);
    for (const std::int64_t id : ids) array.append(Json::Int64(id));
}

HL::TemporaryStringView nextField(HL::TemporaryStringView& text)
{
    const void* separator = std::memchr(text.data(), ';', text.size());
    if (!separator) {
        const HL::TemporaryStringView field = text;
        text = {};
        return field;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(separator) - text.data());
    const HL::TemporaryStringView field(text.data(), length);
    // Skips the separator too: "40;copy" yields "40" and leaves "copy", and a separator at the
    // very end leaves an empty view.
    text = text.substr(length + 1);
    return field;
}

Json::Value fieldToNumber(HL::TemporaryStringView& text)
{
    const HL::TemporaryStringView field = nextField(text);
    // The field is consumed even when it is rejected, so the fields after it keep their places.
    if (field.empty() || field.size() > numberFieldLimit) return Json::Value();
    // The view has no terminating null, so the field is copied and terminated for the parser: at
    // most 63 characters plus the null.
    char digits[numberFieldLimit + 1];
    std::memcpy(digits, field.data(), field.size());
    digits[field.size()] = '\0';
    const std::optional<double> number = HL::parseDouble(digits);
    // JSON has no infinity or NaN: such a field is as unreadable as any other.
    if (!number || !std::isfinite(*number)) return Json::Value();
    return *number;
}

} // namespace VeskUpgrade::Status
