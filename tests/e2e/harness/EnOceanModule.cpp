/*
 * Frames, records and answers what the hub writes to a pseudo-terminal, and puts what a test
 * injects on the same line. Bytes pass from readFromHub into line_, where takeFrames cuts whole
 * frames; take records each one and has it answered, kept or lost. Answers go through queueAnswer
 * and outgoing_ to writeQueued. The test's calls and the module's thread share this state under
 * mutex_: changed_ tells waiting tests of news, and a pipe interrupts the thread's poll when what
 * it should wait for has changed.
 */
#include "harness/EnOceanModule.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "util/Paths.h"

namespace e2e {

namespace {

constexpr std::uint8_t sync = 0x55;
// Sync byte, two bytes of data length, one of optional length, the packet type and the header's
// CRC.
constexpr std::size_t headerLength = 6;
constexpr std::uint8_t notSupported = 2;

// In its default mode a terminal echoes input and rewrites line ends, which would corrupt binary
// frames.
bool makeRaw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

// Adds the flag to those already set. The loops that read until nothing is left, and the writes
// made with the lock held, rely on never blocking.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

Bytes bigEndian(std::uint32_t value)
{
    return {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)};
}

// The total length of the frame at the start of `bytes` when its header is good; 0 otherwise.
std::size_t frameLength(const Bytes& bytes)
{
    // Needs at least six bytes, which takeFrames checks first. The header's CRC covers the four
    // bytes between the sync byte and itself.
    if (bytes[0] != sync || EnOceanModule::crc8(bytes.data() + 1, 4) != bytes[5]) return 0;
    // The 7 is the six header bytes plus the CRC at the end: 5 bytes of data and 1 optional byte
    // make a frame of 13.
    return (std::size_t(bytes[1]) << 8 | bytes[2]) + bytes[3] + 7;
}

// A real module answers within a few milliseconds whatever else the hub's board does; this
// thread is the module, and on a test machine that runs many tests at once it must still get a
// core within the hub's 100 ms wait. Raising a thread's priority takes a privileged process
// (the harness keeps root's privileges where it can); elsewhere it runs at the usual one.
void raiseOwnPriority()
{
    constexpr int moduleNice = -10;
    // Given a thread ID, Linux changes that one thread and leaves the test's others alone. A
    // refusal is ignored, as the module works at the usual priority too.
    [[maybe_unused]] const int raised = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), moduleNice);
}

// Goes by the command code alone, whatever the length; answerTo also wants five data bytes before
// it takes an ID.
bool isBaseIdWrite(const Bytes& frame)
{
    const Bytes data = EnOceanModule::dataOf(frame);
    return EnOceanModule::typeOf(frame) == EnOceanModule::commonCommand && !data.empty() &&
           data[0] == EnOceanModule::writeBaseId;
}

} // namespace

// When a step fails, master_ is -1 again and no thread starts, so isOpen() tells whether the
// module can be used.
EnOceanModule::EnOceanModule()
{
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    int pipe[2];
    // The pipe comes last in the chain, so on a failure the master is the one descriptor that can
    // need closing.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || ::ptsname_r(master_, name, sizeof name) != 0 ||
        ::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
        return;
    }
    slavePath_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Done before anything is injected: a slave still in echo mode would send injected bytes back
    // to the master as if the hub had written them.
    makeRaw(slave_);
    setNonBlocking(master_);
    wakeRead_ = pipe[0];
    wakeWrite_ = pipe[1];
    // Started last, since run() uses the descriptors set above.
    thread_ = std::thread([this] { run(); });
}

// The thread is joined before the descriptors are closed, so it cannot poll or read a closed one.
// The wake spares waiting for the poll to time out.
EnOceanModule::~EnOceanModule()
{
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }
    for (int fd : {master_, slave_, wakeRead_, wakeWrite_})
        if (fd >= 0) ::close(fd);
}

bool EnOceanModule::plugInto(const std::filesystem::path& link) const
{
    std::error_code error;
    std::filesystem::create_directories(link.parent_path(), error);
    // A link cannot be created over an existing name. Errors here and above are overwritten by the
    // next call, which fails itself if they matter.
    std::filesystem::remove(link, error);
    std::filesystem::create_symlink(slavePath_, link, error);
    return !error;
}

bool EnOceanModule::plugInto(const Daemon& daemon) const { return plugInto(daemon.hostPath(HL::Paths::enoceanDevice())); }

void EnOceanModule::setAnswer(Answer answer)
{
    std::lock_guard lock(mutex_);
    answer_ = answer;
    // The next frame counts as the first again, for both the burst and the every-other mode, and
    // an answer still owed from the slow mode is dropped.
    framesSinceAnswerSet_ = 0;
    lateAnswer_.clear();
}

void EnOceanModule::hang(Hang how)
{
    {
        std::lock_guard lock(mutex_);
        hung_ = true;
        hang_ = how;
    }
    // Makes the thread poll again with the new state, without POLLIN if the module stops reading.
    wake();
}

void EnOceanModule::recover(Return how)
{
    std::lock_guard lock(mutex_);
    // A module that stopped reading leaves its line to this call, which reads it whole before
    // the module's thread reads again.
    Bytes held;
    const bool lineWasHeld = hung_ && hang_ == Hang::StopsReading;
    if (lineWasHeld) {
        std::uint8_t bytes[4096];
        ssize_t count;
        while ((count = ::read(master_, bytes, sizeof bytes)) > 0) held.insert(held.end(), bytes, bytes + count);
    }
    std::vector<std::size_t> kept;
    // Empties kept_ in every case, so a later hang starts with none.
    kept.swap(kept_);
    hung_ = false;
    // Set before any kept frame is worked off, so that the first of those answers counts as the
    // return.
    returning_ = true;
    returnedAt_.reset();
    nextAnswerLate_ = how == Return::AnswersLate;
    if (how == Return::AnswersKeptFrames) {
        // Oldest first: frames kept in a hang, then what the line held. The held bytes go behind
        // line_, where they can complete a frame that was half read when the hang began.
        workOffKept(kept);
        line_.insert(line_.end(), held.begin(), held.end());
        takeFrames(false);
    } else if (lineWasHeld) {
        // The rest of a half-read frame went with the held bytes, so its beginning must go too, or
        // it would swallow the start of the next frame.
        line_.clear();
    }
    wake();
}

std::optional<EnOceanModule::Clock::time_point> EnOceanModule::returnedAt() const
{
    std::lock_guard lock(mutex_);
    return returnedAt_;
}

bool EnOceanModule::waitForReturn(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Returns at once when the answer has already come.
    return changed_.wait_for(lock, timeout, [&] { return returnedAt_.has_value(); });
}

void EnOceanModule::setBaseId(std::uint32_t id, int writesLeft)
{
    std::lock_guard lock(mutex_);
    baseId_ = id;
    writesLeft_ = writesLeft;
}

std::uint32_t EnOceanModule::baseId() const
{
    std::lock_guard lock(mutex_);
    return baseId_;
}

void EnOceanModule::setBaseIdWriteCode(std::uint8_t code)
{
    std::lock_guard lock(mutex_);
    writeCode_ = code;
}

void EnOceanModule::loseBaseIdWrites(int count)
{
    std::lock_guard lock(mutex_);
    lostBaseIdWrites_ = count;
}

void EnOceanModule::repeatOldBaseIdAfterWrite()
{
    std::lock_guard lock(mutex_);
    repeatsOldBaseId_ = true;
}

void EnOceanModule::hangAtBaseIdWrite()
{
    std::lock_guard lock(mutex_);
    hangsAtBaseIdWrite_ = true;
}

void EnOceanModule::loseFrames(double fraction, std::uint32_t seed)
{
    std::lock_guard lock(mutex_);
    lostFraction_ = fraction;
    // Seeding again restarts the draws, so the same frames in the same order meet the same losses.
    lossDraws_.seed(seed);
}

// The function is called with mutex_ held, so it must not call this module's locking methods,
// which would deadlock. While recover() works off kept frames, it runs on the thread that called
// recover().
void EnOceanModule::setRadio(Radio radio)
{
    std::lock_guard lock(mutex_);
    radio_ = std::move(radio);
}

void EnOceanModule::inject(const Bytes& bytes)
{
    std::lock_guard lock(mutex_);
    queue(bytes);
}

void EnOceanModule::injectTelegram(std::uint8_t rorg, const Bytes& payload, std::uint32_t sender, std::uint8_t dbm)
{
    Bytes data{rorg};
    data.insert(data.end(), payload.begin(), payload.end());
    const Bytes id = bigEndian(sender);
    data.insert(data.end(), id.begin(), id.end());
    data.push_back(0);
    // A one-byte payload gives 7 bytes of data (RORG, payload, four of sender, status) and 7
    // optional ones, a frame of 21.
    inject(frame(radioErp1, data, {1, 0xFF, 0xFF, 0xFF, 0xFF, dbm, 0}));
}

bool EnOceanModule::waitUntilSent(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return outgoing_.empty(); });
}

std::vector<Bytes> EnOceanModule::frames() const
{
    std::lock_guard lock(mutex_);
    std::vector<Bytes> frames;
    frames.reserve(received_.size());
    for (const Received& frame : received_) frames.push_back(frame.frame);
    return frames;
}

std::vector<EnOceanModule::Received> EnOceanModule::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t EnOceanModule::frameCount() const
{
    std::lock_guard lock(mutex_);
    return received_.size();
}

std::size_t EnOceanModule::commandCount(std::uint8_t code) const
{
    std::lock_guard lock(mutex_);
    return std::count_if(received_.begin(), received_.end(), [code](const Received& received) {
        const Bytes& frame = received.frame;
        return typeOf(frame) == commonCommand && frame.size() > headerLength && frame[headerLength] == code;
    });
}

bool EnOceanModule::waitForFrames(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // Counts from the module's start, not from this call: to wait for two more frames, pass
    // frameCount() + 2.
    return changed_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

// Data may have up to 65535 bytes and optional data up to 255, as the length fields hold no more.
// A response with the single data byte 0 becomes 55 00 01 00 02 65 00 00.
Bytes EnOceanModule::frame(std::uint8_t type, const Bytes& data, const Bytes& optional)
{
    Bytes bytes{sync, std::uint8_t(data.size() >> 8), std::uint8_t(data.size()), std::uint8_t(optional.size()), type};
    bytes.push_back(crc8(bytes.data() + 1, 4));
    bytes.insert(bytes.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), optional.begin(), optional.end());
    bytes.push_back(crc8(bytes.data() + headerLength, data.size() + optional.size()));
    return bytes;
}

std::uint8_t EnOceanModule::crc8(const std::uint8_t* bytes, std::size_t length)
{
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        // When the top bit is shifted out, 0x07 is folded in. The single byte 0x01 reaches 0x80
        // after seven shifts, and the eighth leaves 0x07.
        for (int bit = 0; bit < 8; ++bit) crc = std::uint8_t(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

Bytes EnOceanModule::dataOf(const Bytes& frame)
{
    if (frame.size() < headerLength + 1) return {};
    const std::size_t length = std::size_t(frame[1]) << 8 | frame[2];
    // Stops before the last byte, the CRC, even if the header promises more than the frame has.
    // Optional data is left out, as the length counts the data alone.
    return Bytes(frame.begin() + headerLength, frame.begin() + std::min(frame.size() - 1, headerLength + length));
}

void EnOceanModule::wake() const
{
    const char byte = 0;
    // A full pipe may refuse the byte without harm: those already in it wake the thread.
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite_, &byte, 1);
}

// Written at once as far as the line takes it, as a module answers within the hub's wait even
// when the test machine is too busy to run this module's thread in time; the thread writes the rest.
void EnOceanModule::queue(const Bytes& bytes)
{
    outgoing_.insert(outgoing_.end(), bytes.begin(), bytes.end());
    writeQueued();
    // The thread may be in a poll that does not ask for POLLOUT.
    if (!outgoing_.empty()) wake();
}

void EnOceanModule::run()
{
    raiseOwnPriority();
    for (;;) {
        bool writing;
        bool reading;
        {
            // Held just for this look at the state, so the test's calls are not blocked while the
            // thread polls.
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            writing = !outgoing_.empty();
            reading = !hung_ || hang_ != Hang::StopsReading;
        }
        pollfd fds[2] = {{master_, short((reading ? POLLIN : 0) | (writing ? POLLOUT : 0)), 0}, {wakeRead_, POLLIN, 0}};
        // A master whose slave nobody holds reports a hang-up at once: look again shortly.
        if (::poll(fds, 2, 20) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char drain[64];
            // Bytes left in the pipe would make every later poll return at once.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        // What the poll above was asked for may be stale: a test may have hung the module
        // meanwhile. Whether to read is decided again under the lock that the read and the
        // answer hold, so nothing the hub writes after hang() has returned is read or answered.
        std::lock_guard lock(mutex_);
        if (!hung_ || hang_ != Hang::StopsReading) readFromHub();
        // The poll's 20 ms limit brings the loop here often enough to send these soon after they
        // are due, even on a quiet line.
        writeLateAnswers();
        if (!outgoing_.empty()) writeQueued();
    }
}

void EnOceanModule::readFromHub()
{
    std::uint8_t bytes[4096];
    const ssize_t count = ::read(master_, bytes, sizeof bytes);
    if (count <= 0) return;
    line_.insert(line_.end(), bytes, bytes + count);
    takeFrames(true);
}

void EnOceanModule::writeQueued()
{
    const ssize_t written = ::write(master_, outgoing_.data(), outgoing_.size());
    if (written <= 0) return;
    // A full line may take just a part; the rest stays in front for the next call.
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + written);
    if (outgoing_.empty()) changed_.notify_all();
}

// The hub writes only whole, good frames; anything else before a sync byte is skipped.
void EnOceanModule::takeFrames(bool readLive)
{
    for (;;) {
        const auto start = std::find(line_.begin(), line_.end(), sync);
        line_.erase(line_.begin(), start);
        // Too short to judge: the bytes wait in line_ for the next read.
        if (line_.size() < headerLength) return;
        const std::size_t length = frameLength(line_);
        if (length == 0) {
            // Drops this one byte, not the whole header, since the real frame may start among the
            // bytes behind it.
            line_.erase(line_.begin());
            continue;
        }
        if (line_.size() < length) return;
        Bytes frame(line_.begin(), line_.begin() + length);
        line_.erase(line_.begin(), line_.begin() + length);
        take(std::move(frame), readLive);
    }
}

void EnOceanModule::take(Bytes frame, bool readLive)
{
    // Checked before the frame is recorded and answered, so the write that sets off the hang is
    // lost as well, though it still appears in received_.
    if (!hung_ && hangsAtBaseIdWrite_ && isBaseIdWrite(frame)) {
        hangsAtBaseIdWrite_ = false;
        hung_ = true;
        hang_ = Hang::LosesFrames;
    }
    // Lost frames are recorded too. A kept one is remembered by index, because a growing vector
    // may move its elements.
    received_.push_back({std::move(frame), Clock::now(), readLive, std::nullopt, !readLive});
    if (!hung_)
        answer(received_.back());
    else if (hang_ == Hang::KeepsFrames)
        kept_.push_back(received_.size() - 1);
    changed_.notify_all();
}

void EnOceanModule::workOffKept(const std::vector<std::size_t>& kept)
{
    for (std::size_t index : kept) {
        received_[index].kept = true;
        answer(received_[index]);
    }
    changed_.notify_all();
}

// Once a recover() has returned, the first answer is the module's return as the hub hears it.
void EnOceanModule::queueAnswer(const Bytes& answer)
{
    const Clock::time_point now = Clock::now();
    if (nextAnswerLate_ || (!lateAnswers_.empty())) {
        // With the first frame at 0 ms and a second at 500 ms, both answers are due at 1200 ms:
        // the second takes the first one's time, which keeps the order.
        const Clock::time_point due = nextAnswerLate_ ? now + lateAnswer : lateAnswers_.back().first;
        nextAnswerLate_ = false;
        lateAnswers_.emplace_back(due, answer);
        return;
    }
    queue(answer);
    if (returning_) {
        returning_ = false;
        returnedAt_ = now;
        changed_.notify_all();
    }
}

void EnOceanModule::writeLateAnswers()
{
    if (lateAnswers_.empty() || Clock::now() < lateAnswers_.front().first) return;
    std::vector<std::pair<Clock::time_point, Bytes>> due;
    // The list must be empty before queueAnswer runs, or it would put each answer back behind the
    // others.
    due.swap(lateAnswers_);
    for (const auto& [at, answer] : due) queueAnswer(answer);
}

bool EnOceanModule::missesNextFrame()
{
    const auto now = std::chrono::steady_clock::now();
    // For frames at 0, 300 and 1500 ms, the first and third start a burst: the third comes 1200 ms
    // after the one before it.
    const bool burstStarts = framesSinceAnswerSet_ == 0 || now - lastFrameAt_ >= burstGap;
    const bool even = framesSinceAnswerSet_ % 2 == 0;
    lastFrameAt_ = now;
    // Counts in every mode, so this must be called once per frame.
    ++framesSinceAnswerSet_;
    switch (answer_) {
    case Answer::Silent:
        return true;
    case Answer::MissFirstOfBurst:
        return burstStarts;
    case Answer::MissEveryOther:
        return even;
    case Answer::Normal:
    case Answer::Refuse:
    case Answer::OneFrameLate:
        return false;
    }
    return false;
}

void EnOceanModule::answer(Received& received)
{
    const Bytes& frame = received.frame;
    // Such a write returns before missesNextFrame(), so it does not shift the count of the burst
    // and every-other modes.
    if (isBaseIdWrite(frame) && lostBaseIdWrites_ > 0) {
        --lostBaseIdWrites_;
        return;
    }
    if (missesNextFrame()) return;
    if (lostFraction_ > 0 && std::uniform_real_distribution<double>(0, 1)(lossDraws_) < lostFraction_) return;
    Bytes own = answerTo(frame);
    if (answer_ != Answer::OneFrameLate) {
        queueAnswer(own);
    } else {
        // The first frame gets nothing, the second brings the first one's answer, and so on; the
        // last answer stays owed.
        if (!lateAnswer_.empty()) queueAnswer(lateAnswer_);
        lateAnswer_ = std::move(own);
    }
    if (typeOf(frame) != radioErp1) return;
    received.passedOnAt = Clock::now();
    if (!radio_) return;
    // Bypasses queueAnswer, so a reply neither waits behind late answers nor counts as the
    // module's return.
    if (const std::optional<Bytes> reply = radio_(frame)) queue(*reply);
}

Bytes EnOceanModule::answerTo(const Bytes& frame)
{
    // Comes before the commands are looked at, so a refused write leaves the base ID as it was.
    if (answer_ == Answer::Refuse) return EnOceanModule::frame(response, {notSupported});
    const Bytes data = dataOf(frame);
    if (typeOf(frame) == commonCommand && data.size() == 1 && data[0] == readBaseId) {
        Bytes answers;
        // The swap empties the stored answer, so it is repeated once, ahead of the current one.
        answers.swap(repeatedBaseIdAnswer_);
        const Bytes own = baseIdAnswer();
        answers.insert(answers.end(), own.begin(), own.end());
        return answers;
    }
    if (typeOf(frame) == commonCommand && data.size() == 5 && data[0] == writeBaseId && writeCode_ == 0) {
        // Must come before the new ID is stored, as the repeated answer carries the old ID and the
        // old number of writes left.
        if (std::exchange(repeatsOldBaseId_, false)) repeatedBaseIdAnswer_ = baseIdAnswer();
        baseId_ = std::uint32_t(data[1]) << 24 | std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 8 | data[4];
        --writesLeft_;
    }
    return EnOceanModule::frame(response, {isBaseIdWrite(frame) ? writeCode_ : std::uint8_t(0)});
}

// Return code 0 and the four ID bytes, with the writes left as optional data: at the start 00 FF
// 80 00 00 and 0A.
Bytes EnOceanModule::baseIdAnswer() const
{
    Bytes answer{0};
    const Bytes id = bigEndian(baseId_);
    answer.insert(answer.end(), id.begin(), id.end());
    return frame(response, answer, {std::uint8_t(writesLeft_)});
}

} // namespace e2e
