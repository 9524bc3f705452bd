/*
 * Runs a resumable parser over one buffer, where readPos_ marks the start of the current candidate
 * frame and fill_ the end of the received bytes. A pass goes from finding a sync byte through the
 * header check and body collection to delivery, and Compact leads back to the search. State and
 * positions persist when bytes run out, so the next run() continues mid-frame.
 */
#include "enocean/FrameReceiver.h"

#include "enocean/Packet.h"
#include "util/LogTags.h"

#include <cstring>

namespace EnOcean {

namespace {

constexpr std::uint32_t headerCrcOffset = 5;

} // namespace

FrameReceiver::FrameReceiver(HL::TimeoutClock::TimeSource clock)
    : clock_(clock), buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize))
{
}

void FrameReceiver::run(Link& link)
{
    for (;;) {
        bool goOn = false;
        switch (state_) {
        case State::SeekSync: goOn = seekSync(link); break;
        case State::CheckHeader: goOn = checkHeader(); break;
        case State::ReadBody: goOn = readBody(link); break;
        case State::CheckBody: goOn = checkBody(link); break;
        case State::Compact: goOn = compact(); break;
        default:
            HL::log(HL::LogLevel::error, HL::LogTag::enocean, "Reached invalid state in state machine");
            readPos_ = fill_ = 0;
            state_ = State::SeekSync;
            return;
        }
        if (!goOn) return;
    }
}

void FrameReceiver::reset()
{
    state_ = State::SeekSync;
    fill_ = readPos_ = packetEnd_ = 0;
}

bool FrameReceiver::read(Link& link)
{
    const std::uint32_t count = link.read(buffer_.get() + fill_, bufferSize - fill_);
    fill_ += count;
    return count > 0;
}

bool FrameReceiver::seekSync(Link& link)
{
    while (held() < Packet::headerLength)
        if (!read(link)) return false;
    const std::uint8_t* found = static_cast<const std::uint8_t*>(
        std::memchr(buffer_.get() + readPos_, Packet::syncByte, held()));
    if (!found) {
        readPos_ = fill_ = 0;
        return true;
    }
    readPos_ = std::uint32_t(found - buffer_.get());
    // With 10 bytes held and the sync byte at index 7, only 3 remain: the way through Compact
    // returns to seekSync, which reads until a whole header is there.
    state_ = held() < Packet::headerLength ? State::Compact : State::CheckHeader;
    return true;
}

bool FrameReceiver::checkHeader()
{
    const std::uint8_t* header = buffer_.get() + readPos_;
    if (crc8(header + 1, 4) != header[headerCrcOffset]) {
        ++readPos_;
        state_ = State::Compact;
        return true;
    }
    // Data length, high byte first, plus optional length plus 7 for the sync byte, four header
    // bytes and two CRCs: lengths 10 and 7 give 24.
    const std::uint32_t frameLength = (std::uint32_t(header[1]) << 8 | header[2]) + header[3] + 7;
    // A frame that starts far into the buffer may not fit behind its start: make room first.
    if (readPos_ + frameLength > bufferSize) moveToFront();
    // Computed after the possible move, because moveToFront changes readPos_ and does not adjust
    // packetEnd_.
    packetEnd_ = readPos_ + frameLength;
    bodyStall_ = HL::TimeoutClock(bodyStallMs, clock_);
    state_ = State::ReadBody;
    return true;
}

bool FrameReceiver::readBody(Link& link)
{
    while (fill_ < packetEnd_) {
        if (read(link)) {
            bodyStall_ = HL::TimeoutClock(bodyStallMs, clock_);
            continue;
        }
        if (!bodyStall_.expired()) return false;
        ++readPos_;
        state_ = State::Compact;
        return true;
    }
    state_ = State::CheckBody;
    return true;
}

bool FrameReceiver::checkBody(Link& link)
{
    const std::uint8_t* frame = buffer_.get() + readPos_;
    const std::uint32_t bodyLength = packetEnd_ - readPos_ - Packet::headerLength - 1;
    if (crc8(frame + Packet::headerLength, bodyLength) == buffer_[packetEnd_ - 1]) {
        // The frame still lies in the buffer, so readPos_ advances only after the call, and
        // deliver must not run or reset this receiver.
        link.deliver(frame);
        readPos_ = packetEnd_;
    } else {
        ++readPos_;
    }
    state_ = State::Compact;
    return true;
}

bool FrameReceiver::compact()
{
    if (readPos_ == fill_)
        readPos_ = fill_ = 0;
    else if (readPos_ > compactFrom)
        moveToFront();
    state_ = State::SeekSync;
    return true;
}

void FrameReceiver::moveToFront()
{
    std::memmove(buffer_.get(), buffer_.get() + readPos_, held());
    // Must follow the memmove, since held() is derived from both positions.
    fill_ -= readPos_;
    readPos_ = 0;
}

} // namespace EnOcean
