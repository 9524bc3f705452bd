#pragma once

#include <ctime>
#include <string>
#include <utility>

#include "callback/CallbackPromise.h"
#include "triggers/properties/ServiceReadOnlyProperty.h"
#include "util/Time.h"

class Database;

// A read-only point in time, whole seconds since the epoch (-1: none), that its service
// stamps. Its JSON is the UTC time, null for none. The kinds differ in where they keep it.
class ServiceTimeProperty : public ServiceReadOnlyProperty {
public:
    // `clock` is what setNow reads.
    ServiceTimeProperty(std::string name, ServiceValue& service, HL::WallClock clock = &HL::currentTime)
        : ServiceReadOnlyProperty(std::move(name), service), clock_(clock)
    {
    }

    void toJson(Json::Value& out) const override;

    std::time_t get() const { return value_; }
    // A new time is stored and reported; one the file does not take now is kept and reported all
    // the same, and its write waits with the deferred writes.
    void set(std::time_t time);
    void setNow();
    using ServiceReadOnlyProperty::set;

protected:
    // Writes the time where the kind keeps it.
    virtual bool store(std::time_t time) = 0;
    void restore(std::time_t time) { value_ = time; }

private:
    void keepWrite();
    void keepWriteIfRolledBack();
    bool storeCommitted(std::time_t time);
    void storeKept(Database&);

    HL::WallClock clock_;
    std::time_t value_ = -1;
    CallbackPromise keptWrite_;
};
