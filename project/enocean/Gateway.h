#pragma once

#include "enocean/FrameReceiver.h"
#include "enocean/OwedAnswers.h"
#include "enocean/Packet.h"
#include "util/TimeoutClock.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

// The serial connection to the EnOcean gateway module: opens its device file (retrying while
// that fails), reads without ever blocking, frames what arrives, keeps the module's RESPONSE
// frames apart for whoever waits for an answer and queues every other frame for the packet
// step of the main loop. A line that goes away (end of file, EIO, hang-up) is closed and looked
// for again every few seconds until it is back. A module that misses an answer now and then is
// normal on a busy radio; one that lets several sends in a row time out, or stops reading its
// line so that writes stall, counts as silent: every frame the line takes at once is still
// written, but neither a full line nor an answer is waited for (the send fails at once) until
// the module answers again, and a probe goes out every few seconds meanwhile, so a silent
// module never holds up the main loop. Its silence is logged when it begins and when it ends.
// Each answer is counted for the oldest frame that still owes one (see OwedAnswers): an answer
// that waits on the line when a frame is written, or that comes while earlier frames owe theirs,
// never answers it, and a frame the line did not take is never answered. An answer repeated, or
// one that comes after its frame's answer was written off as lost (owed for a second), is counted
// for the next frame that owes one, and answers it: a module that keeps to its protocol answers
// each frame once within its time-out, so only one that does not is taken at its word there. An
// answer that carries a base ID is a read's, and is counted for the oldest read that owes one.
// A device that is there but cannot be opened is retried on the same schedule; its failure is
// logged when it is new, and the open that ends it. Main thread only.
class Gateway : private EnOcean::FrameReceiver::Link {
public:
    static constexpr std::int64_t firstRetryDelayMs = 5000;
    static constexpr std::int64_t retryDelayMs = 120000;
    // A line that was open and went away is most likely a replugged module: it is looked for
    // at this pace until it is back, not at the pace of a module that was never there.
    static constexpr std::int64_t lostLineRetryDelayMs = firstRetryDelayMs;
    static constexpr std::int64_t defaultResponseWaitMs = 100;
    // A line that takes no byte of a frame for this long has failed the write.
    static constexpr std::int64_t defaultWriteStallMs = 100;
    static constexpr std::int64_t probeIntervalMs = 5000;
    // Missed answers and stalled writes alike.
    static constexpr std::uint32_t silentAfterMissedAnswers = 3;
    // A failure to open that lasts is logged again after this long, as a reminder.
    static constexpr std::int64_t openFailureReminderMs = 3600000;

    // Tries to open the device at once. The retry schedule of the opening, the reminder of a
    // failure to open that lasts, the probes of a silent module, the write-off of answers owed
    // and the receiver's stall limit run on `clock`; the wait for a RESPONSE (`responseWaitMs`)
    // and the stall limit of a write (`writeStallMs`) always run on the monotonic clock. A test
    // whose module answers and reads from a thread of a loaded machine gives both longer.
    explicit Gateway(HL::TimeoutClock::TimeSource clock = &HL::TimeoutClock::now,
                     std::int64_t responseWaitMs = defaultResponseWaitMs,
                     std::int64_t writeStallMs = defaultWriteStallMs);
    ~Gateway();
    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // True when the device is open on return. With `honourRetryDelay`, nothing is tried before
    // the retry delay has passed since the previous attempt.
    bool open(bool honourRetryDelay);
    bool isOpen() const { return fd_ >= 0; }
    // Counts the successful opens: a reader of the module's state sees when it has a new line.
    std::uint32_t connection() const { return connection_; }
    // Several waits in a row timed out and no answer was heard of the module since.
    bool isUnresponsive() const { return unresponsive_; }
    // Counts the silences that ended: a reader of the module's state sees when it is heard again.
    std::uint32_t returns() const { return returns_; }
    // The frames written and the answers counted for them, probes included.
    const OwedAnswers& owedAnswers() const { return owed_; }

    // Opens the device when it is due, frames every byte it has, then writes off the answers
    // owed too long (the clock is read only while some are owed).
    void poll();

    // True when the whole frame was written. What waits on the line is read first: an answer
    // there is an earlier frame's, never this one's. A frame that fails is not written, and the
    // answer of the frame before it is no longer the last frame's.
    bool sendNoWait(const Packet& packet);
    // Polls for at most the response wait (100 ms) until the answer of the last frame written
    // arrives; true when it came. Answers that earlier frames still owed are counted for them on
    // the way and do not end the wait. The time-out that ends `silentAfterMissedAnswers` waits
    // or stalled writes in a row makes the module count as silent.
    bool awaitResponsePacket();
    // Writes the frame and waits for the answer: its return code (0 is success), or -1 when
    // the frame was not written, no answer came or the answer had no data. To a silent module
    // the frame is written if the line takes it at once, and -1 returned, without a line of its own.
    int send(const Packet& packet);

    // The last answer counted for a frame, and its return code.
    const Packet& lastResponse() const { return lastResponse_; }
    int returnCode() const { return returnCode_; }
    // The frame of the last send was written, and an answer was counted for it.
    bool responseReceived() const { return lastFrame_ != 0 && owed_.answeredThrough() >= lastFrame_; }

    // The received frames other than RESPONSEs, oldest first.
    bool hasPacket() const { return !packets_.empty(); }
    const Packet& frontPacket() const { return packets_.front(); }
    void popPacket() { packets_.pop_front(); }

    EnOcean::FrameReceiver::State state() const { return receiver_.state(); }

private:
    // The step of an attempt that failed on a device that is there, and the system's error.
    enum class OpenStep : std::uint8_t { open, setUp, count };
    struct OpenFailure {
        OpenStep step;
        int error;
        bool operator==(const OpenFailure&) const = default;
    };

    std::uint32_t read(std::uint8_t* into, std::uint32_t room) override;
    void deliver(const std::uint8_t* frame) override;
    std::optional<OpenFailure> tryOpen(const std::string& path);
    // The start of the line that logs a failure of the step.
    static const char* failureText(OpenStep step);
    void reportOpenFailure(const std::string& path, const OpenFailure& failure);
    void reportOpened(const std::string& path);
    bool writeAll(const Packet& packet);
    void lookAtLine();
    void lineLost(const char* why);
    void forgetSilence();
    void noteMissedAnswer();
    void fallSilent();
    void probeWhenDue();
    void readWaiting();

    int fd_ = -1;
    // What the look at the line at the start of the current poll saw: whether a read may find
    // something (bytes, or the end of the line), and whether its other side has gone.
    bool readable_ = false;
    bool hungUp_ = false;
    std::uint32_t connection_ = 0;
    std::uint32_t missedAnswers_ = 0;
    bool unresponsive_ = false;
    std::uint32_t returns_ = 0;
    HL::TimeoutClock::TimeSource clock_;
    std::int64_t responseWaitMs_;
    std::int64_t writeStallMs_;
    std::int64_t retryDelay_ = firstRetryDelayMs;
    HL::TimeoutClock retryClock_;
    HL::TimeoutClock probeClock_;
    // What the previous attempt failed of, while it failed on a device that is there; whether a
    // failure was logged since the device was last open; when a lasting one is told again.
    std::optional<OpenFailure> lastOpenFailure_;
    bool openFailureLogged_ = false;
    HL::TimeoutClock openFailureReminder_;
    OwedAnswers owed_;
    // The last frame written (its number in owed_), whose answer a wait is for; 0 for none.
    std::uint64_t lastFrame_ = 0;
    Packet lastResponse_{Packet::response, 0, 0};
    int returnCode_ = 0;
    EnOcean::FrameReceiver receiver_;
    std::deque<Packet> packets_;
};
