/*
 * Parses, checks, stores and reports the escalation setting, which is either full or none. set
 * writes the text to storage and changes the value in memory at once, then returns an operation
 * that remembers the old value. Its commit, also run by its destructor, marks the property changed
 * if the value differs, and its rollback puts the old value back in memory.
 */
#include "FireAlarm/EscalationProperty.h"

#include "hub/Site.h"
#include "triggers/properties/PropertyError.h"
#include "triggers/storage/ServicePropertyStorage.h"
#include "util/Json.h"

#include <utility>

namespace FireAlarm {

namespace {

// These texts serve requests, JSON output and storage alike. If one were changed, values stored
// under the old text would no longer parse, and load would fall back to full.
constexpr HL::CStringLiteralView fullText = "full";
constexpr HL::CStringLiteralView noneText = "none";

HL::TemporaryStringView escalationText(EscalationProperty::value_t value)
{
    switch (value) {
    case EscalationProperty::value_t::full: return fullText;
    case EscalationProperty::value_t::none: return noneText;
    }
    return {};
}

} // namespace

EscalationProperty::EscalationProperty(ServiceValue& service, const Hub::Site& site)
    : ServiceProperty("escalation", service), site_(site)
{
}

std::optional<EscalationProperty::value_t> EscalationProperty::parse(HL::TemporaryStringView text)
{
    if (text == fullText) return value_t::full;
    if (text == noneText) return value_t::none;
    return std::nullopt;
}

std::optional<EscalationProperty::value_t> EscalationProperty::parseJson(const Json::Value& value,
                                                                         HL::TemporaryStringView name,
                                                                         Message* request)
{
    const std::optional<value_t> parsed = parse(HL::jsonStringView(value));
    if (!parsed) reportQuotedError(request, "property ", name, " must be a 'full' or 'none'");
    return parsed;
}

bool EscalationProperty::checkSite(value_t value, const Hub::Site& site, HL::TemporaryStringView name,
                                   Message* request)
{
    if (value == value_t::full || site.isMdu()) return true;
    return reportQuotedError(request, "property ", name, " can only be set to 'none' on MDU sites");
}

bool EscalationProperty::validate(const Json::Value& value, Message* request)
{
    const std::optional<value_t> parsed = parseJson(value, name(), request);
    return parsed && checkSite(*parsed, site_, name(), request);
}

std::unique_ptr<ServicePropertySetOperation> EscalationProperty::set(const Json::Value& value, Message* request)
{
    const std::optional<value_t> wanted = parseJson(value, name(), request);
    // Both checks come before the storage is touched, so a refused request writes nothing.
    if (!wanted || !checkSite(*wanted, site_, name(), request)) return nullptr;
    ServicePropertyStorage storage(*this);
    // Written before value_ changes, so on failure the value in memory is still the old one and
    // needs no undoing.
    if (storage.store(escalationText(*wanted)) != ServicePropertyStorage::Status::ok || !storage.hasValue()) {
        reportQuotedError(request, "Failed to store property ", name(), ".");
        return nullptr;
    }
    // The operation must take value_ before the next line overwrites it; the other way round, old
    // and new would be equal and commit would never report a change.
    auto operation = std::make_unique<SetOperation>(*this, value_);
    value_ = *wanted;
    return operation;
}

bool EscalationProperty::load()
{
    const ServicePropertyStorage storage(*this);
    // Stored text that is neither of the two names is treated like a missing value.
    const std::optional<value_t> stored = storage.hasValue() ? parse(storage.value()) : std::nullopt;
    value_ = stored.value_or(value_t::full);
    return stored.has_value();
}

void EscalationProperty::toJson(Json::Value& out) const
{
    const HL::TemporaryStringView text = escalationText(value_);
    out = Json::Value(text.begin(), text.end());
}

bool EscalationProperty::isNone() const
{
    // The site is asked on each call, so a loaded "none" has no effect while the site is not an
    // mdu site, although toJson still shows it.
    return value_ == value_t::none && site_.isMdu();
}

void EscalationProperty::SetOperation::commit()
{
    if (!property_) return;
    // Clearing the pointer ends the operation: a later commit or rollback, including the
    // destructor's commit, returns at once.
    EscalationProperty* property = std::exchange(property_, nullptr);
    if (property->value_ != oldValue_) property->markChanged();
}

void EscalationProperty::SetOperation::rollback()
{
    if (!property_) return;
    std::exchange(property_, nullptr)->value_ = oldValue_;
}

} // namespace FireAlarm
