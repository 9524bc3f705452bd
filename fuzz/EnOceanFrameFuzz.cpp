// The serial line's byte stream through the ESP3 framer, in pieces of the sizes the input
// chooses, and every frame it delivers through the packet accessors and the log text, on a
// small stack. A delivered frame must hold its CRCs and agree with its header.
#include "FuzzSupport.h"
#include "tests/support/SmallStack.h"

#include "enocean/FrameReceiver.h"
#include "enocean/Packet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

HL_FUZZ_QUIET_LOG

namespace {

std::int64_t clockNow = 0;
std::int64_t fuzzClock() { return clockNow; }

void readTelegram(const Packet& packet)
{
    std::uint8_t rorg = 0, value = 0, db3 = 0, db2 = 0, db1 = 0, db0 = 0;
    EnOcean::Address sender;
    packet.getRorg(rorg);
    packet.sender(sender);
    packet.getRpsData(value);
    packet.get4bsData(db3, db2, db1, db0);
    packet.get1bsData(db0);
    const std::uint8_t* payload = packet.payload();
    const unsigned length = packet.payloadLength();
    if ((payload == nullptr) != (length == 0)) __builtin_trap();
    if (payload && payload + length > packet.frame().data() + packet.totalLength()) __builtin_trap();
    (void)packet.toString();
}

// Gives the input in pieces: each piece's size comes from the byte before it.
class FuzzLink : public EnOcean::FrameReceiver::Link {
public:
    FuzzLink(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::uint32_t read(std::uint8_t* into, std::uint32_t room) override
    {
        if (at_ >= size_ || pieceLeft_ == 0) return 0;
        const std::size_t count = std::min<std::size_t>({room, pieceLeft_, size_ - at_});
        std::memcpy(into, data_ + at_, count);
        at_ += count;
        pieceLeft_ -= count;
        return std::uint32_t(count);
    }

    void deliver(const std::uint8_t* frame) override
    {
        const Packet packet = Packet::fromFrame(frame);
        if (frame[0] != Packet::syncByte || crc8(frame + 1, 4) != frame[5]) __builtin_trap();
        const std::uint32_t body = packet.dataLength() + packet.optionalLength();
        if (crc8(packet.data(), body) != packet.frame()[packet.totalLength() - 1]) __builtin_trap();
        readTelegram(packet);
        ++frames;
    }

    // Starts the next piece; false at the end of the input.
    bool nextPiece()
    {
        if (at_ >= size_) return false;
        pieceLeft_ = std::size_t(data_[at_]) * 7 + 1;
        return true;
    }

    int frames = 0;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    std::size_t pieceLeft_ = 0;
};

void frame(const std::uint8_t* data, std::size_t size)
{
    EnOcean::FrameReceiver receiver(&fuzzClock);
    FuzzLink link(data, size);
    while (link.nextPiece()) receiver.run(link);
    // The line falls silent: a body still waited for is given up, and what follows it framed.
    for (int round = 0; round < 4; ++round) {
        clockNow += EnOcean::FrameReceiver::bodyStallMs;
        receiver.run(link);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    runOnSmallStack([&] { frame(data, size); });
    return 0;
}
