#include "enocean/BaseOffsetOrganizer.h"

#include "data/datastorage.h"
#include "enocean/BaseAddressHandler.h"
#include "util/Parse.h"

#include <algorithm>
#include <string_view>

namespace EnOcean {

BaseOffsetOrganizer::BaseOffsetOrganizer(DataStorage& dataStorage, const BaseAddressHandler& baseAddress)
    : storage_(dataStorage), baseAddress_(baseAddress)
{
    freeOffsets_.set().reset(std::size_t(sharedOffset_));
    storage_.addListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    storage_.addListener(static_cast<DataInterfaces::DeleteListener*>(this));
    storage_.addListener(static_cast<DataInterfaces::ReplacementListener*>(this));
}

BaseOffsetOrganizer::~BaseOffsetOrganizer()
{
    storage_.removeListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    storage_.removeListener(static_cast<DataInterfaces::DeleteListener*>(this));
    storage_.removeListener(static_cast<DataInterfaces::ReplacementListener*>(this));
}

void BaseOffsetOrganizer::onSettingsRead()
{
    const int stored = HL::parseInt(storage_.getSetting(sharedOffsetSetting).c_str());
    sharedOffset_ = isOffset(stored) ? stored : 0;
    freeOffsets_.set().reset(std::size_t(sharedOffset_));
    reservedOffsets_.reset();
    deviceOffsets_.clear();
    readFreedOffsets();
}

// The setting is only an order, and a damaged one costs no more than that order.
std::vector<int> BaseOffsetOrganizer::freedOrder(const std::string& text, int excluded)
{
    std::vector<int> order;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const std::optional<std::int32_t> offset = HL::parseInt32(HL::StringView(item.data(), item.size()));
        if (offset && isOffset(*offset) && *offset != excluded && std::ranges::find(order, *offset) == order.end())
            order.push_back(*offset);
    }
    return order;
}

std::string BaseOffsetOrganizer::freedOrderText(const std::vector<int>& order)
{
    std::string text;
    for (const int offset : order) {
        if (!text.empty()) text += ',';
        text += std::to_string(offset);
    }
    return text;
}

void BaseOffsetOrganizer::readFreedOffsets()
{
    freedOffsets_ = freedOrder(storage_.getSetting(freedOffsetsSetting), sharedOffset_);
}

void BaseOffsetOrganizer::storeFreedOffsets()
{
    storage_.setSetting(freedOffsetsSetting, freedOrderText(freedOffsets_));
}

// The replacement's shared offset may differ from this one's: its own read drops it.
void BaseOffsetOrganizer::onReplacing(Database& replacement)
{
    if (!baseAddress_.keepsBaseIdFor(DataStorage::settingOf(replacement, BaseAddressHandler::settingKey))) return;
    std::vector<int> order = freedOrder(DataStorage::settingOf(replacement, freedOffsetsSetting), -1);
    OffsetSet recorded;
    for (const auto& [device, offset] : deviceOffsets_) recorded.set(std::size_t(offset));
    const auto append = [&order](int offset) {
        if (std::ranges::find(order, offset) == order.end()) order.push_back(offset);
    };
    for (const int offset : freedOffsets_) append(offset);
    for (int offset = 0; offset < offsetCount; ++offset)
        if (recorded.test(std::size_t(offset))) append(offset);
    DataStorage::storeSetting(replacement, freedOffsetsSetting, freedOrderText(order));
}

bool BaseOffsetOrganizer::wasFreed(int offset) const
{
    return std::find(freedOffsets_.begin(), freedOffsets_.end(), offset) != freedOffsets_.end();
}

void BaseOffsetOrganizer::forgetFreed(int offset)
{
    if (std::erase(freedOffsets_, offset) != 0) storeFreedOffsets();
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
    std::erase(freedOffsets_, int(offset));
    freedOffsets_.push_back(int(offset));
    storeFreedOffsets();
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

int BaseOffsetOrganizer::lowestNeverUsed() const
{
    for (int offset = 0; offset < offsetCount; ++offset)
        if (isFree(offset) && !wasFreed(offset)) return offset;
    return -1;
}

// Offsets taken into use at a start stay in the order until they are handed out or freed anew.
int BaseOffsetOrganizer::freedLongestAgo() const
{
    const auto found = std::find_if(freedOffsets_.begin(), freedOffsets_.end(), [this](int offset) { return isFree(offset); });
    return found == freedOffsets_.end() ? -1 : *found;
}

int BaseOffsetOrganizer::take(int64_t deviceId, int offset)
{
    deviceOffsets_[deviceId] = offset;
    freeOffsets_.reset(std::size_t(offset));
    reservedOffsets_.reset(std::size_t(offset));
    forgetFreed(offset);
    return offset;
}

int BaseOffsetOrganizer::allocate(int64_t deviceId)
{
    if (const int own = offsetOf(deviceId); own >= 0) return take(deviceId, own);
    if (const int fresh = lowestNeverUsed(); fresh >= 0) return take(deviceId, fresh);
    if (const int freed = freedLongestAgo(); freed >= 0) return take(deviceId, freed);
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
