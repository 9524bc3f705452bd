/*
 * Keeps elements in a raw byte array inside the object, constructing each one when it is appended
 * and destroying them all in clear(), which the destructor also calls. The first size_ slots hold
 * live elements and the rest are bare bytes. Elements are not relocated, so their addresses hold
 * until they are destroyed.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace HL {

// Up to N elements stored in place, without the heap. An append to a full vector is refused.
template <typename T, std::size_t N>
class StackVector {
public:
    StackVector() = default;
    StackVector(const StackVector&) = delete;
    StackVector& operator=(const StackVector&) = delete;
    ~StackVector() { clear(); }

    bool push_back(const T& value) { return emplace_back(value); }
    bool push_back(T&& value) { return emplace_back(std::move(value)); }
    template <typename... Args>
    bool emplace_back(Args&&... args)
    {
        // Tested before the arguments are forwarded, so a refused push_back of an rvalue leaves it
        // unmoved.
        if (size_ == N) return false;
        std::construct_at(data() + size_, std::forward<Args>(args)...);
        // Counted only after construction: if the constructor throws, clear() will not destroy a
        // slot that holds no element.
        ++size_;
        return true;
    }
    void clear()
    {
        while (size_ > 0) std::destroy_at(data() + --size_);
    }

    T* begin() { return data(); }
    T* end() { return data() + size_; }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size_; }
    // The index is not checked; it must be below size().
    T& operator[](std::size_t index) { return data()[index]; }
    const T& operator[](std::size_t index) const { return data()[index]; }
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    static constexpr std::size_t capacity() { return N; }

private:
    T* data() { return reinterpret_cast<T*>(storage_); }
    const T* data() const { return reinterpret_cast<const T*>(storage_); }

    alignas(T) unsigned char storage_[N * sizeof(T)];
    std::size_t size_ = 0;
};

} // namespace HL
