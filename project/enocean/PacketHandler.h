#pragma once

class Gateway;
namespace EnOcean {
class BaseAddressHandler;
}

// Placeholder: its subsystem fills it in.
class PacketHandler {
public:
    PacketHandler(Gateway& gateway, EnOcean::BaseAddressHandler& baseAddressHandler);
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;
    void processPackets();

private:
    Gateway& gateway_;
    EnOcean::BaseAddressHandler& baseAddressHandler_;
};
