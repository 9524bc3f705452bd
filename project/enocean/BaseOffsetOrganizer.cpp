/*
 * Hands out the offsets that, added to the gateway's base ID, give devices their own sender IDs,
 * and delays the reuse of an offset that a device may still obey. Reading the settings resets the
 * books; devices then claim or reserve their offsets, and new ones are allocated. An offset is
 * free, in use, or reserved, which means held for a device but open to others as a last resort.
 * Beside that state stand two stored histories: the order in which offsets were freed, and the
 * offsets carried over for a base ID when a database is replaced. Changes to the stored histories
 * run in a transaction that also restores the books in memory.
 */
#include "enocean/BaseOffsetOrganizer.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/datastorage.h"
#include "enocean/BaseAddressHandler.h"
#include "util/Parse.h"

#include <algorithm>
#include <optional>
#include <string_view>

namespace EnOcean {

namespace {

// The carried offsets' setting: lists of the base ID as 8 hexadecimal digits, then the offsets.
constexpr std::size_t baseIdLength = 8;
// The setting reads like FF800000:3,7;FF800080:5, two lists for two base IDs.
constexpr char baseIdSeparator = ':';
constexpr char listSeparator = ';';

// The offsets of a database's devices taught in on one: those their drivers claim as it loads.
std::vector<int> offsetsTaughtIn(const Database& database)
{
    std::vector<int> offsets;
    // The join keeps devices that also have a deviceAddr row; an offset stored without one does
    // not count as taught in.
    SQLStatement rows(database, "SELECT sender.propertyValue FROM deviceproperty AS sender "
                                "JOIN deviceproperty AS address ON address.deviceId = sender.deviceId "
                                "AND address.propertyName = 'deviceAddr' WHERE sender.propertyName = 'offset';");
    std::string text;
    while (rows.next()) {
        if (!rows.getText(0, text)) continue;
        if (const std::optional<std::int32_t> offset = HL::parseInt32(text)) offsets.push_back(*offset);
    }
    return offsets;
}

} // namespace

BaseOffsetOrganizer::BaseOffsetOrganizer(DataStorage& dataStorage, const BaseAddressHandler& baseAddress)
    : storage_(dataStorage), baseAddress_(baseAddress)
{
    // The shared offset is kept out of the free set, so no device can be given it as its own.
    freeOffsets_.set().reset(std::size_t(sharedOffset_));
    storage_.addListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    storage_.addListener(static_cast<DataInterfaces::DeletingListener*>(this));
    storage_.addListener(static_cast<DataInterfaces::ReplacementListener*>(this));
}

BaseOffsetOrganizer::~BaseOffsetOrganizer()
{
    storage_.removeListener(static_cast<DataInterfaces::SettingsReadListener*>(this));
    storage_.removeListener(static_cast<DataInterfaces::DeletingListener*>(this));
    storage_.removeListener(static_cast<DataInterfaces::ReplacementListener*>(this));
}

void BaseOffsetOrganizer::onSettingsRead()
{
    const int stored = HL::parseInt(storage_.getSetting(sharedOffsetSetting).c_str());
    // An unusable setting falls back to offset 0. The shared offset must be settled before the two
    // histories are read below, since both leave it out.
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
        // Without a further comma the position is npos, and substr then takes the rest of the text
        // as the last item.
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

// The replacement's shared offset may differ from this one's: its own read drops it. The
// module's base ID, unknown while it does not answer, may be another one by the time it does
// (the replacement's own, which it is asked to take): this home's own base ID holds the
// offsets then. With neither known nothing tells for which one they are carried: they go into
// the order, where they stay.
//
// The replacement's devices claim their offsets again as it loads, which takes them out of its
// order and out of what is carried for the base ID its telegrams leave from: they are left out
// here already, so that the load finds nothing to store, and no write failing after the copy can
// cost a device its offset while the file gives it one.
void BaseOffsetOrganizer::onReplacing(Database& replacement)
{
    Transaction transaction(replacement);
    const std::vector<int> claimed = offsetsTaughtIn(replacement);
    std::vector<int> own = freedOrder(DataStorage::settingOf(replacement, freedOffsetsSetting), -1);
    Carried carried = carriedOf(DataStorage::settingOf(replacement, carriedOffsetsSetting), -1);
    // The replacement's own lists come first, and this home's are appended without duplicates: 4,7
    // followed by 7,2 becomes 4,7,2.
    carryAlso(carried, carried_);
    const std::vector<Address> baseIds = baseIdsOfThisHome();
    if (baseIds.empty())
        own = followedByThisHomesOffsets(std::move(own));
    else if (const std::vector<int> thisHome = followedByThisHomesOffsets({}); !thisHome.empty())
        for (const Address baseId : baseIds) carryAlso(carried, Carried{{baseId, thisHome}});
    // The order is filtered after this home's offsets may have joined it, so that claimed ones
    // among them go too. The result tells whether the order has to be written although nothing was
    // added.
    const bool ownClaimed = leaveOut(own, claimed);
    if (const auto forModule = carried.find(baseAddress_.senderBaseId()); forModule != carried.end()) {
        leaveOut(forModule->second, claimed);
        // A list left empty is removed, so the text holds no base ID without offsets.
        if (forModule->second.empty()) carried.erase(forModule);
    }
    if (baseIds.empty() || ownClaimed) DataStorage::storeSetting(replacement, freedOffsetsSetting, freedOrderText(own));
    DataStorage::storeSetting(replacement, carriedOffsetsSetting, carriedText(carried));
    transaction.commit();
}

bool BaseOffsetOrganizer::leaveOut(std::vector<int>& order, const std::vector<int>& offsets)
{
    return std::erase_if(order,
                         [&offsets](int offset) { return std::ranges::find(offsets, offset) != offsets.end(); }) != 0;
}

// The module's ID and the site's can differ, for example after a module exchange; the offsets are
// then carried for both, as either may be the one in use later. Equal IDs are listed once.
std::vector<Address> BaseOffsetOrganizer::baseIdsOfThisHome() const
{
    std::vector<Address> baseIds;
    if (const Address module = baseAddress_.baseAddress(); !module.isNone()) baseIds.push_back(module);
    const Address home = baseAddress_.siteBaseId();
    if (home.isDeviceId() && std::ranges::find(baseIds, home) == baseIds.end()) baseIds.push_back(home);
    return baseIds;
}

// Appends the freed offsets in their order, then those recorded for devices in ascending order.
// With an empty start, 9,4 freed and devices on 12 and 2, the result is 9,4,2,12: the offsets
// devices still hold come up for reuse last.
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

BaseOffsetOrganizer::Carried BaseOffsetOrganizer::carriedOf(const std::string& text, int excluded)
{
    Carried carried;
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find(listSeparator);
        const std::string_view list = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The length test comes first, so that the separator's position exists when it is looked
        // at; a list with nothing after the separator still passes and is dropped below for having
        // no offsets.
        if (list.size() <= baseIdLength || list[baseIdLength] != baseIdSeparator) continue;
        const Address baseId = Address::parse(HL::TemporaryStringView(list.data(), baseIdLength));
        const std::vector<int> offsets = freedOrder(std::string(list.substr(baseIdLength + 1)), excluded);
        // Going through carryAlso merges two lists of the same base ID instead of letting the
        // later one replace the earlier.
        if (baseId.isDeviceId() && !offsets.empty()) carryAlso(carried, Carried{{baseId, offsets}});
    }
    return carried;
}

std::string BaseOffsetOrganizer::carriedText(const Carried& carried)
{
    std::string text;
    for (const auto& [baseId, offsets] : carried) {
        if (!text.empty()) text += listSeparator;
        text += Address::toString(baseId) + baseIdSeparator + freedOrderText(offsets);
    }
    return text;
}

void BaseOffsetOrganizer::carryAlso(Carried& into, const Carried& more)
{
    for (const auto& [baseId, offsets] : more) {
        std::vector<int>& list = into[baseId];
        for (const int offset : offsets)
            if (std::ranges::find(list, offset) == list.end()) list.push_back(offset);
    }
}

void BaseOffsetOrganizer::readCarriedOffsets()
{
    carried_ = carriedOf(storage_.getSetting(carriedOffsetsSetting), sharedOffset_);
}

// While the base ID is unknown, a list for any base ID counts, since each might turn out to be the
// one that applies. Once it is known, the other lists no longer hold an offset back.
bool BaseOffsetOrganizer::isCarried(int offset) const
{
    const Address baseId = baseAddress_.senderBaseId();
    for (const auto& [carriedFor, offsets] : carried_)
        if ((baseId.isNone() || carriedFor == baseId) && std::ranges::find(offsets, offset) != offsets.end())
            return true;
    return false;
}

int BaseOffsetOrganizer::carriedLongestAgo() const
{
    const Address baseId = baseAddress_.senderBaseId();
    for (const auto& [carriedFor, offsets] : carried_) {
        if (!baseId.isNone() && carriedFor != baseId) continue;
        for (const int offset : offsets)
            if (isFree(offset)) return offset;
    }
    return -1;
}

// Changes memory alone; the result tells the caller whether the setting must be written. With an
// unknown base ID the lookup is for 0, which carriedOf admits to no list, so nothing is forgotten.
bool BaseOffsetOrganizer::forgetCarried(int offset)
{
    const auto list = carried_.find(baseAddress_.senderBaseId());
    if (list == carried_.end() || std::erase(list->second, offset) == 0) return false;
    if (list->second.empty()) carried_.erase(list);
    return true;
}

// Registered before the change: the undos of later changes in the same transaction run first,
// and this one, put back last, leaves the books as they were before the earliest.
void BaseOffsetOrganizer::putBackOnRollback(Transaction& transaction)
{
    // The books are captured by value, as they stand at this call; capturing references would put
    // back the changed state.
    transaction.undoOnRollback([this, free = freeOffsets_, reserved = reservedOffsets_, devices = deviceOffsets_,
                                freed = freedOffsets_, carried = carried_] {
        freeOffsets_ = free;
        reservedOffsets_ = reserved;
        deviceOffsets_ = devices;
        freedOffsets_ = freed;
        carried_ = carried;
    });
}

bool BaseOffsetOrganizer::commitBooks(Transaction& transaction, bool orderChanged, bool carriedChanged)
{
    // Stores just the histories that changed. A failed write skips what follows, including the
    // commit, and gives false.
    const bool stored = (!orderChanged || storage_.setSetting(freedOffsetsSetting, freedOrderText(freedOffsets_)))
        && (!carriedChanged || storage_.setSetting(carriedOffsetsSetting, carriedText(carried_)));
    return stored && transaction.commit();
}

bool BaseOffsetOrganizer::wasFreed(int offset) const
{
    return std::find(freedOffsets_.begin(), freedOffsets_.end(), offset) != freedOffsets_.end();
}

void BaseOffsetOrganizer::onDeleting(Component type, int64_t id)
{
    if (type != Component::device) return;
    const auto entry = deviceOffsets_.find(id);
    if (entry == deviceOffsets_.end()) return;
    Transaction transaction(storage_.getDatabase().get());
    if (!transaction.isActive()) return;
    putBackOnRollback(transaction);
    // Copied before the erase, which invalidates the entry.
    const int offset = entry->second;
    deviceOffsets_.erase(entry);
    reservedOffsets_.reset(std::size_t(offset));
    freeOffsets_.set(std::size_t(offset));
    // Removed first so that the offset stands in the order once, at its end as the latest freed:
    // 4,9,6 becomes 4,6,9 when 9 is freed.
    std::erase(freedOffsets_, offset);
    freedOffsets_.push_back(offset);
    commitBooks(transaction, true, forgetCarried(offset));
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

// Unused as far as the books tell: free now, and in neither the freed order nor a carried list
// that applies.
int BaseOffsetOrganizer::lowestNeverUsed() const
{
    for (int offset = 0; offset < offsetCount; ++offset)
        if (isFree(offset) && !wasFreed(offset) && !isCarried(offset)) return offset;
    return -1;
}

// Offsets taken into use at a start stay in the order until they are handed out or freed anew.
int BaseOffsetOrganizer::freedLongestAgo() const
{
    const auto found = std::find_if(freedOffsets_.begin(), freedOffsets_.end(), [this](int offset) { return isFree(offset); });
    return found == freedOffsets_.end() ? -1 : *found;
}

// Gives the offset to the device whatever its state, so callers check that first. Returns the
// offset, or -1 when there was no active transaction or the books could not be stored.
int BaseOffsetOrganizer::take(int64_t deviceId, int offset)
{
    Transaction transaction(storage_.getDatabase().get());
    if (!transaction.isActive()) return -1;
    putBackOnRollback(transaction);
    // An offset belongs to one device: when a reserved one is given away, its former holder loses
    // its record, and a later claim by that device fails.
    std::erase_if(deviceOffsets_, [deviceId, offset](const auto& entry) {
        return entry.second == offset && entry.first != deviceId;
    });
    deviceOffsets_[deviceId] = offset;
    freeOffsets_.reset(std::size_t(offset));
    reservedOffsets_.reset(std::size_t(offset));
    const bool wasInOrder = std::erase(freedOffsets_, offset) != 0;
    // forgetCarried runs as the argument is evaluated, so carried_ is already changed when
    // commitBooks turns it into text.
    return commitBooks(transaction, wasInOrder, forgetCarried(offset)) ? offset : -1;
}

// Goes from the least to the most harmful choice: the device's own offset, one not used before,
// the one freed longest ago, a carried one, and last the lowest that is reserved for another
// device. -1 means that every offset is in use.
int BaseOffsetOrganizer::chosenFor(int64_t deviceId) const
{
    if (const int own = offsetOf(deviceId); own >= 0) return own;
    if (const int fresh = lowestNeverUsed(); fresh >= 0) return fresh;
    if (const int freed = freedLongestAgo(); freed >= 0) return freed;
    if (const int carried = carriedLongestAgo(); carried >= 0) return carried;
    return lowest(reservedOffsets_);
}

int BaseOffsetOrganizer::allocate(int64_t deviceId)
{
    const int chosen = chosenFor(deviceId);
    return chosen < 0 ? -1 : take(deviceId, chosen);
}

// Succeeds for a free offset, or for one held in reserve for this same device, which then just
// leaves the reserve. An offset in use or reserved for another device is refused.
bool BaseOffsetOrganizer::claim(int64_t deviceId, int offset)
{
    if (!isOffset(offset)) return false;
    if (isFree(offset)) return take(deviceId, offset) >= 0;
    if (!isReserved(offset) || offsetOf(deviceId) != offset) return false;
    reservedOffsets_.reset(std::size_t(offset));
    return true;
}

// Holds a free offset for the device without storing anything or touching the histories. For one
// that is not free, the answer is whether this device already has it.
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
    // The device's record stays and the offset does not become free, so the device can claim it
    // back until allocate has to give it away.
    if (const int offset = offsetOf(deviceId); offset >= 0) reservedOffsets_.set(std::size_t(offset));
}

} // namespace EnOcean
