#pragma once

#include "enocean/Address.h"
#include "enocean/Packet.h"

#include <cstdint>
#include <optional>

// A 4BS telegram with a sender and its four data bytes, or none for any other packet.
struct FourBsTelegram {
    EnOcean::Address sender;
    std::uint8_t db3 = 0, db2 = 0, db1 = 0, db0 = 0;

    static std::optional<FourBsTelegram> read(const Packet& packet)
    {
        std::uint8_t rorg = 0;
        FourBsTelegram telegram;
        if (!packet.getRorg(rorg) || !packet.sender(telegram.sender) ||
            !packet.get4bsData(telegram.db3, telegram.db2, telegram.db1, telegram.db0))
            return std::nullopt;
        return telegram;
    }
};
