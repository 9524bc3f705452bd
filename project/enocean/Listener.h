#pragma once

#include "enocean/Address.h"

class Packet;

namespace EnOcean {

// A receiver of radio telegrams, registered with the PacketHandler under an address: its own
// device's sender ID, or Address::allSenders while it wants every telegram.
class Listener {
public:
    // `address` is the one the telegram is delivered under: allSenders for the all-senders
    // registration, otherwise the telegram's sender. True when the listener used the telegram.
    virtual bool onPacket(const Packet& packet, Address address) = 0;
    virtual ~Listener() = default;
};

} // namespace EnOcean
