#include "triggers/SirenHandler.h"

#include <unordered_set>

#include "data/datastorage.h"

struct SirenHandler::Impl {
    explicit Impl(DataStorage& store) : dataStorage(store) {}
    DataStorage& dataStorage;
    State state = State::idle;
    std::unordered_set<int64_t> pending;
};

SirenHandler::SirenHandler(DataStorage& dataStorage) : impl_(std::make_unique<Impl>(dataStorage)) {}
SirenHandler::~SirenHandler() = default;
void SirenHandler::triggerAll(const ServiceDeviceGroup&) {}
void SirenHandler::triggerArea(const ServiceDeviceGroup&, HL::RoomType, int64_t) {}
void SirenHandler::stop() {}
void SirenHandler::stopArea(int64_t) {}
void SirenHandler::reset() {}
void SirenHandler::sensorTriggered(const Device&) {}
void SirenHandler::sensorSilenced(const Device&) {}
void SirenHandler::deviceDeleted(int64_t) {}
void SirenHandler::onSirenState(const Device&, bool) {}
bool SirenHandler::allConfirmed() const { return impl_->pending.empty(); }
std::size_t SirenHandler::sirensLeft() const { return impl_->pending.size(); }
SirenHandler::State SirenHandler::state() const { return impl_->state; }
bool SirenHandler::isPending(int64_t deviceId) const { return impl_->pending.contains(deviceId); }

bool silenceAlarmSystem(const std::weak_ptr<Device>&)
{
    return false;
}
