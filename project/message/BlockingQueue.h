#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

// A queue whose consumer sleeps until an item arrives or the queue is stopped.
// Once stopped it takes nothing more and hands out nothing more, even what it still holds.
template <typename T>
class BlockingQueue {
public:
    void push(T item)
    {
        {
            std::lock_guard lock(mutex_);
            if (!stopped_)
                items_.push_back(std::move(item));
        }
        wake_.notify_one();
    }

    // Nothing once the queue is stopped.
    std::optional<T> pop()
    {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopped_ || !items_.empty(); });
        if (stopped_)
            return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<T> items_;
    bool stopped_ = false;
};
