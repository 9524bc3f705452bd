#pragma once

#include <cstdint>
#include <type_traits>

// A fixed-capacity array stored in place: it never allocates, and a copy of the whole
// object is a copy of every slot.
template <typename T, uint32_t N>
class TrivialVector {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    uint32_t size() const { return count_; }
    bool full() const { return count_ == N; }
    T& operator[](uint32_t index) { return items_[index]; }
    const T& operator[](uint32_t index) const { return items_[index]; }
    T* begin() { return items_; }
    T* end() { return items_ + count_; }
    const T* begin() const { return items_; }
    const T* end() const { return items_ + count_; }

    // False, and nothing changes, when the vector is full.
    bool append(const T& item)
    {
        if (full())
            return false;
        items_[count_++] = item;
        return true;
    }
    void removeLast() { --count_; }
    void clear() { count_ = 0; }

private:
    T items_[N]{};
    uint32_t count_ = 0;
};
