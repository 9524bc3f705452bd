#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace HL {

// A vector whose storage is allocated once, for the capacity given when it is built, and
// never grows. An append to a full vector is refused (false) rather than written past
// the storage.
template <typename T>
class StaticVector {
public:
    StaticVector() = default;
    explicit StaticVector(std::size_t capacity)
    {
        if (capacity == 0) return;
        begin_ = std::allocator<T>().allocate(capacity);
        end_ = begin_;
        capacityEnd_ = begin_ + capacity;
    }
    StaticVector(StaticVector&& other) noexcept
        : begin_(std::exchange(other.begin_, nullptr)),
          end_(std::exchange(other.end_, nullptr)),
          capacityEnd_(std::exchange(other.capacityEnd_, nullptr))
    {
    }
    StaticVector(const StaticVector&) = delete;
    StaticVector& operator=(const StaticVector&) = delete;
    StaticVector& operator=(StaticVector&&) = delete;
    ~StaticVector()
    {
        clear();
        if (begin_) std::allocator<T>().deallocate(begin_, capacity());
    }

    bool push_back(const T& value) { return emplace_back(value); }
    bool push_back(T&& value) { return emplace_back(std::move(value)); }
    template <typename... Args>
    bool emplace_back(Args&&... args)
    {
        if (end_ == capacityEnd_) return false;
        std::construct_at(end_, std::forward<Args>(args)...);
        ++end_;
        return true;
    }
    void pop_back() { std::destroy_at(--end_); }
    // Destroys the elements from the last to the first.
    void clear()
    {
        while (!empty()) pop_back();
    }

    T* begin() { return begin_; }
    T* end() { return end_; }
    const T* begin() const { return begin_; }
    const T* end() const { return end_; }
    T& operator[](std::size_t index) { return begin_[index]; }
    const T& operator[](std::size_t index) const { return begin_[index]; }
    bool empty() const { return begin_ == end_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
    std::size_t capacity() const { return static_cast<std::size_t>(capacityEnd_ - begin_); }

private:
    T* begin_ = nullptr;
    T* end_ = nullptr;
    T* capacityEnd_ = nullptr;
};

} // namespace HL
