#pragma once

#include "data/store/DataInterfaces.h"
#include "enocean/Address.h"

#include <bitset>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Database;
class DataStorage;

namespace EnOcean {

class BaseAddressHandler;

// The books of the hub's 128 sender offsets (sender ID = gateway base ID + offset): the shared
// offset, the hub's general sender; offsets free for the next actuator; offsets in use by an
// actuator taught in to them; and offsets reserved for a device that does not use its own at
// the moment, handed to another device only when none is free. Rebuilt at every settings
// read; the drivers claim and reserve theirs again when they start. Main thread only.
//
// An actuator taught in to an offset keeps obeying it after its device is deleted, so a freed
// offset is handed out again only when no offset is left that was never used, and then the
// one freed longest ago. The order of the freed offsets is kept in the setting
// "eoFreedOffsets" (decimal offsets, oldest first, comma-separated) so it outlives a restart.
//
// The order describes the module's sender IDs, not the home: the actuators of a home that a
// restore or factory reset replaces keep obeying theirs. So every offset recorded before the
// replacement counts as freed by it, and the order goes into the replacement before it is
// copied, in the same step. Those offsets matter only while the module keeps its base ID. A
// replacement may name another one, which the module is asked to take once it is loaded, and
// may refuse: modules allow only a few changes in their life. So the replacement also records
// the offsets it carries and the base ID they were carried for ("eoCarriedOffsets":
// "FF800000:2,1"). The first hand-out with the module's base ID known settles them: on another
// base ID every offset is new, and they leave the order. Until then they stay in it, so that no
// offset an actuator may obey is handed out early, whatever the module answered.
class BaseOffsetOrganizer : public DataInterfaces::DeleteListener,
                            public DataInterfaces::SettingsReadListener,
                            public DataInterfaces::ReplacementListener {
public:
    static constexpr int offsetCount = 128;
    static constexpr const char* sharedOffsetSetting = "eoSharedOffset";
    static constexpr const char* freedOffsetsSetting = "eoFreedOffsets";
    static constexpr const char* carriedOffsetsSetting = "eoCarriedOffsets";

    BaseOffsetOrganizer(DataStorage& dataStorage, const BaseAddressHandler& baseAddress);
    ~BaseOffsetOrganizer() override;
    BaseOffsetOrganizer(const BaseOffsetOrganizer&) = delete;
    BaseOffsetOrganizer& operator=(const BaseOffsetOrganizer&) = delete;

    int sharedOffset() const { return sharedOffset_; }

    void onSettingsRead() override;
    // A deleted device's offset, in use or reserved, becomes free, the newest freed one.
    void onDelete(Component type, int64_t id) override;
    // The replacement's order, followed by this one's offsets freed and then those recorded
    // now (the newest freed ones, lowest first), which it carries for the module's base ID.
    void onReplacing(Database& replacement) override;

    // The offset recorded for the device; -1 when none.
    int offsetOf(int64_t deviceId) const;
    // An offset now in use by the device: its own recorded one, else the lowest free one that
    // was never used, else the free one freed longest ago, else the lowest reserved one (taken
    // from the device it was reserved for); -1 when none.
    int allocate(int64_t deviceId);
    // Takes the offset into use: a free one, or one reserved for this device.
    bool claim(int64_t deviceId, int offset);
    // Reserves a free offset for the device; true too when it is the device's already.
    bool reserve(int64_t deviceId, int offset);
    // The device's offset, in use, becomes reserved for it.
    void release(int64_t deviceId);

    bool isFree(int offset) const { return freeOffsets_.test(std::size_t(offset)); }
    bool isReserved(int offset) const { return reservedOffsets_.test(std::size_t(offset)); }

private:
    using OffsetSet = std::bitset<offsetCount>;
    static int lowest(const OffsetSet& offsets);
    static bool isOffset(int offset) { return offset >= 0 && offset < offsetCount; }
    // The offsets of a stored order, oldest first, without what is no offset, `excluded` or a
    // repeat.
    static std::vector<int> freedOrder(const std::string& text, int excluded);
    static std::string freedOrderText(const std::vector<int>& order);
    // The order, then this home's offsets freed, then those recorded now, lowest first.
    std::vector<int> followedByThisHomesOffsets(std::vector<int> order) const;
    int take(int64_t deviceId, int offset);
    int lowestNeverUsed() const;
    int freedLongestAgo() const;
    bool wasFreed(int offset) const;
    void forgetFreed(int offset);
    void readFreedOffsets();
    void storeFreedOffsets();
    // "FF800000:2,1"; empty when nothing is carried or the base ID is unknown.
    static std::string carriedText(Address baseId, const std::vector<int>& offsets);
    void readCarriedOffsets();
    void storeCarriedOffsets();
    // An offset taken or freed anew has its place in the order by its own right.
    void forgetCarried(int offset);
    // Once the module's base ID is known: the carried offsets leave the order when it is
    // another than they were carried for, and are forgotten.
    void settleCarriedOffsets();

    DataStorage& storage_;
    const BaseAddressHandler& baseAddress_;
    int sharedOffset_ = 0;
    OffsetSet freeOffsets_;
    OffsetSet reservedOffsets_;
    std::map<int64_t, int> deviceOffsets_;
    // Offsets freed by a deletion and not handed out since, oldest first.
    std::vector<int> freedOffsets_;
    // Offsets in that order only for the actuators of a replaced home, which obey them on the
    // base ID `carriedFor_`; none while nothing waits to be settled.
    Address carriedFor_;
    std::vector<int> carriedOffsets_;
};

} // namespace EnOcean
