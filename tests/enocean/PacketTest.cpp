/*
 * Checks packets, their checksum and their text form, and then addresses, against values worked
 * out apart from the code. The same frames serve in both directions: the builders have to produce
 * them byte for byte, and the accessors have to read the fields back from them. The rest covers
 * the limits: lengths beyond the header's fields, telegrams too short for a field, and addresses
 * at the edges of a block of 128.
 */
#include "enocean/Address.h"
#include "enocean/Packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using EnOcean::Address;
using Bytes = std::vector<std::uint8_t>;

// Frames written out by hand from the protocol's rules, not by this code.
const Bytes readBaseIdFrame{0x55, 0x00, 0x01, 0x00, 0x05, 0x70, 0x08, 0x38};
// Six header bytes, seven of data, seven optional and a checksum make 21. Lengths stand in bytes 1
// to 3, so 00 07 07 reads as 7 and 7.
const Bytes rpsFrame{0x55, 0x00, 0x07, 0x07, 0x01, 0x7A, 0xF6, 0x50, 0xFF, 0x80, 0x00, 0x05, 0x00,
                     0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xAD};
// Four value bytes in place of one bring the data to ten, 0x0A in the header.
const Bytes fourBsFrame{0x55, 0x00, 0x0A, 0x07, 0x01, 0xEB, 0xA5, 0x02, 0x64, 0x00, 0x09, 0xFF, 0x80, 0x00,
                        0x05, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x92};
// The single data byte is 0 and its checksum is 0 too, hence the two zeros at the end.
const Bytes okResponseFrame{0x55, 0x00, 0x01, 0x00, 0x02, 0x65, 0x00, 0x00};

// A received radio telegram: data, then the optional data with the given dBm.
Packet telegram(const Bytes& data, std::uint8_t dbm = 0xFF, Address destination = Address::allSenders)
{
    // The constructor writes a header for these lengths; the seven is the size of the optional
    // part filled in below.
    Packet packet(Packet::radioErp1, std::uint32_t(data.size()), 7);
    Bytes frame = packet.frame();
    // Data starts at offset 6, behind the header. The closing checksum is not worked out again for
    // the new bytes, so this helper relies on fromFrame() taking the frame as it is.
    std::copy(data.begin(), data.end(), frame.begin() + 6);
    const auto& to = destination.bytes();
    const Bytes optional{1, to[0], to[1], to[2], to[3], dbm, 0};
    std::copy(optional.begin(), optional.end(), frame.begin() + 6 + data.size());
    return Packet::fromFrame(frame.data());
}

TEST(EnOceanPacketTest, Crc8IsTheProtocolsChecksum)
{
    const std::string check = "123456789";
    // 0xF4 is the well-known check value of CRC-8 with polynomial 0x07 and start value 0 over
    // these nine digits. The empty input below gives the start value back.
    EXPECT_EQ(crc8(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0xF4);
    EXPECT_EQ(crc8(nullptr, 0), 0);
}

TEST(EnOceanPacketTest, BuildersWriteTheWorkedFrames)
{
    const std::uint8_t read = 0x08;
    EXPECT_EQ(Packet::makeCommonCommand(&read, 1).frame(), readBaseIdFrame);

    const std::uint8_t rocker = 0x50;
    // A default address as destination is written as four zero bytes in the optional data.
    const Packet rps = Packet::makeRadio(0xF6, &rocker, 1, 0xFF800005u, Address());
    EXPECT_EQ(rps.frame(), rpsFrame);
    EXPECT_EQ(rps.dataLength(), 7u);
    EXPECT_EQ(rps.optionalLength(), 7u);
    EXPECT_EQ(rps.totalLength(), 21u);

    const std::uint8_t fourBs[] = {0x02, 0x64, 0x00, 0x09};
    EXPECT_EQ(Packet::makeRadio(0xA5, fourBs, 4, 0xFF800005u, Address()).frame(), fourBsFrame);

    const Packet response = Packet::fromFrame(okResponseFrame.data());
    EXPECT_EQ(response.frame(), okResponseFrame);
    EXPECT_EQ(response.type(), Packet::response);
}

TEST(EnOceanPacketTest, LengthsAreClampedToTheHeader)
{
    const Packet packet(Packet::radioErp1, 70000, 300);
    // The header has 16 bits for the data length and 8 for the optional one. Cutting off high bits
    // would give 4464 and 44 here; the lengths stop at the largest value instead.
    EXPECT_EQ(packet.dataLength(), 65535u);
    EXPECT_EQ(packet.optionalLength(), 255u);
    // 6 + 65535 + 255 + 1 = 65797.
    EXPECT_EQ(packet.totalLength(), 65797u);
    ASSERT_EQ(packet.frame().size(), 65797u);
    const Bytes header(packet.frame().begin(), packet.frame().begin() + 6);
    // The header checksum covers the lengths and the type, but not the leading 0x55.
    const std::uint8_t lengths[] = {0xFF, 0xFF, 0xFF, 0x01};
    EXPECT_EQ(header, (Bytes{0x55, 0xFF, 0xFF, 0xFF, 0x01, crc8(lengths, 4)}));

    const Bytes huge(70000, 0xAB);
    const Packet command = Packet::makeCommonCommand(huge.data(), huge.size());
    EXPECT_EQ(command.dataLength(), 65535u);
    // Without optional data: 6 + 65535 + 1 = 65542, so the bytes beyond the limit are not copied.
    EXPECT_EQ(command.frame().size(), 65542u);
}

TEST(EnOceanPacketTest, AccessorsReadOnlyTelegramsLongEnough)
{
    const Packet rps = Packet::fromFrame(rpsFrame.data());
    std::uint8_t rorg = 0, value = 0, db3 = 0, db2 = 0, db1 = 0, db0 = 0;
    Address sender;
    EXPECT_TRUE(rps.getRorg(rorg));
    EXPECT_EQ(rorg, 0xF6);
    EXPECT_TRUE(rps.sender(sender));
    EXPECT_EQ(sender, Address(0xFF800005u));
    EXPECT_TRUE(rps.getRpsData(value));
    EXPECT_EQ(value, 0x50);
    // The payload is what remains without RORG, sender and status: 7 - 1 - 4 - 1 = 1.
    EXPECT_EQ(rps.payloadLength(), 1u);
    ASSERT_NE(rps.payload(), nullptr);
    EXPECT_EQ(rps.payload()[0], 0x50);
    EXPECT_FALSE(rps.get4bsData(db3, db2, db1, db0));

    const Packet fourBs = Packet::fromFrame(fourBsFrame.data());
    EXPECT_FALSE(fourBs.getRpsData(value));
    EXPECT_TRUE(fourBs.get4bsData(db3, db2, db1, db0));
    EXPECT_EQ((Bytes{db3, db2, db1, db0}), (Bytes{0x02, 0x64, 0x00, 0x09}));

    // Too short for a sender: a RORG, but no sender and no payload.
    const Packet six = telegram({0xF6, 0x30, 1, 2, 3, 4});
    EXPECT_TRUE(six.getRorg(rorg));
    // A value set beforehand shows that a failing accessor leaves its argument alone; the checks
    // with 0x77 below do the same.
    sender = 0x12345678u;
    EXPECT_FALSE(six.sender(sender));
    EXPECT_EQ(sender, Address(0x12345678u));
    EXPECT_EQ(six.payload(), nullptr);
    EXPECT_EQ(six.payloadLength(), 0u);

    value = 0;
    // The value byte needs only two bytes of data, so it can be read from a telegram too short to
    // have a sender.
    EXPECT_TRUE(telegram({0xF6, 0x30}).getRpsData(value));
    EXPECT_EQ(value, 0x30);
    db3 = 0x77;
    // One value byte short of ten. Read by position alone, the fourth value would be 0xFF, the
    // first byte of the sender.
    EXPECT_FALSE(telegram({0xA5, 1, 2, 3, 0xFF, 0x80, 0, 5, 0}).get4bsData(db3, db2, db1, db0));
    EXPECT_EQ(db3, 0x77);

    // One byte of data has no data byte 1 to read.
    db0 = 0x77;
    EXPECT_FALSE(telegram({0xD5}).get1bsData(db0));
    EXPECT_EQ(db0, 0x77);
    EXPECT_TRUE(telegram({0xD5, 0x09}).get1bsData(db0));
    EXPECT_EQ(db0, 0x09);

    // Not a radio telegram at all.
    const Packet response = Packet::fromFrame(okResponseFrame.data());
    EXPECT_FALSE(response.getRorg(rorg));
    EXPECT_FALSE(response.sender(sender));
    EXPECT_FALSE(response.get1bsData(db0));
    EXPECT_EQ(response.payload(), nullptr);
}

TEST(EnOceanPacketTest, TextShowsTelegramFieldsOrRawBytes)
{
    const Bytes rocker{0xF6, 0x50, 0xFF, 0x80, 0x00, 0x05, 0x30};
    const struct {
        Packet packet;
        // The cases mark the bounds: -65 dBm is high, -66 to -79 medium, -80 low, and 0xFF shows
        // no power. A destination of all senders or 0 is left out, as is a sender of 0. Other
        // packet types and telegrams without room for a sender show type, data and optional data
        // in hex.
        std::string text;
    } cases[] = {
        {Packet::fromFrame(okResponseFrame.data()), "[02 00 ---]"},
        {Packet::fromFrame(readBaseIdFrame.data()), "[05 08 ---]"},
        {Packet::fromFrame(rpsFrame.data()), "[RORG=0xF6, Sender=0xFF800005, Data=0x50]"},
        {telegram(rocker, 72), "[RORG=0xF6, Sender=0xFF800005, Data=0x50, Power=-72dBm (medium)]"},
        {telegram(rocker, 0x41), "[RORG=0xF6, Sender=0xFF800005, Data=0x50, Power=-65dBm (high)]"},
        {telegram(rocker, 0x42), "[RORG=0xF6, Sender=0xFF800005, Data=0x50, Power=-66dBm (medium)]"},
        {telegram(rocker, 0x4F), "[RORG=0xF6, Sender=0xFF800005, Data=0x50, Power=-79dBm (medium)]"},
        {telegram(rocker, 0x50), "[RORG=0xF6, Sender=0xFF800005, Data=0x50, Power=-80dBm (low)]"},
        {telegram(rocker, 0xFF, 0x0180A5F2u), "[RORG=0xF6, Sender=0xFF800005, Destaddr=0x0180A5F2, Data=0x50]"},
        {telegram(rocker, 0xFF, Address()), "[RORG=0xF6, Sender=0xFF800005, Data=0x50]"},
        {telegram({0xF6, 0x50, 0, 0, 0, 0, 0}), "[RORG=0xF6, Data=0x50]"},
        {telegram({0xF6, 0x30, 1, 2, 3, 4}), "[01 F63001020304 01FFFFFFFFFF00]"},
    };
    for (const auto& [packet, text] : cases) EXPECT_EQ(packet.toString(), text);
}

TEST(EnOceanPacketTest, HexOfBytes)
{
    const std::uint8_t bytes[] = {0x0A, 0xFF};
    // No bytes give a visible mark, so an empty part still shows in texts such as [02 00 ---].
    EXPECT_EQ(bytesToHex(bytes, 0), "---");
    EXPECT_EQ(bytesToHex(bytes, 2), "0AFF");
}

TEST(EnOceanAddressTest, TextFormAndParsing)
{
    const std::uint8_t bytes[] = {0x01, 0x80, 0xA5, 0xF2};
    // The first byte is the most significant, as in a frame.
    const Address address = Address::fromBytes(bytes);
    EXPECT_EQ(address.value(), 0x0180A5F2u);
    EXPECT_EQ(Address::toString(address), "0180A5F2");
    EXPECT_EQ(Address::toString(0xFF800005u), "FF800005");
    EXPECT_EQ(Address::parse("0180a5f2"), address);
    EXPECT_EQ(Address::parse("0180A5F2"), address);
    // The text is read in pairs of digits: a pair that is no number gives 0 and leaves the others
    // as they are. A pair with a leading space, as below, reads as its one digit.
    EXPECT_EQ(Address::parse("01XXA5F2"), Address(0x0100A5F2u));
    EXPECT_EQ(Address::parse(" 1 2 3 4"), Address(0x01020304u));
    EXPECT_EQ(Address::parse(""), Address());
    EXPECT_LT(Address(0x0180A5F2u), Address(0xFF800000u));
}

TEST(EnOceanAddressTest, BaseRangeBlocks)
{
    // From 0xFF800000 on, addresses match when they share a block of 128: 05 and 7F do, 85 lies in
    // the next block. Below that only equal ones match, so 0x0180A5F2 and 0x0180A5F3 differ
    // although one block would hold both.
    const struct {
        std::uint32_t a, b;
        bool matches;
    } cases[] = {
        {0xFF800005, 0xFF800005, true},  {0xFF800005, 0xFF80007F, true},  {0xFF800005, 0xFF800085, false},
        {0x0180A5F2, 0x0180A5F3, false}, {0xFFFFFFFF, 0xFFFFFF80, true},  {0x0180A5F2, 0x0180A5F2, true},
        {0xFF7FFFFF, 0xFF800000, false},
    };
    for (const auto& [a, b, matches] : cases) {
        EXPECT_EQ(Address::matches(a, b), matches) << std::hex << a << " " << b;
        // Swapping the two addresses must not change the answer.
        EXPECT_EQ(Address::matches(b, a), matches) << std::hex << b << " " << a;
    }

    // The result is the start of the address's block plus 1: 0xFF800005 leads to 0xFF800000 and so
    // to 0xFF800001. Device IDs below the base range and 0xFFFFFFFF have no such sender and give
    // the default address.
    EXPECT_EQ(EnOcean::baseIdSenderAddress(0xFF800005u), Address(0xFF800001u));
    EXPECT_EQ(EnOcean::baseIdSenderAddress(0xFF80007Fu), Address(0xFF800001u));
    EXPECT_EQ(EnOcean::baseIdSenderAddress(0xFFFFFFFEu), Address(0xFFFFFF81u));
    EXPECT_EQ(EnOcean::baseIdSenderAddress(0xFFFFFFFFu), Address());
    EXPECT_EQ(EnOcean::baseIdSenderAddress(0x0180A5F2u), Address());
}

} // namespace
