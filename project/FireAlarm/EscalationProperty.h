#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "FireAlarm/EscalationRule.h"
#include "triggers/interfaces/ServiceProperty.h"
#include "util/StringView.h"

namespace Hub {
class Site;
}

namespace FireAlarm {

// Whether an area alarm whose delay elapsed, or which was confirmed, becomes a full fire
// alarm ("full") or stays an area alarm ("none"). "none" is for mdu sites only. Kept as its
// text in table ServiceProperty.
class EscalationProperty : public ServiceProperty, public EscalationRule {
public:
    enum class value_t : int32_t { full = 0, none = 1 };
    class SetOperation;

    EscalationProperty(ServiceValue& service, const Hub::Site& site);

    // "full" or "none", exactly.
    static std::optional<value_t> parse(HL::TemporaryStringView text);
    // parse of a JSON string; else "property '<name>' must be a 'full' or 'none'".
    static std::optional<value_t> parseJson(const Json::Value& value, HL::TemporaryStringView name, Message* request);
    // "none" only on an mdu site; else "property '<name>' can only be set to 'none' on MDU sites".
    static bool checkSite(value_t value, const Hub::Site& site, HL::TemporaryStringView name, Message* request);

    bool validate(const Json::Value& value, Message* request) override;
    // Stores the text (also an unchanged one); a failed write changes nothing.
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) override;
    // The stored value; "full", and false, without one that reads.
    bool load() override;
    void toJson(Json::Value& out) const override;

    value_t get() const { return value_; }
    // "none" that holds: the value is "none" and the site is an mdu site.
    bool isNone() const override;

private:
    value_t value_ = value_t::full;
    const Hub::Site& site_;
};

class EscalationProperty::SetOperation final : public ServicePropertySetOperation {
public:
    SetOperation(EscalationProperty& property, value_t oldValue) : property_(&property), oldValue_(oldValue) {}
    ~SetOperation() override { commit(); }
    void commit() override;
    void rollback() override;
    bool isNoop() const override { return property_ && property_->value_ == oldValue_; }

private:
    EscalationProperty* property_;
    value_t oldValue_;
};

} // namespace FireAlarm
