#include "enocean/Gateway.h"

#include "util/KeyedRows.h"
#include "util/LogTags.h"
#include "util/MilliClock.h"
#include "util/Paths.h"

#include <cerrno>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

using HL::LogLevel;

constexpr useconds_t pollPauseMicroseconds = 1000;

template <typename... Parts>
void logError(const Parts&... parts)
{
    HL::log(LogLevel::error, HL::LogTag::enocean, parts...);
}

// A harmless command that every module answers: it tells whether a silent module is back.
const Packet& probePacket()
{
    static const Packet probe = Packet::makeBaseIdRead();
    return probe;
}

// What the module's answer to the frame carries, and what an answer that came carries.
OwedAnswers::Reply replyOwedFor(const Packet& frame)
{
    return frame.isBaseIdRead() ? OwedAnswers::Reply::baseId : OwedAnswers::Reply::code;
}

OwedAnswers::Reply replyCarriedBy(const Packet& answer)
{
    return answer.carriesBaseId() ? OwedAnswers::Reply::baseId : OwedAnswers::Reply::code;
}

// Raw 8N1 at 57,600 baud, modem lines ignored, no hang-up on close; reads return at once.
bool makeRaw(int fd)
{
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return false;
    cfmakeraw(&settings);
    settings.c_cflag &= ~tcflag_t(HUPCL);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VTIME] = 0;
    settings.c_cc[VMIN] = 0;
    cfsetispeed(&settings, B57600);
    cfsetospeed(&settings, B57600);
    return tcsetattr(fd, TCSANOW, &settings) == 0;
}

} // namespace

Gateway::Gateway(HL::TimeoutClock::TimeSource clock, std::int64_t responseWaitMs, std::int64_t writeStallMs)
    : clock_(clock), responseWaitMs_(responseWaitMs), writeStallMs_(writeStallMs), retryClock_(firstRetryDelayMs, clock), probeClock_(probeIntervalMs, clock), receiver_(clock)
{
    open(false);
}

Gateway::~Gateway()
{
    if (isOpen()) ::close(fd_);
}

// One attempt on a device that is there: nothing when it is open on return.
std::optional<Gateway::OpenFailure> Gateway::tryOpen(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return OpenFailure{OpenStep::open, errno};
    if (!makeRaw(fd)) {
        const OpenFailure failure{OpenStep::setUp, errno};
        ::close(fd);
        return failure;
    }
    fd_ = fd;
    ++connection_;
    forgetSilence();
    receiver_.reset();
    return std::nullopt;
}

bool Gateway::open(bool honourRetryDelay)
{
    if (isOpen()) return true;
    if (honourRetryDelay) {
        if (!retryClock_.expired()) return false;
        // Closed after an open: the line went away (lineLost), and its module is most likely back soon.
        retryDelay_ = connection_ > 0 ? lostLineRetryDelayMs : retryDelayMs;
    }
    const std::string& path = HL::Paths::enoceanDevice();
    const bool deviceExists = ::access(path.c_str(), F_OK) == 0;
    const std::optional<OpenFailure> failure = deviceExists ? tryOpen(path) : std::nullopt;
    retryClock_ = HL::TimeoutClock(retryDelay_, clock_);
    if (!deviceExists) {
        lastOpenFailure_.reset();
        HL::log(LogLevel::debug, HL::LogTag::enocean, "No gateway-devices found. Retrying in ", retryDelay_, " ms.");
    } else if (failure) {
        reportOpenFailure(path, *failure);
    } else {
        reportOpened(path);
    }
    return isOpen();
}

// A device that cannot be opened stays so for hours at times (a module held by another
// program, a device file without permission): its failure is logged when it is new, the first
// one or one of another reason than the attempt before, and then only as an hourly reminder.
void Gateway::reportOpenFailure(const std::string& path, const OpenFailure& failure)
{
    const bool isNew = failure != lastOpenFailure_ || openFailureReminder_.expired();
    lastOpenFailure_ = failure;
    if (!isNew) return;
    openFailureLogged_ = true;
    openFailureReminder_ = HL::TimeoutClock(openFailureReminderMs, clock_);
    logError(failureText(failure.step), path, ": ", std::strerror(failure.error));
    HL::log(LogLevel::debug, HL::LogTag::enocean, "Unable to open any gateway devices. Retrying in ", retryDelay_,
            "ms.");
}

const char* Gateway::failureText(OpenStep step)
{
    static constexpr HL::KeyedText<OpenStep> rows[] = {
        {OpenStep::open, "An error occurred while opening gateway device "},
        {OpenStep::setUp, "An error occurred while setting up gateway device "},
    };
    static_assert(HL::textsFollowKeys(rows));
    return HL::textOf(rows, step);
}

// The end of a logged failure is told, so the log does not leave the radio looking dead.
void Gateway::reportOpened(const std::string& path)
{
    lastOpenFailure_.reset();
    if (std::exchange(openFailureLogged_, false))
        HL::log(LogLevel::info, HL::LogTag::enocean, "Opened gateway device ", path, ".");
}

// What waits on the line is read before anything is written off: an answer that came in time
// is its frame's, however long the main loop was away. Nothing owed, the clock is not read.
void Gateway::poll()
{
    if (!open(true)) return;
    readWaiting();
    if (owed_.owesAny()) owed_.writeOff(clock_());
    probeWhenDue();
}

void Gateway::readWaiting()
{
    lookAtLine();
    receiver_.run(*this);
}

// One look at the line a poll, the only system call of an idle one: the line is read only when
// it has bytes or has gone. A raw line without a minimum count reads 0 bytes both when it is
// idle and when its other side has gone; only the line's state tells the two apart.
void Gateway::lookAtLine()
{
    pollfd line{fd_, POLLIN, 0};
    readable_ = ::poll(&line, 1, 0) > 0;
    hungUp_ = readable_ && (line.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// A replugged or failed module leaves a line that never delivers again: it is closed once
// and opened again every few seconds until it is back.
void Gateway::lineLost(const char* why)
{
    HL::log(LogLevel::warn, HL::LogTag::enocean, "The gateway device went away (", why, "); closing it. Retrying in ",
            lostLineRetryDelayMs, " ms.");
    ::close(fd_);
    fd_ = -1;
    forgetSilence();
    owed_.forgetOwed();
    lastFrame_ = 0;
    retryDelay_ = lostLineRetryDelayMs;
    retryClock_ = HL::TimeoutClock(retryDelay_, clock_);
}

std::uint32_t Gateway::read(std::uint8_t* into, std::uint32_t room)
{
    if (room == 0 || !isOpen() || !readable_) return 0;
    const ssize_t count = ::read(fd_, into, room);
    // A raw line hands over all it holds at once: after a read that did not fill the room,
    // what arrives meanwhile waits for the next poll.
    readable_ = count > 0 && std::uint32_t(count) == room;
    if (count < 0) {
        if (errno == EIO)
            lineLost(std::strerror(errno));
        else if (errno != EAGAIN && errno != EINTR)
            logError("Gateway::readToBuffer(): IO-Error while reading from gateway-device: ", std::strerror(errno));
        return 0;
    }
    if (count == 0 && hungUp_) lineLost("hang-up");
    return std::uint32_t(count);
}

void Gateway::forgetSilence()
{
    missedAnswers_ = 0;
    unresponsive_ = false;
}

// One answer missed now and then is a busy radio; only several in a row make the module silent.
void Gateway::noteMissedAnswer()
{
    if (++missedAnswers_ >= silentAfterMissedAnswers) fallSilent();
}

void Gateway::fallSilent()
{
    if (unresponsive_) return;
    unresponsive_ = true;
    probeClock_ = HL::TimeoutClock(probeIntervalMs, clock_);
    HL::log(LogLevel::warn, HL::LogTag::enocean,
            "The gateway does not answer; radio switching and dimming wait until it is heard again, other radio "
            "telegrams are not repeated.");
}

void Gateway::probeWhenDue()
{
    if (!unresponsive_ || !probeClock_.expired()) return;
    probeClock_ = HL::TimeoutClock(probeIntervalMs, clock_);
    sendNoWait(probePacket());
}

void Gateway::deliver(const std::uint8_t* frame)
{
    Packet packet = Packet::fromFrame(frame);
    if (packet.type() != Packet::response) {
        packets_.push_back(std::move(packet));
        return;
    }
    // Only an answer shows the module takes frames again: one that passes telegrams on may
    // still leave every send unanswered. A late answer counts too.
    if (unresponsive_) {
        HL::log(LogLevel::info, HL::LogTag::enocean, "The gateway answers again.");
        ++returns_;
    }
    forgetSilence();
    if (owed_.answered(replyCarriedBy(packet)) == 0) {
        HL::log(LogLevel::debug, HL::LogTag::enocean, "an answer no frame owes: ", packet.toString());
        return;
    }
    returnCode_ = packet.dataLength() > 0 ? packet.data()[0] : -1;
    lastResponse_ = std::move(packet);
}

// A non-blocking line may take a frame in pieces, or none for a moment (EAGAIN, EINTR):
// the rest follows after a pause, unless the line takes nothing for writeStallMs_. A line that
// stalls that long is one its module no longer reads (its firmware hung): the stall, as any
// failed write on a line still open, counts as a missed answer, and once the module counts as
// silent a frame its line does not take at once fails at once and quietly (the silence was
// logged when it began), so a full line costs the main loop no wait at all and the log no line
// per probe.
bool Gateway::writeAll(const Packet& packet)
{
    const std::uint8_t* bytes = packet.frame().data();
    const std::size_t total = packet.totalLength();
    const std::int64_t stallLimitMs = unresponsive_ ? 0 : writeStallMs_;
    std::size_t sent = 0;
    HL::MilliClock sinceProgress;
    while (sent < total) {
        const ssize_t written = ::write(fd_, bytes + sent, total - sent);
        if (written > 0) {
            sent += std::size_t(written);
            sinceProgress.restart();
            continue;
        }
        const bool lineFull = written < 0 && (errno == EAGAIN || errno == EINTR);
        if (lineFull && sinceProgress.elapsed() < stallLimitMs) {
            usleep(pollPauseMicroseconds);
            continue;
        }
        const int error = errno;
        if (lineFull && unresponsive_) return false;
        logError("Gateway::sendNoWait: An error occurred while writing to gateway device: ", std::strerror(error));
        if (error == EIO) lineLost(std::strerror(error));
        if (isOpen()) noteMissedAnswer();
        return false;
    }
    return true;
}

bool Gateway::sendNoWait(const Packet& packet)
{
    if (!isOpen()) return false;
    if (packet.dataLength() == 0) {
        logError("Gateway::sendNoWait: Attempted to send packet with no data.");
        return false;
    }
    // An answer that came before this frame is written is an earlier frame's: counted for it
    // now, it cannot be taken for this frame's.
    readWaiting();
    if (!isOpen()) return false;
    // Until this frame is written, no answer is its own: one that fails is never answered.
    lastFrame_ = 0;
    // Every frame to a silent module asks it whether it is back: the next probe can wait.
    if (unresponsive_) probeClock_ = HL::TimeoutClock(probeIntervalMs, clock_);
    if (!writeAll(packet)) return false;
    lastFrame_ = owed_.written(clock_(), replyOwedFor(packet));
    return true;
}

bool Gateway::awaitResponsePacket()
{
    // The line is read once more after the wait is over: a main thread that was not scheduled
    // for the whole wait must still find the answer that came within it.
    const HL::MilliClock waiting;
    for (;;) {
        const bool waitIsOver = waiting.elapsed() >= responseWaitMs_;
        poll();
        if (responseReceived()) return true;
        if (waitIsOver) break;
        usleep(pollPauseMicroseconds);
    }
    logError("Gateway::awaitResponsePacket: Timed out waiting for response from gateway.");
    if (isOpen()) noteMissedAnswer();
    return false;
}

int Gateway::send(const Packet& packet)
{
    // Every frame goes out, a silent module may still pass it on; only the wait for its answer
    // would hold the main loop.
    if (unresponsive_) {
        sendNoWait(packet);
        return -1;
    }
    if (!sendNoWait(packet)) {
        logError("IO-error when sending packet ", packet.toString(), ".");
        return -1;
    }
    if (!awaitResponsePacket()) {
        logError("No response when sending packet ", packet.toString(), ".");
        return -1;
    }
    HL::log(LogLevel::debug, HL::LogTag::enocean, "sending ", packet.toString(), ", sent. Response code: ", returnCode_);
    return returnCode_;
}
