#include "RadioLink.h"

#include "enocean/FrameReceiver.h"
#include "harness/EnOceanModule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

using e2e::Bytes;
using e2e::EnOceanModule;
using EnOcean::FrameReceiver;

// Hands the receiver the pieces it is given, one read at most per piece, and keeps the frames.
class MemoryLink : public FrameReceiver::Link {
public:
    std::uint32_t read(std::uint8_t* into, std::uint32_t room) override
    {
        if (pieces.empty()) return 0;
        Bytes& piece = pieces.front();
        const std::uint32_t count = std::min<std::uint32_t>(room, std::uint32_t(piece.size()));
        std::copy(piece.begin(), piece.begin() + count, into);
        piece.erase(piece.begin(), piece.begin() + count);
        if (piece.empty()) pieces.pop_front();
        return count;
    }
    void deliver(const std::uint8_t* frame) override
    {
        frames.emplace_back(frame, frame + (std::size_t(frame[1]) << 8 | frame[2]) + frame[3] + 7);
    }

    std::deque<Bytes> pieces;
    std::vector<Bytes> frames;
};

const Bytes okResponse{0x55, 0x00, 0x01, 0x00, 0x02, 0x65, 0x00, 0x00};
const Bytes rps{0x55, 0x00, 0x07, 0x07, 0x01, 0x7A, 0xF6, 0x50, 0xFF, 0x80, 0x00, 0x05, 0x00,
                0x03, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0xAD};

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes withByte(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = value;
    return bytes;
}

// A good header that announces the longest frame, and a start of its body.
const Bytes longHeader = EnOceanModule::frame(1, Bytes(0xFFFF, 0x11), Bytes(0xFF, 0x22));
const Bytes longHeaderStart(longHeader.begin(), longHeader.begin() + 20);

struct Stream {
    const char* what;
    Bytes bytes;
    std::vector<Bytes> frames;
    // Whether the stream ends inside a body that never comes: it is given up after the stall limit.
    bool stalls = false;
};

const std::vector<Stream> streams{
    {"noise before a frame", join({{0x00, 0x11}, okResponse}), {okResponse}},
    {"two frames back to back", join({rps, okResponse}), {rps, okResponse}},
    {"sync bytes in the noise", join({{0x55, 0x55, 0x00, 0x55}, rps}), {rps}},
    {"bad header CRC", join({withByte(rps, 5, 0x7B), okResponse}), {okResponse}},
    {"bad data CRC", join({withByte(rps, 20, 0xAE), okResponse}), {okResponse}},
    {"bad data CRC at the end", join({withByte(rps, 20, 0x00)}), {}},
    {"a frame cut off, then a good one", join({Bytes(rps.begin(), rps.begin() + 12), okResponse, rps}), {okResponse, rps},
     true},
    {"an oversized announced length", join({longHeaderStart, rps, okResponse}), {rps, okResponse}, true},
    {"a frame cut off and never finished", join({rps, Bytes(rps.begin(), rps.begin() + 12)}), {rps}, true},
};

// Runs the receiver over the pieces; when the stream stalls, moves the clock past the limit
// and runs it again, as the next polls of the main loop would.
std::vector<Bytes> receive(const std::vector<Bytes>& pieces, bool stalls)
{
    FrameReceiver receiver(&TestClock::now);
    MemoryLink link;
    for (const Bytes& piece : pieces) {
        link.pieces.push_back(piece);
        receiver.run(link);
    }
    for (int round = 0; stalls && round < 8; ++round) {
        TestClock::advance(FrameReceiver::bodyStallMs);
        receiver.run(link);
    }
    EXPECT_TRUE(link.pieces.empty());
    return link.frames;
}

TEST(FrameReceiverTest, EveryStreamGivesItsFramesWhereverItIsSplit)
{
    for (const Stream& stream : streams) {
        EXPECT_EQ(receive({stream.bytes}, stream.stalls), stream.frames) << stream.what << ", whole";
        std::vector<Bytes> single;
        for (std::uint8_t byte : stream.bytes) single.push_back({byte});
        EXPECT_EQ(receive(single, stream.stalls), stream.frames) << stream.what << ", a byte at a time";
        for (std::size_t at = 1; at < stream.bytes.size(); ++at) {
            const Bytes head(stream.bytes.begin(), stream.bytes.begin() + at);
            const Bytes tail(stream.bytes.begin() + at, stream.bytes.end());
            EXPECT_EQ(receive({head, tail}, stream.stalls), stream.frames) << stream.what << ", split at " << at;
        }
    }
}

TEST(FrameReceiverTest, FewerThanAHeaderWaits)
{
    FrameReceiver receiver(&TestClock::now);
    MemoryLink link;
    link.pieces.push_back({0x55, 0x00, 0x01, 0x00, 0x02});
    receiver.run(link);
    EXPECT_EQ(receiver.fill(), 5u);
    EXPECT_EQ(receiver.readPos(), 0u);
    EXPECT_EQ(receiver.state(), FrameReceiver::State::SeekSync);
    link.pieces.push_back({0x65, 0x00, 0x00});
    receiver.run(link);
    EXPECT_EQ(link.frames, std::vector<Bytes>{okResponse});
    EXPECT_EQ(receiver.fill(), 0u);
}

// A body that waits for bytes keeps waiting while they come, however slowly.
TEST(FrameReceiverTest, ABodyIsGivenUpOnlyAfterTheStallLimitWithoutBytes)
{
    FrameReceiver receiver(&TestClock::now);
    MemoryLink link;
    for (std::uint8_t byte : rps) {
        link.pieces.push_back({byte});
        receiver.run(link);
        TestClock::advance(FrameReceiver::bodyStallMs - 1);
        receiver.run(link);
    }
    EXPECT_EQ(link.frames, std::vector<Bytes>{rps});
}

// The longest frame fits however far into the buffer its start lies.
TEST(FrameReceiverTest, TheLongestFrameFitsBehindNoiseThatFillsMostOfTheBuffer)
{
    for (std::size_t noise : {std::size_t(0), std::size_t(65537), std::size_t(200000), std::size_t(262140)}) {
        const Bytes stream = join({Bytes(noise, 0x00), longHeader, rps});
        FrameReceiver receiver(&TestClock::now);
        MemoryLink link;
        link.pieces.push_back(stream);
        for (int pass = 0; pass < 4; ++pass) receiver.run(link);
        EXPECT_EQ(link.frames, (std::vector<Bytes>{longHeader, rps})) << noise;
    }
}

} // namespace
