#include "triggers/properties/ServiceDelay.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "triggers/interfaces/ServiceValue.h"
#include "triggers/properties/PropertyError.h"
#include "triggers/storage/ServicePropertyStorage.h"
#include "util/log.h"
#include "util/Parse.h"
#include "util/Format.h"

namespace {

constexpr HL::CStringLiteralView logTag = "ServiceDelay";
constexpr int64_t nanosPerSecond = 1000000000;
constexpr int64_t int64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();

int64_t saturatedNanos(int64_t seconds)
{
    int64_t nanos = 0;
    if (!__builtin_mul_overflow(seconds, nanosPerSecond, &nanos)) return nanos;
    return seconds < 0 ? int64Min : int64Max;
}

// Truncated toward zero; 2^63 and beyond (and NaN, which JSON cannot carry) saturate.
int64_t saturatedNanos(double seconds)
{
    const double nanos = std::trunc(seconds * double(nanosPerSecond));
    if (nanos >= 9223372036854775808.0) return int64Max;
    if (nanos < -9223372036854775808.0) return int64Min;
    return int64_t(nanos);
}

// The whole number of seconds the value holds, when it fits a signed 64-bit integer.
bool wholeSeconds(const Json::Value& value, int64_t& out)
{
    if (value.isInt64()) {
        out = value.asInt64();
        return true;
    }
    if (value.isUInt64()) return false; // above the signed range
    const double real = value.asDouble();
    if (std::trunc(real) != real || real < -9223372036854775808.0 || real >= 9223372036854775808.0) return false;
    out = int64_t(real);
    return true;
}

} // namespace

ServiceDelay::ServiceDelay(std::string name, ServiceValue& service, int64_t defaultValue, int64_t minimum,
                           int64_t maximum)
    : ServiceProperty(std::move(name), service), value_(defaultValue), defaultValue_(defaultValue),
      minimum_(minimum), maximum_(maximum)
{
}

bool ServiceDelay::parse(const Json::Value& value, int64_t& out, int64_t minimum, int64_t maximum,
                         HL::TemporaryStringView name, Message* request)
{
    if (!value.isNumeric() || value.isBool()) return reportQuotedError(request, "property ", name, " must be a number");
    int64_t seconds = 0;
    out = wholeSeconds(value, seconds) ? saturatedNanos(seconds) : saturatedNanos(value.asDouble());
    return checkRange(out, minimum, maximum, name, request);
}

bool ServiceDelay::checkRange(int64_t nanoseconds, int64_t minimum, int64_t maximum, HL::TemporaryStringView name,
                              Message* request)
{
    if (minimum <= nanoseconds && nanoseconds <= maximum) return true;
    return reportComposedError(request, "property ", singleQuoted(name), " must be between ",
                               double(minimum) / double(nanosPerSecond), " and ",
                               double(maximum) / double(nanosPerSecond));
}

bool ServiceDelay::validate(const Json::Value& value, Message* request)
{
    int64_t scratch = 0;
    return parse(value, scratch, minimum_, maximum_, name(), request);
}

// A write that does not succeed is a failure: value and file stay in step.
std::unique_ptr<ServicePropertySetOperation> ServiceDelay::set(const Json::Value& value, Message* request)
{
    int64_t wanted = 0;
    if (!parse(value, wanted, minimum_, maximum_, name(), request)) return nullptr;
    ServicePropertyStorage storage(*this);
    if (storage.store(std::to_string(wanted)) != ServicePropertyStorage::Status::ok) {
        reportQuotedError(request, "Failed to store property ", name(), ".");
        return nullptr;
    }
    auto operation = std::make_unique<SetOperation>(*this, value_);
    value_ = wanted;
    return operation;
}

// A stored value outside the range a client may set (a restored file of another make, an
// edited one) is held to the range: an alarm never waits longer than its own maximum. No file
// this daemon writes holds more. The stored text stays until a client sets the delay.
bool ServiceDelay::load()
{
    const ServicePropertyStorage storage(*this);
    value_ = defaultValue_;
    int64_t stored = 0;
    if (storage.hasValue() && HL::parseInt64(storage.value().c_str(), stored)) value_ = heldToRange(stored);
    return storage.hasValue();
}

int64_t ServiceDelay::heldToRange(int64_t stored) const
{
    const int64_t held = std::clamp(stored, minimum_, maximum_);
    if (held != stored) {
        HL::log(HL::LogLevel::warn, logTag, "stored ", HL::Text::quote(name()), " of ", service().name(), " is ",
                stored, " ns, not a delay the alarm can wait: ", double(held) / double(nanosPerSecond), " s is used");
    }
    return held;
}

// The owner learns of the new value once it is final, so that what waits on the old one can
// follow at once.
void ServiceDelay::reportChange()
{
    markChanged();
    if (changedCallback_) changedCallback_();
}

int64_t ServiceDelay::deadlineFrom(int64_t now) const
{
    int64_t deadline = 0;
    if (__builtin_add_overflow(now, std::max<int64_t>(value_, 0), &deadline)) return int64Max;
    return deadline;
}

void ServiceDelay::toJson(Json::Value& out) const
{
    if (value_ % nanosPerSecond == 0) {
        out = Json::Value(Json::Int64(value_ / nanosPerSecond));
    } else {
        out = double(value_) / double(nanosPerSecond);
    }
}
