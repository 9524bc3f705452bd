#include "message/ClientWriter.h"

#include <civetweb.h>
#include <pthread.h>

#include "util/LogTags.h"
#include "util/log.h"

namespace {

// Frames that wait together go out in one write of at most this much; a larger frame goes
// out on its own, without a copy.
constexpr std::size_t batchBytes = 64 * 1024;

} // namespace

ClientWriter::ClientWriter(std::mutex& lock, int64_t clientId, mg_connection* connection, WriteFailed writeFailed)
    : lock_(lock), clientId_(clientId), connection_(connection), writeFailed_(writeFailed)
{
    thread_ = std::thread([this] { run(); });
    pthread_setname_np(thread_.native_handle(), "app-writer");
}

ClientWriter::~ClientWriter()
{
    {
        std::lock_guard lock(lock_);
        stop();
    }
    thread_.join();
}

bool ClientWriter::queue(SharedText text)
{
    if (stopped_)
        return true;
    const std::size_t size = text->size();
    if (!frames_.empty() && queuedBytes_ + size > queueLimitBytes)
        return false;
    queuedBytes_ += size;
    frames_.push_back(std::move(text));
    if (ready_ && frames_.size() == 1)
        wake_.notify_one();
    return true;
}

void ClientWriter::becomeReady()
{
    ready_ = true;
    wake_.notify_one();
}

void ClientWriter::stop()
{
    stopped_ = true;
    frames_.clear();
    queuedBytes_ = 0;
    wake_.notify_one();
}

void ClientWriter::run()
{
    std::unique_lock lock(lock_);
    for (;;) {
        wake_.wait(lock, [this] { return stopped_ || (ready_ && !frames_.empty()); });
        if (stopped_)
            return;
        if (writeWaiting(lock))
            continue;
        if (stopped_)
            return;
        writeFailed_(*this);
        stop();
        lock.unlock();
        HL::log(HL::LogLevel::warn, HL::LogTag::message, "dropping websocket client ", clientId_,
                ": a write did not complete");
        return;
    }
}

bool ClientWriter::writeWaiting(std::unique_lock<std::mutex>& lock)
{
    std::size_t count = 0;
    std::size_t bytes = 0;
    for (const SharedText& text : frames_) {
        if (count > 0 && bytes + text->size() > batchBytes)
            break;
        ++count;
        bytes += text->size();
    }
    // The queue only grows at its end while the lock is given back, and only this thread
    // takes from its front.
    const std::vector<SharedText> batch(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
    lock.unlock();
    const bool written = count == 1 ? writeOne(*batch.front()) : writeTogether(batch);
    lock.lock();
    // Stopped meanwhile: the queue was let go of already.
    if (!stopped_) {
        frames_.erase(frames_.begin(), frames_.begin() + static_cast<std::ptrdiff_t>(count));
        queuedBytes_ -= bytes;
    }
    return written;
}

bool ClientWriter::writeOne(const std::string& text)
{
    const int written = mg_websocket_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    // Closed, failed, or timed out part way: the frame on the wire is broken either way.
    return written >= 0 && static_cast<std::size_t>(written) == text.size();
}

bool ClientWriter::writeTogether(const std::vector<SharedText>& texts)
{
    buffer_.clear();
    for (const SharedText& text : texts)
        appendFrame(buffer_, *text);
    mg_lock_connection(connection_);
    const int written = mg_write(connection_, buffer_.data(), buffer_.size());
    mg_unlock_connection(connection_);
    return written >= 0 && static_cast<std::size_t>(written) == buffer_.size();
}

// A final text frame as the server sends it: no mask, the length in the shortest of its
// three forms.
void ClientWriter::appendFrame(std::string& out, const std::string& text)
{
    out.push_back(static_cast<char>(0x80 | MG_WEBSOCKET_OPCODE_TEXT));
    const uint64_t size = text.size();
    const int lengthBytes = size < 126 ? 0 : size <= 0xffff ? 2 : 8;
    out.push_back(static_cast<char>(lengthBytes == 0 ? size : lengthBytes == 2 ? 126 : 127));
    for (int shift = (lengthBytes - 1) * 8; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(size >> shift));
    out += text;
}
