/*
 * Passes received radio telegrams to the listeners registered under an address. Adding and
 * removing only stages a change; the live table takes it over between rounds of delivery, so it
 * never changes while a round walks it. Each accepted packet goes through two rounds, first the
 * listeners of all senders, then those of its own sender, and staged changes are applied before
 * each. Listeners are held by weak references, and one whose object is gone is staged for removal
 * when a round meets it.
 */
#include "enocean/PacketHandler.h"

#include "enocean/BaseAddressHandler.h"
#include "enocean/Gateway.h"
#include "enocean/Packet.h"
#include "util/LogTags.h"

namespace {

constexpr int addChange = 1;
constexpr int removeChange = -1;

// The packet's text is built only when the line is written: most passes log nothing.
template <typename... Parts>
void logProcessing(const Packet& packet, const Parts&... outcome)
{
    if (HL::isLogLevelEnabled(HL::LogLevel::debug))
        HL::log(HL::LogLevel::debug, HL::LogTag::enocean, "processing ", packet.toString(), outcome...);
}

} // namespace

PacketHandler::PacketHandler(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler)
    : gateway_(gateway), baseAddressHandler_(baseAddressHandler)
{
}

void PacketHandler::stage(EnOcean::Address address, const ListenerRef& listener, int change)
{
    if (address.isNone()) return;
    // The last change staged for a listener under an address replaces the earlier one: an add
    // followed by a remove leaves just the remove, which does nothing if the listener was not
    // registered.
    pendingListeners_[address][listener] = change;
}

void PacketHandler::addListener(EnOcean::Address address, const ListenerRef& listener)
{
    stage(address, listener, addChange);
}

void PacketHandler::removeListener(EnOcean::Address address, const ListenerRef& listener)
{
    stage(address, listener, removeChange);
}

void PacketHandler::apply(ListenerSet& set, const PendingChanges& changes)
{
    for (const auto& [listener, change] : changes) {
        if (change > 0)
            set.insert(listener);
        else
            set.erase(listener);
    }
}

bool PacketHandler::hasListener(EnOcean::Address address) const
{
    const auto registered = listeners_.find(address);
    // Works on a copy, so the answer includes the staged changes while the live table stays as it
    // is, even in the middle of a round.
    ListenerSet set = registered == listeners_.end() ? ListenerSet() : registered->second;
    if (const auto pending = pendingListeners_.find(address); pending != pendingListeners_.end())
        apply(set, pending->second);
    return !set.empty();
}

void PacketHandler::applyPendingListeners()
{
    for (const auto& [address, changes] : pendingListeners_) {
        auto registered = listeners_.find(address);
        if (registered == listeners_.end()) registered = listeners_.emplace(address, ListenerSet()).first;
        apply(registered->second, changes);
        // No empty set stays in the table, not even one created just above for a removal under an
        // unknown address.
        if (registered->second.empty()) listeners_.erase(registered);
    }
    pendingListeners_.clear();
}

int PacketHandler::dispatch(const Packet& packet, EnOcean::Address address)
{
    const auto registered = listeners_.find(address);
    if (registered == listeners_.end()) return 0;
    int count = 0;
    for (const ListenerRef& reference : registered->second) {
        // The shared pointer keeps the listener alive through its call, even if its owner lets go
        // of it meanwhile.
        const std::shared_ptr<EnOcean::Listener> listener = reference.lock();
        if (!listener) {
            // Staged rather than erased, because the loop is still walking this set.
            removeListener(address, reference);
            continue;
        }
        // Tested here as well, since the address text would otherwise be built before
        // logProcessing could decline it.
        if (HL::isLogLevelEnabled(HL::LogLevel::debug))
            logProcessing(packet, " - matched addr=0x", EnOcean::Address::toString(address));
        listener->onPacket(packet, address);
        // Counts listeners called, whether or not they used the telegram.
        ++count;
    }
    return count;
}

void PacketHandler::handle(const Packet& packet)
{
    EnOcean::Address sender;
    if (!packet.sender(sender)) return logProcessing(packet, " - invalid sender");
    if (baseAddressHandler_.isOwnSender(sender)) return logProcessing(packet, " - repeated from self");
    // Such a telegram would reach the listeners of every sender under their own key.
    if (!sender.isDeviceId()) return logProcessing(packet, " - reserved sender, dropped");
    applyPendingListeners();
    int count = dispatch(packet, EnOcean::Address::allSenders);
    // Lets a listener that the first round registered under this sender receive the same packet,
    // and keeps out one it removed.
    applyPendingListeners();
    count += dispatch(packet, sender);
    if (count == 0) logProcessing(packet, " - dropped");
}

void PacketHandler::processPackets()
{
    while (gateway_.hasPacket()) {
        // Copied because popping destroys the queue's own packet. Packets queued while this one is
        // handled are taken in the same loop.
        const Packet packet = gateway_.frontPacket();
        gateway_.popPacket();
        handle(packet);
    }
}
