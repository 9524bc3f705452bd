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
    // How its firmware hangs: it goes on reading its line but loses every frame; it stops
    // reading its line, so that what the hub writes stays there until the line is full; or it
    // goes on reading but keeps the frames, neither answering them nor passing them on.
    enum class Hang { LosesFrames, StopsReading, KeepsFrames };
    // How it comes back: answering what comes next at once, what it kept or its line held
    // thrown away; working off what it kept or its line held first, answering each frame and
    // passing each telegram on, in order; or as at once, but with its first answer `lateAnswer`
    // after its frame, past the hub's time-out (the answers after it queue behind it).
    enum class Return { AnswersAtOnce, AnswersKeptFrames, AnswersLate };
    static constexpr std::chrono::milliseconds lateAnswer{1200};
    using Clock = std::chrono::steady_clock;

    // A frame of the hub as the module took it.
    struct Received {
        Bytes frame;
        // When the module read it: for a frame left on the line of a module that stopped
        // reading, that is its return, not when the hub wrote it (`readLive` false).
        Clock::time_point readAt;
        bool readLive = true;
        // When its radio telegram went on to the radio; none for other frames and lost ones.
        std::optional<Clock::time_point> passedOnAt;
        // Taken through a hang and worked off at the return.
        bool kept = false;
    };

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
    // From now on its firmware hangs, by default reading nothing of the line: it answers and
    // passes on nothing the hub writes once this has returned, and what the test injects still
    // goes out (the radio side passes telegrams on).
    void hang(Hang how = Hang::StopsReading);
    // It reads and answers again, by default as a restarted firmware: what the hub wrote
    // meanwhile is lost, as the bytes a hung module let pass on a serial line are.
    void recover(Return how = Return::AnswersAtOnce);
    // When the module wrote its first answer after the last recover(); none before that.
    std::optional<Clock::time_point> returnedAt() const;
    bool waitForReturn(std::chrono::milliseconds timeout = kWait) const;
    void setBaseId(std::uint32_t id, int writesLeft = 10);
    std::uint32_t baseId() const;
    // The return code of a base-ID write: 0 takes the new ID, any other refuses it.
    void setBaseIdWriteCode(std::uint8_t code);
    // The next `count` writes of the base ID are lost: neither taken nor answered. Every other
    // frame is answered as before.
    void loseBaseIdWrites(int count);
    // Its answer to the first read of the base ID after the next write of the base ID it takes
    // comes behind a repeated answer of an earlier read, which carries the ID it held before.
    void repeatOldBaseIdAfterWrite();
    // Its firmware hangs at the next write of the base ID, as hang(Hang::LosesFrames) the moment
    // it reads that write, which it loses too.
    void hangAtBaseIdWrite();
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
    // The same, with when each was read and what became of it.
    std::vector<Received> received() const;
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
            for (std::size_t i = from; i < received_.size(); ++i)
                if (predicate(received_[i].frame)) return (found = int(i)) >= 0;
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
    void wake() const;
    // With the lock held, all below.
    void readFromHub();
    void writeQueued();
    // `readLive` false: what a module that stopped reading its line finds there at its return.
    void takeFrames(bool readLive);
    void take(Bytes frame, bool readLive);
    void answer(Received& frame);
    void workOffKept(const std::vector<std::size_t>& kept);
    void queueAnswer(const Bytes& answer);
    void writeLateAnswers();
    bool missesNextFrame();
    Bytes answerTo(const Bytes& frame);
    Bytes baseIdAnswer() const;
    void queue(const Bytes& bytes);

    int master_ = -1;
    int slave_ = -1; // held open, so the line stays up while the hub has it closed
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::string slavePath_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopping_ = false;
    bool hung_ = false;
    Hang hang_ = Hang::StopsReading;
    // The frames a module that keeps them took while hung, by index in received_.
    std::vector<std::size_t> kept_;
    // Answers of a module whose first answer after its return comes late, with when each is due.
    std::vector<std::pair<Clock::time_point, Bytes>> lateAnswers_;
    bool nextAnswerLate_ = false;
    // Whether a recover() waits for the module's first answer, and when that came.
    bool returning_ = false;
    std::optional<Clock::time_point> returnedAt_;
    Answer answer_ = Answer::Normal;
    std::size_t framesSinceAnswerSet_ = 0;
    std::chrono::steady_clock::time_point lastFrameAt_;
    std::uint32_t baseId_ = 0xFF800000u;
    int writesLeft_ = 10;
    std::uint8_t writeCode_ = 0;
    int lostBaseIdWrites_ = 0;
    bool hangsAtBaseIdWrite_ = false;
    bool repeatsOldBaseId_ = false;
    Bytes repeatedBaseIdAnswer_; // goes out before the answer to the next read of the base ID
    Bytes line_;       // what was read of the line and is no whole frame yet
    Bytes lateAnswer_; // the answer a slow module owes the last frame
    double lostFraction_ = 0;
    std::mt19937 lossDraws_;
    Radio radio_;
    Bytes outgoing_;
    std::vector<Received> received_;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace e2e
