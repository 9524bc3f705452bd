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
class Transaction;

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
// restore or factory reset replaces keep obeying theirs, on the base ID the module had. A
// replacement may name another base ID, which the module is asked to take once it is loaded
// (and may refuse: modules allow only a few changes in their life), and a later one may name
// the first again. So the offsets of the replaced home, its freed ones and those recorded, go
// into the replacement before it is copied, in the same step, kept with the module's base ID
// ("eoCarriedOffsets": "FF800000:2,1;FF900000:5", each list oldest first), together with those
// carried before; with the home's own base ID too, since the module may not know its own yet,
// and learn another before it answers. Whenever the base ID the hub's telegrams leave from is
// one of them, its offsets are set aside like freed ones, after those; while that base ID is
// unknown, all of them are. It is the site's while the site's ID waits to be written into the
// module, whatever the module holds meanwhile: the telegrams wait for the write, and an offset
// given meanwhile is obeyed on the site's ID. An offset taken or freed anew on that base ID has
// its place in the order by its own right and leaves the list.
class BaseOffsetOrganizer : public DataInterfaces::DeletingListener,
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
    // A deleted device's offset, in use or reserved, becomes free, the newest freed one; stored
    // in the transaction of the device's delete, whose rollback puts the books back.
    void onDeleting(Component type, int64_t id) override;
    // The replacement keeps its order and carries, with what was carried before, this home's
    // offsets freed and then those recorded now (lowest first) for each base ID on which its
    // actuators may obey them: the module's, when known, and this home's own ("eoBaseAddr").
    // Into the replacement's order, after its own, only when neither is known. Neither keeps an
    // offset that a device of the replacement is taught in on.
    void onReplacing(Database& replacement) override;

    // The offset recorded for the device; -1 when none.
    int offsetOf(int64_t deviceId) const;
    // An offset now in use by the device: its own recorded one, else the lowest free one that
    // was never used, else the free one freed longest ago, else the free one carried longest
    // ago, else the lowest reserved one (taken from the device it was reserved for); -1 when none
    // or when the books could not be stored. Stored in a transaction nested in the caller's,
    // whose rollback puts the books back as they were.
    int allocate(int64_t deviceId);
    // Whether `allocate` finds an offset for the device.
    bool canAllocate(int64_t deviceId) const { return chosenFor(deviceId) >= 0; }
    // Takes the offset into use: a free one, stored as `allocate` stores it, or one reserved
    // for this device.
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
    // Takes the offsets out of the order; whether it held any.
    static bool leaveOut(std::vector<int>& order, const std::vector<int>& offsets);
    // The order, then this home's offsets freed, then those recorded now, lowest first.
    std::vector<int> followedByThisHomesOffsets(std::vector<int> order) const;
    // The offset in use by the device, no longer reserved for another; -1 when not stored.
    int take(int64_t deviceId, int offset);
    // The offset `allocate` takes; -1 when none.
    int chosenFor(int64_t deviceId) const;
    int lowestNeverUsed() const;
    int freedLongestAgo() const;
    bool wasFreed(int offset) const;
    void readFreedOffsets();

    // Offsets by the base ID on which actuators of a replaced home obey them, oldest first.
    using Carried = std::map<Address, std::vector<int>>;
    // A damaged list carries nothing; its offsets are dropped as in the order.
    static Carried carriedOf(const std::string& text, int excluded);
    static std::string carriedText(const Carried& carried);
    // The base IDs on which this home's actuators may obey its offsets: the module's, when
    // known, and the home's own.
    std::vector<Address> baseIdsOfThisHome() const;
    // Each list of `more` after the offsets of the same base ID that `into` has.
    static void carryAlso(Carried& into, const Carried& more);
    void readCarriedOffsets();
    // Whether an actuator of a replaced home may obey the offset on the base ID the hub's
    // telegrams leave from.
    bool isCarried(int offset) const;
    int carriedLongestAgo() const;
    // An offset taken or freed anew on the base ID the telegrams leave from has its place in the
    // order by its own right. True when it was carried.
    bool forgetCarried(int offset);
    // Every change of the books runs in a transaction of its own, nested in the caller's when
    // there is one: when either rolls back, the books are as they were before the change.
    void putBackOnRollback(Transaction& transaction);
    // Stores what changed, the order and the carried offsets together, and commits.
    bool commitBooks(Transaction& transaction, bool orderChanged, bool carriedChanged);

    DataStorage& storage_;
    const BaseAddressHandler& baseAddress_;
    int sharedOffset_ = 0;
    OffsetSet freeOffsets_;
    OffsetSet reservedOffsets_;
    std::map<int64_t, int> deviceOffsets_;
    // Offsets freed by a deletion and not handed out since, oldest first.
    std::vector<int> freedOffsets_;
    Carried carried_;
};

} // namespace EnOcean
