#pragma once

#include "enocean/Address.h"
#include "enocean/Listener.h"

#include <map>
#include <memory>
#include <set>

class Gateway;
class Packet;
namespace EnOcean {
class BaseAddressHandler;
}

// Hands every radio telegram the gateway queued to the listeners of all senders, then to the
// listeners of its sender; the hub's own telegrams and those from the reserved IDs 0 and
// 0xFFFFFFFF reach no listener. Listeners are held weakly and never owned. Registrations and
// removals are staged and take effect just before each of the two deliveries of a telegram,
// so a handler may change them, its own included, while a delivery walks the listeners.
// Main thread only.
class PacketHandler {
public:
    using ListenerRef = std::weak_ptr<EnOcean::Listener>;

    PacketHandler(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler);
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    // Stage a registration or a removal; the latest change staged for a pair wins. Address 0
    // is never registered.
    void addListener(EnOcean::Address address, const ListenerRef& listener);
    void removeListener(EnOcean::Address address, const ListenerRef& listener);
    // Whether a listener would be registered under the address once the staged changes are
    // applied; a registration whose object has gone still counts.
    bool hasListener(EnOcean::Address address) const;
    void applyPendingListeners();
    // Hands the telegram to every live listener of the address; the number called.
    int dispatch(const Packet& packet, EnOcean::Address address);

    // The packet step of the main loop: empties the gateway's queue.
    void processPackets();

private:
    using ListenerSet = std::set<ListenerRef, std::owner_less<ListenerRef>>;
    using PendingChanges = std::map<ListenerRef, int, std::owner_less<ListenerRef>>;

    void stage(EnOcean::Address address, const ListenerRef& listener, int change);
    static void apply(ListenerSet& set, const PendingChanges& changes);
    void handle(const Packet& packet);

    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
    std::map<EnOcean::Address, ListenerSet> listeners_;
    std::map<EnOcean::Address, PendingChanges> pendingListeners_;
};
