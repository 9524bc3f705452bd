#pragma once

#include "enocean/Address.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The CRC-8 of ESP3 frames: polynomial 0x07, initial value 0, no reflection, no final XOR.
std::uint8_t crc8(const std::uint8_t* bytes, std::size_t length);

// Two upper-case hexadecimal digits per byte, no separators; "---" for no bytes.
std::string bytesToHex(const std::uint8_t* bytes, std::size_t length);

// One ESP3 frame, owned as the bytes that go on the wire: sync byte 0x55, data length (two
// bytes, high first), optional length, packet type, header CRC, data, optional data, data
// CRC. The header always agrees with the two lengths.
class Packet {
public:
    enum Type : std::uint8_t { radioErp1 = 1, response = 2, commonCommand = 5 };

    static constexpr std::uint8_t syncByte = 0x55;
    static constexpr std::size_t headerLength = 6; // sync byte, lengths, type, header CRC
    static constexpr std::uint32_t maxDataLength = 0xFFFF;
    static constexpr std::uint32_t maxOptionalLength = 0xFF;
    static constexpr std::uint32_t maxTotalLength = maxDataLength + maxOptionalLength + 7;

    // Telegram types of the first data byte of a radio telegram.
    static constexpr std::uint8_t rorgRps = 0xF6;
    static constexpr std::uint8_t rorg4bs = 0xA5;
    static constexpr std::uint8_t rorg1bs = 0xD5;

    // A packet of the type with zero data, optional data and data CRC, for the caller to fill.
    // Lengths that do not fit the header are clamped to 0xFFFF and 255.
    Packet(std::uint8_t type, std::uint32_t dataLength, std::uint32_t optionalLength);

    // The frame that starts at `frame`, its lengths read from its header; the caller has
    // checked that the whole frame is there.
    static Packet fromFrame(const std::uint8_t* frame);

    // Replaces the contents of `frame` with the 6 header bytes.
    static void makeHeader(std::vector<std::uint8_t>& frame, std::uint32_t dataLength, std::uint32_t optionalLength,
                           std::uint8_t type);

    // A radio telegram to send: RORG, payload, sender, status 0; optional data: 3 subtelegrams,
    // the destination, dBm 0xFF, security level 0.
    static Packet makeRadio(std::uint8_t rorg, const std::uint8_t* payload, std::size_t payloadLength,
                            EnOcean::Address sender, EnOcean::Address destination);
    // A command to the module: the command code first, then its arguments; no optional data.
    static Packet makeCommonCommand(const std::uint8_t* bytes, std::size_t length);
    // The command that reads the module's base ID.
    static Packet makeBaseIdRead();

    std::uint8_t type() const { return frame_[4]; }
    std::uint32_t dataLength() const { return dataLength_; }
    std::uint32_t optionalLength() const { return optionalLength_; }
    std::uint32_t totalLength() const { return totalLength_; }
    const std::vector<std::uint8_t>& frame() const { return frame_; }
    const std::uint8_t* data() const { return frame_.data() + headerLength; }
    const std::uint8_t* optionalData() const { return data() + dataLength_; }

    // Accessors of a received radio telegram. Each answers false, null or 0 for a packet of
    // another type or one too short, and then leaves its out-arguments alone.
    bool getRorg(std::uint8_t& rorg) const;
    bool sender(EnOcean::Address& sender) const;
    bool getRpsData(std::uint8_t& data) const;
    // The user data between the RORG and the sender.
    const std::uint8_t* payload() const;
    unsigned payloadLength() const;
    bool get4bsData(std::uint8_t& db3, std::uint8_t& db2, std::uint8_t& db1, std::uint8_t& db0) const;
    bool get1bsData(std::uint8_t& db0) const;

    // The one-line form of the logs: "[RORG=0xF6, Sender=0x..., Data=0x50, Power=-72dBm (medium)]"
    // for a radio telegram, "[02 00 ---]" (type, data, optional data) for anything else.
    std::string toString() const;

    // A read of the module's base ID: the one command whose answer carries an ID.
    bool isBaseIdRead() const;
    // An answer that carries a base ID: return code and the 4 ID bytes, and as optional data the
    // writes of the ID the module has left. A refused read is answered with its code alone.
    bool carriesBaseId() const;

private:
    Packet() = default;
    // The data length of a radio telegram that has a sender: RORG, 4 sender bytes, status.
    static constexpr std::uint32_t minTelegramLength = 7;
    static constexpr std::uint32_t telegramOptionalLength = 7;

    bool isRadio() const { return type() == radioErp1; }
    bool isTelegram() const { return isRadio() && dataLength_ >= minTelegramLength; }
    void appendDataCrc();

    std::uint32_t dataLength_ = 0;
    std::uint32_t optionalLength_ = 0;
    std::uint32_t totalLength_ = 0;
    std::vector<std::uint8_t> frame_;
};
