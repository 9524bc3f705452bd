#include "message/ClientWriter.h"

#include <civetweb.h>
#include <pthread.h>

#include "util/log.h"

namespace {

constexpr HL::CStringLiteralView logTag = "Message";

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
        if (writeOldest(lock))
            continue;
        if (stopped_)
            return;
        writeFailed_(*this);
        stop();
        lock.unlock();
        HL::log(HL::LogLevel::warn, logTag, "dropping websocket client ", clientId_, ": a write did not complete");
        return;
    }
}

bool ClientWriter::writeOldest(std::unique_lock<std::mutex>& lock)
{
    SharedText text = frames_.front();
    const std::size_t size = text->size();
    lock.unlock();
    const int written = mg_websocket_write(connection_, MG_WEBSOCKET_OPCODE_TEXT, text->data(), size);
    text.reset();
    lock.lock();
    // Stopped meanwhile: the queue was let go of already.
    if (!stopped_) {
        frames_.pop_front();
        queuedBytes_ -= size;
    }
    // Closed, failed, or timed out part way: the frame on the wire is broken either way.
    return written >= 0 && static_cast<std::size_t>(written) == size;
}
