#include "FireAlarm/Areas.h"

#include "FireAlarm/EscalationRule.h"
#include "triggers/properties/ServiceDelay.h"

namespace FireAlarm {

struct Areas::Impl {
    ServiceDelay& delay;
    ServiceDelay& commonAreaDelay;
};

Areas::Areas(ServiceValue&, const EscalationRule&, ServiceDelay& delay, ServiceDelay& commonAreaDelay,
             CallbackService&, VeskHandler&)
    : impl_(std::make_unique<Impl>(Impl{delay, commonAreaDelay}))
{
}

Areas::~Areas() = default;

void Areas::setChangedCallback(ChangedCallback) {}
void Areas::setStateCallback(StateCallback) {}
AreaState Areas::aggregateState() const { return AreaState::ready; }
AreaState Areas::areaState(const Area&) const { return AreaState::ready; }
std::optional<AreaSensor> Areas::firstSensor(int64_t) const { return std::nullopt; }
void Areas::toJson(Json::Value& out) const { out = Json::Value(Json::objectValue); }
void Areas::onSensorAlarm(const Device&, AlarmKind, bool) {}
void Areas::endSensorAlarms(const Device&, AlarmKinds) {}
void Areas::resetDeviceArea(const Device&, bool) {}
void Areas::onDeviceEdited(const Device&) {}
void Areas::onRoomEdited(const Room&) {}
void Areas::onDeviceDeleted(int64_t) {}
void Areas::onRoomDeleted(int64_t) {}
void Areas::onAreaDeleted(int64_t) {}
void Areas::removeBlacklisted(const ServiceDeviceGroup&) {}
void Areas::reset() {}
bool Areas::dismissArea(const Area&) { return false; }
bool Areas::confirmArea(const Area&) { return false; }

} // namespace FireAlarm
