#pragma once

#include <cstdint>

#include "triggers/interfaces/ServiceProperty.h"
#include "triggers/properties/ScalarSetOperation.h"
#include "util/Function.h"
#include "util/StringView.h"

// A duration in nanoseconds of the monotonic clock, with a default and an inclusive range
// for clients, kept as decimal text in table ServiceProperty. Clients see and send seconds,
// as a JSON number that may have a fraction.
class ServiceDelay : public ServiceProperty {
public:
    using SetOperation = ScalarSetOperation<ServiceDelay, int64_t>;

    ServiceDelay(std::string name, ServiceValue& service, int64_t defaultValue, int64_t minimum, int64_t maximum);

    bool validate(const Json::Value& value, Message* request) override;
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) override;
    // The default, then the stored number when there is one that reads, held to the range
    // with a log line; false without a stored value.
    bool load() override;
    // Whole seconds as an integer, anything else as a real number of seconds.
    void toJson(Json::Value& out) const override;

    int64_t get() const { return value_; }
    // The monotonic deadline the delay sets from now: a negative delay counts as none, and a
    // deadline beyond the clock's range stays at its end.
    int64_t deadlineFrom(int64_t now) const;
    // Called after a committed change of the value; an empty function detaches it.
    void setChangedCallback(HL::Function<void()> callback) { changedCallback_ = callback; }

    // A JSON number of seconds as nanoseconds, saturated at the ends of the 64-bit range,
    // then held to [minimum, maximum]; a refusal answers the request.
    static bool parse(const Json::Value& value, int64_t& out, int64_t minimum, int64_t maximum,
                      HL::TemporaryStringView name, Message* request);
    static bool checkRange(int64_t nanoseconds, int64_t minimum, int64_t maximum, HL::TemporaryStringView name,
                           Message* request);

private:
    friend SetOperation;
    void restore(int64_t value) { value_ = value; }
    void reportChange();
    int64_t heldToRange(int64_t stored) const;

    int64_t value_;
    int64_t defaultValue_;
    int64_t minimum_;
    int64_t maximum_;
    HL::Function<void()> changedCallback_;
};
