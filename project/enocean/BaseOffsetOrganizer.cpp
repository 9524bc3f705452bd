#include "enocean/BaseOffsetOrganizer.h"

#include "data/datastorage.h"
#include "util/Parse.h"


namespace EnOcean {

BaseOffsetOrganizer::BaseOffsetOrganizer(DataStorage& dataStorage) : storage_(dataStorage)
{
    freeOffsets_.set().reset(std::size_t(sharedOffset_));
    storage_.addListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    storage_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
}

BaseOffsetOrganizer::~BaseOffsetOrganizer()
{
    storage_.removeListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    storage_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
}

void BaseOffsetOrganizer::onSettingsRead()
{
    const int stored = HL::parseInt(storage_.getSetting(sharedOffsetSetting).c_str());
    sharedOffset_ = isOffset(stored) ? stored : 0;
    freeOffsets_.set().reset(std::size_t(sharedOffset_));
    reservedOffsets_.reset();
    deviceOffsets_.clear();
}

void BaseOffsetOrganizer::onDelete(Component type, int64_t id)
{
    if (type != Component::device) return;
    const auto entry = deviceOffsets_.find(id);
    if (entry == deviceOffsets_.end()) return;
    const std::size_t offset = std::size_t(entry->second);
    deviceOffsets_.erase(entry);
    reservedOffsets_.reset(offset);
    freeOffsets_.set(offset);
}

int BaseOffsetOrganizer::offsetOf(int64_t deviceId) const
{
    const auto entry = deviceOffsets_.find(deviceId);
    return entry == deviceOffsets_.end() ? -1 : entry->second;
}

int BaseOffsetOrganizer::lowest(const OffsetSet& offsets)
{
    for (int offset = 0; offset < offsetCount; ++offset)
        if (offsets.test(std::size_t(offset))) return offset;
    return -1;
}

int BaseOffsetOrganizer::take(int64_t deviceId, int offset)
{
    deviceOffsets_[deviceId] = offset;
    freeOffsets_.reset(std::size_t(offset));
    reservedOffsets_.reset(std::size_t(offset));
    return offset;
}

int BaseOffsetOrganizer::allocate(int64_t deviceId)
{
    if (const int own = offsetOf(deviceId); own >= 0) return take(deviceId, own);
    if (const int free = lowest(freeOffsets_); free >= 0) return take(deviceId, free);
    const int reserved = lowest(reservedOffsets_);
    if (reserved < 0) return -1;
    std::erase_if(deviceOffsets_, [reserved](const auto& entry) { return entry.second == reserved; });
    return take(deviceId, reserved);
}

bool BaseOffsetOrganizer::claim(int64_t deviceId, int offset)
{
    if (!isOffset(offset)) return false;
    if (isFree(offset)) {
        take(deviceId, offset);
        return true;
    }
    if (!isReserved(offset) || offsetOf(deviceId) != offset) return false;
    reservedOffsets_.reset(std::size_t(offset));
    return true;
}

bool BaseOffsetOrganizer::reserve(int64_t deviceId, int offset)
{
    if (!isOffset(offset)) return false;
    if (!isFree(offset)) return offsetOf(deviceId) == offset;
    freeOffsets_.reset(std::size_t(offset));
    reservedOffsets_.set(std::size_t(offset));
    deviceOffsets_[deviceId] = offset;
    return true;
}

void BaseOffsetOrganizer::release(int64_t deviceId)
{
    if (const int offset = offsetOf(deviceId); offset >= 0) reservedOffsets_.set(std::size_t(offset));
}

} // namespace EnOcean
