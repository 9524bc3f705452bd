/*
 * Builds ESP3 frames byte by byte and picks the fields out of received ones. The builders fix the
 * lengths first, write the header from them, append data and optional data, and add the data CRC
 * last, because it is computed over the lengths already set. The readers check type and data
 * length before they touch a byte, since they find the fields by offsets from those lengths.
 */
#include "enocean/Packet.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint8_t crcPolynomial = 0x07;

constexpr std::array<std::uint8_t, 256> makeCrcTable()
{
    std::array<std::uint8_t, 256> table{};
    for (unsigned index = 0; index < 256; ++index) {
        std::uint8_t crc = std::uint8_t(index);
        // The polynomial is XORed in whenever the bit about to be shifted out is 1. Index 1
        // becomes 0x80 after seven shifts, and the eighth drops that bit and leaves 0x07.
        for (int bit = 0; bit < 8; ++bit) crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ crcPolynomial : crc << 1);
        table[index] = crc;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> crcTable = makeCrcTable();

// Optional data of a radio telegram: subtelegram count, destination, dBm, security level.
constexpr std::size_t destinationOffset = 1;
constexpr std::size_t dbmOffset = 5;
constexpr std::uint8_t sendSubTelegrams = 3;
constexpr std::uint8_t noSignalStrength = 0xFF;

// The read of the base ID; its answer: return code and the 4 ID bytes, and the writes left.
constexpr std::uint8_t readBaseIdCommand = 0x08;
constexpr std::uint32_t baseIdAnswerLength = 5;
constexpr std::uint32_t baseIdAnswerOptionalLength = 1;

// Signal strengths in dBm below zero: up to this is a strong signal, from the next on weak.
constexpr unsigned strongSignalLimit = 65;
constexpr unsigned weakSignalFrom = 80;

const char* signalClass(unsigned dbmBelowZero)
{
    // The value is a magnitude, so a greater one is weaker: 65 is still high, 66 to 79 are medium,
    // 80 is low.
    if (dbmBelowZero <= strongSignalLimit) return "high";
    return dbmBelowZero < weakSignalFrom ? "medium" : "low";
}

} // namespace

std::uint8_t crc8(const std::uint8_t* bytes, std::size_t length)
{
    std::uint8_t crc = 0;
    // Both operands are single bytes, so the index stays within the 256 entries.
    for (std::size_t i = 0; i < length; ++i) crc = crcTable[crc ^ bytes[i]];
    return crc;
}

std::string bytesToHex(const std::uint8_t* bytes, std::size_t length)
{
    if (length == 0) return "---";
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text(2 * length, '0');
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xA5 gives 'A', then '5'.
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0x0F];
    }
    return text;
}

// The total is taken from the clamped lengths, not the arguments; its 7 is the 6 header bytes and
// the data CRC.
Packet::Packet(std::uint8_t type, std::uint32_t dataLength, std::uint32_t optionalLength)
    : dataLength_(std::min(dataLength, maxDataLength)),
      optionalLength_(std::min(optionalLength, maxOptionalLength)),
      totalLength_(dataLength_ + optionalLength_ + 7)
{
    makeHeader(frame_, dataLength_, optionalLength_, type);
    // Growing keeps the header just written and zeroes the rest: lengths 1 and 0 give a frame of 8
    // bytes.
    frame_.resize(totalLength_, 0);
}

Packet Packet::fromFrame(const std::uint8_t* frame)
{
    Packet packet;
    // High byte first: 0x01 and 0x02 make 258.
    packet.dataLength_ = std::uint32_t(frame[1]) << 8 | frame[2];
    packet.optionalLength_ = frame[3];
    packet.totalLength_ = packet.dataLength_ + packet.optionalLength_ + 7;
    packet.frame_.assign(frame, frame + packet.totalLength_);
    return packet;
}

void Packet::makeHeader(std::vector<std::uint8_t>& frame, std::uint32_t dataLength, std::uint32_t optionalLength,
                        std::uint8_t type)
{
    // The casts keep only the low bits, so lengths must be clamped before they come here. A data
    // length of 300 is written as 0x01, 0x2C.
    frame.assign({syncByte, std::uint8_t(dataLength >> 8), std::uint8_t(dataLength), std::uint8_t(optionalLength), type});
    // The header CRC covers the lengths and the type, not the sync byte. It is computed before the
    // vector grows, so the pointer is still valid when read.
    frame.push_back(crc8(frame.data() + 1, 4));
}

void Packet::appendDataCrc()
{
    // Data and optional data share one CRC, so both must already be in the frame. The byte is
    // appended, which suits a frame that ends right behind them.
    frame_.push_back(crc8(data(), dataLength_ + optionalLength_));
}

Packet Packet::makeRadio(std::uint8_t rorg, const std::uint8_t* payload, std::size_t payloadLength,
                         EnOcean::Address sender, EnOcean::Address destination)
{
    // The 6 bytes around the payload are RORG, sender and status. A payload beyond the 65529 bytes
    // that leaves is cut off at its end.
    const std::size_t fitting = std::min<std::size_t>(payloadLength, maxDataLength - 6);
    Packet packet;
    packet.dataLength_ = std::uint32_t(fitting + 6);
    packet.optionalLength_ = telegramOptionalLength;
    // Four payload bytes give a data length of 10 and a total of 10 + 7 + 7 = 24.
    packet.totalLength_ = packet.dataLength_ + packet.optionalLength_ + 7;
    makeHeader(packet.frame_, packet.dataLength_, packet.optionalLength_, radioErp1);
    packet.frame_.reserve(packet.totalLength_);
    packet.frame_.push_back(rorg);
    packet.frame_.insert(packet.frame_.end(), payload, payload + fitting);
    packet.frame_.insert(packet.frame_.end(), sender.bytes().begin(), sender.bytes().end());
    packet.frame_.push_back(0); // status
    packet.frame_.push_back(sendSubTelegrams);
    packet.frame_.insert(packet.frame_.end(), destination.bytes().begin(), destination.bytes().end());
    packet.frame_.push_back(noSignalStrength);
    packet.frame_.push_back(0); // security level
    packet.appendDataCrc();
    return packet;
}

Packet Packet::makeCommonCommand(const std::uint8_t* bytes, std::size_t length)
{
    Packet packet;
    // The clamped length also bounds the copy below, so header and contents agree. The optional
    // length keeps its initial 0.
    packet.dataLength_ = std::uint32_t(std::min<std::size_t>(length, maxDataLength));
    packet.totalLength_ = packet.dataLength_ + 7;
    makeHeader(packet.frame_, packet.dataLength_, 0, commonCommand);
    packet.frame_.reserve(packet.totalLength_);
    packet.frame_.insert(packet.frame_.end(), bytes, bytes + packet.dataLength_);
    packet.appendDataCrc();
    return packet;
}

Packet Packet::makeBaseIdRead()
{
    return makeCommonCommand(&readBaseIdCommand, 1);
}

bool Packet::isBaseIdRead() const
{
    // The length is compared before the first data byte is read, as an empty command has none.
    return type() == commonCommand && dataLength_ == 1 && data()[0] == readBaseIdCommand;
}

bool Packet::carriesBaseId() const
{
    // Only type and lengths decide; the return code itself is not looked at.
    return type() == response && dataLength_ == baseIdAnswerLength && optionalLength_ == baseIdAnswerOptionalLength;
}

bool Packet::getRorg(std::uint8_t& rorg) const
{
    if (!isRadio() || dataLength_ < 1) return false;
    rorg = data()[0];
    return true;
}

bool Packet::sender(EnOcean::Address& sender) const
{
    if (!isTelegram()) return false;
    // The sender is found from the end, as the payload varies in length: with 10 data bytes it is
    // bytes 5 to 8, and byte 9 is the status.
    sender = EnOcean::Address::fromBytes(data() + dataLength_ - 5);
    return true;
}

bool Packet::getRpsData(std::uint8_t& value) const
{
    // Two data bytes are enough here, so the value is given even when the packet is too short to
    // hold a sender.
    if (!isRadio() || dataLength_ < 2 || data()[0] != rorgRps) return false;
    value = data()[1];
    return true;
}

const std::uint8_t* Packet::payload() const
{
    return isTelegram() ? data() + 1 : nullptr;
}

unsigned Packet::payloadLength() const
{
    // The check also keeps the unsigned subtraction from wrapping on a data length below 6. The
    // shortest telegram, 7 bytes, has a payload of 1.
    return isTelegram() ? dataLength_ - 6 : 0;
}

bool Packet::get4bsData(std::uint8_t& db3, std::uint8_t& db2, std::uint8_t& db1, std::uint8_t& db0) const
{
    // A packet that is no telegram has payload length 0, so this one test also guards the read of
    // the RORG and keeps payload() from being null below. Of a longer payload, the first four
    // bytes are taken.
    if (payloadLength() < 4 || data()[0] != rorg4bs) return false;
    const std::uint8_t* bytes = payload();
    db3 = bytes[0];
    db2 = bytes[1];
    db1 = bytes[2];
    db0 = bytes[3];
    return true;
}

bool Packet::get1bsData(std::uint8_t& db0) const
{
    if (!isRadio() || dataLength_ < 2 || data()[0] != rorg1bs) return false;
    db0 = data()[1];
    return true;
}

std::string Packet::toString() const
{
    std::uint8_t rorg = 0;
    EnOcean::Address from;
    std::string text = "[";
    // The optional length is tested because destination and signal strength are read from there; a
    // telegram without these bytes gets the plain form instead.
    if (getRorg(rorg) && sender(from) && optionalLength_ >= telegramOptionalLength) {
        const std::uint8_t type[1] = {rorg};
        text += "RORG=0x" + bytesToHex(type, 1);
        if (!from.isNone()) text += ", Sender=0x" + EnOcean::Address::toString(from);
        const EnOcean::Address destination = EnOcean::Address::fromBytes(optionalData() + destinationOffset);
        // A telegram sent to everyone or without a destination is logged without one.
        if (!destination.isNone() && destination != EnOcean::Address::allSenders)
            text += ", Destaddr=0x" + EnOcean::Address::toString(destination);
        text += ", Data=0x" + bytesToHex(payload(), payloadLength());
        const unsigned dbm = optionalData()[dbmOffset];
        if (dbm != noSignalStrength)
            text += ", Power=-" + std::to_string(dbm) + "dBm (" + signalClass(dbm) + ")";
    } else {
        // The array hides the member function of the same name, hence the explicit this.
        const std::uint8_t type[1] = {this->type()};
        text += bytesToHex(type, 1) + " " + bytesToHex(data(), dataLength_) + " " +
                bytesToHex(optionalData(), optionalLength_);
    }
    return text + "]";
}
