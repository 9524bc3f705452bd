#pragma once

#include "util/TimeoutClock.h"

#include <cstdint>
#include <memory>

namespace EnOcean {

// Cuts a byte stream into ESP3 frames whose header and data CRCs hold. The bytes wait in one
// 256 KiB buffer; consumed bytes are moved out of the way only once the read position has
// passed 64 KiB, so the longest frame (65,797 bytes) always fits behind it. Noise and frames
// with a wrong CRC are skipped a byte at a time, so a good frame right behind is still found.
class FrameReceiver {
public:
    // Where the bytes come from and where the frames go.
    class Link {
    public:
        // Puts at most `room` waiting bytes at `into` and returns their count; 0 when none
        // are waiting.
        virtual std::uint32_t read(std::uint8_t* into, std::uint32_t room) = 0;
        // A complete frame with good CRCs, valid during the call.
        virtual void deliver(const std::uint8_t* frame) = 0;

    protected:
        ~Link() = default;
    };

    enum class State : std::uint8_t { SeekSync, CheckHeader, ReadBody, CheckBody, Compact };

    static constexpr std::uint32_t bufferSize = 256 * 1024;
    static constexpr std::uint32_t compactFrom = 64 * 1024;
    // A body that gets no byte for this long was announced by a false header: its sync byte
    // goes, and the search goes on behind it.
    static constexpr std::int64_t bodyStallMs = 100;

    explicit FrameReceiver(HL::TimeoutClock::TimeSource clock = &HL::TimeoutClock::now);

    // Runs the receive states until one needs bytes that the link does not have.
    void run(Link& link);
    // Forgets every byte held: a new line starts with no piece of the old one's frames.
    void reset();

    State state() const { return state_; }
    std::uint32_t fill() const { return fill_; }
    std::uint32_t readPos() const { return readPos_; }

private:
    // Each step says whether the machine goes on or waits for bytes.
    bool seekSync(Link& link);
    bool checkHeader();
    bool readBody(Link& link);
    bool checkBody(Link& link);
    bool compact();
    bool read(Link& link);
    void moveToFront();
    std::uint32_t held() const { return fill_ - readPos_; }

    State state_ = State::SeekSync;
    std::uint32_t fill_ = 0;
    std::uint32_t readPos_ = 0;
    std::uint32_t packetEnd_ = 0;
    HL::TimeoutClock::TimeSource clock_;
    HL::TimeoutClock bodyStall_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

} // namespace EnOcean
