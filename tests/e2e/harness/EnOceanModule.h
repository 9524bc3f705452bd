#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness/Daemon.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// An EnOcean gateway module as the tests play it: the master side of a pseudo-terminal whose
// slave the hub opens as its serial port. A thread of its own frames what the hub writes,
// records every frame and answers it as the module would; what the test injects goes out on
// the line in order, however long, without blocking the test.
class EnOceanModule {
public:
    // How it answers a frame of the hub: as a module does, not at all, or with return code 2
    // (not supported) alone. Modules of a busy radio answer as a module does, but leave some
    // frames unanswered: the first of each burst (the first frame after the mode is set or after
    // a quiet `burstGap`), or every other one (the first after the mode is set among them). A
    // slow module answers each frame as a module does, but only once the next frame has come:
    // each answer then comes while the hub waits for the next frame's.
    enum class Answer { Normal, Silent, Refuse, MissFirstOfBurst, MissEveryOther, OneFrameLate };
    static constexpr std::chrono::milliseconds burstGap{1000};

    static constexpr std::uint8_t radioErp1 = 1;
    static constexpr std::uint8_t response = 2;
    static constexpr std::uint8_t commonCommand = 5;
    static constexpr std::uint8_t readBaseId = 0x08;
    static constexpr std::uint8_t writeBaseId = 0x07;

    // Opens the pseudo-terminal (raw, as the hub sets it) and starts answering. Base ID
    // FF800000 with 10 writes left; writes of the base ID are taken.
    EnOceanModule();
    ~EnOceanModule();
    EnOceanModule(const EnOceanModule&) = delete;
    EnOceanModule& operator=(const EnOceanModule&) = delete;

    bool isOpen() const { return master_ >= 0; }
    const std::string& slavePath() const { return slavePath_; }
    // A symbolic link at `link` to the slave, with its folders; one there before is replaced.
    bool plugInto(const std::filesystem::path& link) const;
    // Plugs into the daemon's fixed EnOcean path below its root.
    bool plugInto(const Daemon& daemon) const;

    // Each call below takes effect before it returns: every frame the hub writes afterwards
    // meets the new state, whatever the module's thread was doing meanwhile.
    void setAnswer(Answer answer);
    // From now on reads nothing of the line, as a module whose firmware hung: it answers
    // nothing the hub writes once this has returned, what the hub writes stays in the line
    // until the line is full, and what the test injects still goes out (the radio side passes
    // telegrams on).
    void hang();
    // Its firmware restarts: what the hub wrote meanwhile is lost, as the bytes a hung module
    // let pass on a serial line are, and it reads and answers again.
    void recover();
    void setBaseId(std::uint32_t id, int writesLeft = 10);
    std::uint32_t baseId() const;
    // The return code of a base-ID write: 0 takes the new ID, any other refuses it.
    void setBaseIdWriteCode(std::uint8_t code);
    // A module on a noisy line loses this fraction of the hub's frames, drawn from the seed: it
    // neither answers a lost frame nor passes it on. 0 loses none.
    void loseFrames(double fraction, std::uint32_t seed = 1);
    // What the radio does with each telegram the module passes on: the telegram it sends back,
    // if any (an actuator that obeys and reports). Called on the module's thread.
    using Radio = std::function<std::optional<Bytes>(const Bytes& telegram)>;
    void setRadio(Radio radio);

    // Bytes onto the line as they are: noise, pieces of frames.
    void inject(const Bytes& bytes);
    // A radio telegram as the module passes one on: RORG, payload, sender, status 0, then
    // the optional data (1 subtelegram, destination broadcast, the dBm, security level 0).
    void injectTelegram(std::uint8_t rorg, const Bytes& payload, std::uint32_t sender, std::uint8_t dbm = 0x48);
    // Blocks until everything injected so far is on the line (not necessarily read).
    bool waitUntilSent(std::chrono::milliseconds timeout = kWait) const;

    // Every frame the hub wrote, complete, in order.
    std::vector<Bytes> frames() const;
    std::size_t frameCount() const;
    // Frames that are COMMON_COMMANDs with the command code.
    std::size_t commandCount(std::uint8_t code) const;
    bool waitForFrames(std::size_t count, std::chrono::milliseconds timeout = kWait) const;
    // Waits until a frame after the first `from` ones satisfies the predicate; its index, or -1.
    template <typename Predicate>
    int waitForFrame(Predicate predicate, std::size_t from = 0, std::chrono::milliseconds timeout = kWait) const
    {
        std::unique_lock lock(mutex_);
        int found = -1;
        changed_.wait_for(lock, timeout, [&] {
            for (std::size_t i = from; i < frames_.size(); ++i)
                if (predicate(frames_[i])) return (found = int(i)) >= 0;
            return false;
        });
        return found;
    }

    // A complete frame with its CRCs, from its type, data and optional data.
    static Bytes frame(std::uint8_t type, const Bytes& data, const Bytes& optional = {});
    // The CRC-8 of ESP3 frames, worked bit by bit.
    static std::uint8_t crc8(const std::uint8_t* bytes, std::size_t length);
    // The data of a frame (without header and CRC), and its packet type.
    static Bytes dataOf(const Bytes& frame);
    static std::uint8_t typeOf(const Bytes& frame) { return frame.size() > 4 ? frame[4] : 0; }

private:
    void run();
    void readFromHub(); // with the lock held
    void writeQueued(); // with the lock held
    void takeFrames();
    void answer(const Bytes& frame);
    bool missesNextFrame(); // with the lock held
    Bytes answerTo(const Bytes& frame); // with the lock held
    void queue(const Bytes& bytes);
    void wake() const;

    int master_ = -1;
    int slave_ = -1; // held open, so the line stays up while the hub has it closed
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string slavePath_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool hung_ = false;
    Answer answer_ = Answer::Normal;
    std::size_t framesSinceAnswerSet_ = 0;
    std::chrono::steady_clock::time_point lastFrameAt_;
    std::uint32_t baseId_ = 0xFF800000u;
    int writesLeft_ = 10;
    std::uint8_t writeCode_ = 0;
    Bytes received_;
    Bytes lateAnswer_; // the answer a slow module owes the last frame
    double lostFraction_ = 0;
    std::mt19937 lossDraws_;
    Radio radio_;
    Bytes outgoing_;
    std::vector<Bytes> frames_;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace e2e
