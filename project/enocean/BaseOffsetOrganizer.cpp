#include "enocean/BaseOffsetOrganizer.h"

#include "data/datastorage.h"
#include "enocean/BaseAddressHandler.h"
#include "util/Parse.h"

#include <algorithm>
#include <string_view>

namespace EnOcean {

namespace {

// The carried offsets' setting: the base ID as 8 hexadecimal digits, then the offsets.
constexpr std::size_t baseIdLength = 8;
constexpr char baseIdSeparator = ':';

} // namespace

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
    readCarriedOffsets();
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

// The replacement's shared offset may differ from this one's: its own read drops it. With the
// module's base ID unknown nothing tells for which one the offsets are carried: they stay.
void BaseOffsetOrganizer::onReplacing(Database& replacement)
{
    settleCarriedOffsets();
    const std::vector<int> own = freedOrder(DataStorage::settingOf(replacement, freedOffsetsSetting), -1);
    const std::vector<int> order = followedByThisHomesOffsets(own);
    DataStorage::storeSetting(replacement, freedOffsetsSetting, freedOrderText(order));
    const std::vector<int> carried(order.begin() + std::ptrdiff_t(own.size()), order.end());
    DataStorage::storeSetting(replacement, carriedOffsetsSetting, carriedText(baseAddress_.baseAddress(), carried));
}

std::vector<int> BaseOffsetOrganizer::followedByThisHomesOffsets(std::vector<int> order) const
{
    OffsetSet recorded;
    for (const auto& [device, offset] : deviceOffsets_) recorded.set(std::size_t(offset));
    const auto append = [&order](int offset) {
        if (std::ranges::find(order, offset) == order.end()) order.push_back(offset);
    };
    for (const int offset : freedOffsets_) append(offset);
    for (int offset = 0; offset < offsetCount; ++offset)
        if (recorded.test(std::size_t(offset))) append(offset);
    return order;
}

std::string BaseOffsetOrganizer::carriedText(Address baseId, const std::vector<int>& offsets)
{
    if (baseId.isNone() || offsets.empty()) return std::string();
    return Address::toString(baseId) + baseIdSeparator + freedOrderText(offsets);
}

// A damaged setting carries nothing: the offsets stay in the order.
void BaseOffsetOrganizer::readCarriedOffsets()
{
    const std::string text = storage_.getSetting(carriedOffsetsSetting);
    const bool tagged = text.size() > baseIdLength && text[baseIdLength] == baseIdSeparator;
    carriedFor_ = tagged ? Address::parse(HL::TemporaryStringView(text.data(), baseIdLength)) : Address();
    carriedOffsets_ =
        carriedFor_.isNone() ? std::vector<int>() : freedOrder(text.substr(baseIdLength + 1), sharedOffset_);
}

void BaseOffsetOrganizer::storeCarriedOffsets()
{
    storage_.setSetting(carriedOffsetsSetting, carriedText(carriedFor_, carriedOffsets_));
}

void BaseOffsetOrganizer::forgetCarried(int offset)
{
    if (std::erase(carriedOffsets_, offset) != 0) storeCarriedOffsets();
}

// The order is stored before the carried offsets are forgotten: a run killed in between
// settles them again, to the same order.
void BaseOffsetOrganizer::settleCarriedOffsets()
{
    const Address baseId = baseAddress_.baseAddress();
    if (carriedOffsets_.empty() || baseId.isNone()) return;
    if (baseId != carriedFor_) {
        for (const int offset : carriedOffsets_) std::erase(freedOffsets_, offset);
        storeFreedOffsets();
    }
    carriedOffsets_.clear();
    storeCarriedOffsets();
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
    forgetCarried(int(offset));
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
    forgetCarried(offset);
    return offset;
}

int BaseOffsetOrganizer::allocate(int64_t deviceId)
{
    settleCarriedOffsets();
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
