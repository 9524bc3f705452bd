/*
 * Runs loading, checking, setting and both JSON forms over one property list, so a property left
 * out of that list takes part in none of them. Set and edit share one write path, and edit differs
 * only in marking the service as edited first. That path opens the service transaction, then the
 * property transaction, and commits only when every step before it has succeeded.
 */
#pragma once

#include <string>
#include <utility>

#include "data/datastorage.h"
#include "request/RequestError.h"
#include "triggers/ServicePropertyTransaction.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/interfaces/ServiceValue.h"
#include "util/JsonTextObject.h"

// A service of the tests' own over the properties its subclass lists, set and edited the
// way the daemon's services do it: every request in one property transaction inside one
// service transaction.
class ListedService : public ServiceValue {
public:
    ListedService(DataStorage& store, ServiceNotifier& notifier, std::string name)
        : ServiceValue(notifier), store_(store), name_(std::move(name))
    {
    }

    void reset() override {}
    DataStorage* dataStorage() const override { return &store_; }
    HL::TemporaryStringView name() const override { return name_; }
    bool edit(const Json::Value& param, Message* request) override
    {
        markEdited();
        return apply(param, request);
    }
    bool validateSet(const Json::Value& param, Message* request) override
    {
        return ServicePropertyTransaction::validateAll(properties, param, request);
    }
    bool set(const Json::Value& param, Message* request) override { return apply(param, request); }
    bool loadProperties() override
    {
        bool loaded = true;
        // The load stands before the &&, so one failure doesn't keep later properties from
        // loading: with results true, false, true all three load and the answer is false.
        for (ServiceProperty* property : properties) loaded = property->load() && loaded;
        return loaded;
    }
    void addJson(Json::Value& out) const override
    {
        for (const ServiceProperty* property : properties) property->toJson(out[property->name()]);
    }
    void addJsonText(HL::JsonTextObject& out) const override
    {
        for (const ServiceProperty* property : properties) property->appendJsonText(out.member(property->name()));
    }

    bool apply(const Json::Value& param, Message* request)
    {
        // Declared before the batch and so destroyed after it: the property transaction ends while
        // this one still stands.
        ServiceValueTransaction hold(*this);
        ServicePropertyTransaction batch(database());
        // Stops at the first false, so a failed setAll leaves the batch to be destroyed without a
        // commit.
        return HL::respondIfFailed(batch.isActive(), request, "no transaction") &&
               batch.setAll(param, properties, request) && batch.commit(request);
    }

    // Held by reference: the store must outlive the service.
    DataStorage& store_;
    std::string name_;
    // Filled by the subclass's constructor.
    ServicePropertyTransaction::PropertyList properties;
};
