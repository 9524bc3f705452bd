#pragma once

#include "enocean/Address.h"
#include "enocean/Packet.h"
#include "enocean/PacketHandler.h"

#include <gtest/gtest.h>

// What the packet step does with one received telegram: it goes to the listeners of all
// senders first, then to those of its sender, with the listeners added or removed meanwhile
// applied between.
inline void deliverTelegram(PacketHandler& packets, const Packet& packet)
{
    EnOcean::Address sender;
    ASSERT_TRUE(packet.sender(sender));
    packets.applyPendingListeners();
    packets.dispatch(packet, EnOcean::Address(EnOcean::Address::allSenders));
    packets.applyPendingListeners();
    packets.dispatch(packet, sender);
    packets.applyPendingListeners();
}
