#pragma once

#include <cstdint>
#include <memory>

#include "FireAlarm/AreaState.h"
#include "triggers/interfaces/ServiceProperty.h"

class Area;

namespace FireAlarm {

class Areas;

// "areas": every area of the home in an alarm, with its state and the seconds left of its
// delay, and the client's way to dismiss or confirm the alarm of one area. It keeps nothing
// of its own: it reads and acts on the service's Areas, and nothing is stored.
class AreasProperty : public ServiceProperty {
public:
    using Action = bool (Areas::*)(const Area&);
    class SetOperation;

    // What a request asks of one area.
    struct AreaSetRequest {
        int64_t areaId = -1;
        int32_t state = -1;
        std::shared_ptr<Area> area;
        Action action = nullptr;
        bool noop = true;
    };

    // Marks itself changed whenever a batch of the areas changed an area's state.
    AreasProperty(ServiceValue& service, Areas& areas);
    ~AreasProperty() override;

    bool validate(const Json::Value& value, Message* request) override;
    // Nothing changes before commit, which dismisses or confirms the area.
    std::unique_ptr<ServicePropertySetOperation> set(const Json::Value& value, Message* request) override;
    bool load() override { return true; }
    void toJson(Json::Value& out) const override;
    // From the areas' kept text: the service writes it into every notification of a fire.
    void appendJsonText(std::string& out) const override;

    static bool parse(AreaSetRequest& out, const ServiceValue& service, const Areas& areas, const Json::Value& value,
                      Message* request);

private:
    Areas& areas_;
};

class AreasProperty::SetOperation final : public ServicePropertySetOperation {
public:
    SetOperation(Action action, std::shared_ptr<Area> area, Areas& areas)
        : action_(action), area_(std::move(area)), areas_(areas)
    {
    }
    ~SetOperation() override { commit(); }
    void commit() override;
    void rollback() override { area_.reset(); }
    bool isNoop() const override { return !action_; }

private:
    Action action_;
    std::shared_ptr<Area> area_;
    Areas& areas_;
};

} // namespace FireAlarm
