#include "mqtt/Inbox.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace mqtt {
namespace {

// A record larger than this stays where the library put it, so that a standard block wastes at
// most a quarter of itself on records that did not fit at its end, and a large message is not
// held twice while it is copied.
constexpr std::size_t largestCopiedBytes = inbox_block_t::standardBytes / 4;
// Kept for reuse after a burst; the rest go back to the system.
constexpr std::size_t spareBlocksKept = 2;

void writeLength(char* at, std::size_t length)
{
    const auto value = static_cast<std::uint32_t>(length);
    std::memcpy(at, &value, sizeof value);
}

std::size_t readLength(const char* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

inbox_block_t::inbox_block_t(std::size_t capacity)
    : bytes_(std::make_unique_for_overwrite<char[]>(capacity)), capacity_(capacity)
{
}

// Its one record counts as a byte written, and as read once read_ reaches it; nothing fits.
inbox_block_t::inbox_block_t(inbound_record_t kept, std::shared_ptr<const void> keeper)
    : capacity_(0), written_(1), kept_(kept), keeper_(std::move(keeper))
{
}

bool inbox_block_t::copies(std::size_t recordBytes)
{
    return recordBytes <= largestCopiedBytes;
}

void inbox_block_t::write(HL::TemporaryStringView topic, HL::TemporaryStringView payload)
{
    char* at = bytes_.get() + written_;
    writeLength(at, topic.size());
    writeLength(at + sizeof(std::uint32_t), payload.size());
    at += headerBytes;
    std::memcpy(at, topic.data(), topic.size());
    std::memcpy(at + topic.size(), payload.data(), payload.size());
    written_ += record_bytes(topic, payload);
}

inbound_record_t inbox_block_t::read()
{
    if (keeper_) {
        read_ = written_;
        return kept_;
    }
    const char* at = bytes_.get() + read_;
    const std::size_t topicLength = readLength(at);
    const std::size_t payloadLength = readLength(at + sizeof(std::uint32_t));
    at += headerBytes;
    read_ += headerBytes + topicLength + payloadLength;
    return {HL::StringView(at, topicLength), HL::StringView(at + topicLength, payloadLength)};
}

inbound_record_t inbox_batch_t::next()
{
    while (blocks_[reading_].read_all())
        ++reading_;
    const inbound_record_t record = blocks_[reading_].read();
    handedBytes_ += inbox_block_t::record_bytes(record.topic, record.payload);
    ++handedRecords_;
    return record;
}

void inbox_t::append(std::unique_lock<std::mutex>& lock, HL::TemporaryStringView topic, HL::TemporaryStringView payload)
{
    const std::size_t bytes = inbox_block_t::record_bytes(topic, payload);
    if (filling_.empty() || !filling_.back().fits(bytes)) {
        if (bytes <= inbox_block_t::standardBytes && !spare_.empty()) {
            filling_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            // A new block's pages are mapped outside the lock: the main thread may be
            // waiting for it.
            lock.unlock();
            inbox_block_t block(std::max(inbox_block_t::standardBytes, bytes));
            lock.lock();
            filling_.push_back(std::move(block));
        }
    }
    filling_.back().write(topic, payload);
    bytes_ += bytes;
    ++records_;
}

void inbox_t::append_kept(inbound_record_t kept, std::shared_ptr<const void> keeper)
{
    bytes_ += inbox_block_t::record_bytes(kept.topic, kept.payload);
    ++records_;
    filling_.emplace_back(kept, std::move(keeper));
}

void inbox_t::wake()
{
    {
        std::lock_guard lock(mutex_);
    }
    room_.notify_all();
}

bool inbox_t::take(inbox_batch_t& batch)
{
    std::lock_guard lock(mutex_);
    if (filling_.empty())
        return false;
    if (batch.blocks_.empty()) {
        batch.blocks_.swap(filling_);
    } else {
        std::move(filling_.begin(), filling_.end(), std::back_inserter(batch.blocks_));
        filling_.clear();
    }
    return true;
}

std::size_t inbox_t::give_back(inbox_batch_t& batch)
{
    std::deque<inbox_block_t>& blocks = batch.blocks_;
    std::size_t done = batch.reading_;
    if (done < blocks.size() && blocks[done].read_all())
        ++done;
    std::deque<inbox_block_t> freed; // outside the lock
    std::size_t queued;
    {
        std::lock_guard lock(mutex_);
        bytes_ -= batch.handedBytes_;
        records_ -= batch.handedRecords_;
        queued = bytes_;
        for (std::size_t index = 0; index < done; ++index) {
            inbox_block_t& block = blocks[index];
            if (block.is_standard() && spare_.size() < spareBlocksKept) {
                block.clear();
                spare_.push_back(std::move(block));
            } else {
                freed.push_back(std::move(block));
            }
        }
    }
    room_.notify_one();
    blocks.erase(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(done));
    batch.reading_ = 0;
    batch.handedBytes_ = 0;
    batch.handedRecords_ = 0;
    return queued;
}

std::size_t inbox_t::queued_bytes()
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

std::size_t inbox_t::queued_records()
{
    std::lock_guard lock(mutex_);
    return records_;
}

} // namespace mqtt
