#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace HL {

// An immutable, sorted set of distinct texts, built once from a list and then walked in order.
class frozen_string_set {
public:
    frozen_string_set() = default;
    // Consumes the list: it is left holding moved-from strings.
    explicit frozen_string_set(std::vector<std::string>&& texts);
    frozen_string_set(const frozen_string_set& other);
    frozen_string_set(frozen_string_set&& other) noexcept;
    frozen_string_set& operator=(frozen_string_set other) noexcept;
    ~frozen_string_set();

    const std::string* begin() const { return data_; }
    const std::string* end() const { return data_ + count_; }
    std::uint32_t size() const { return count_; }
    bool empty() const { return count_ == 0; }

private:
    std::string* data_ = nullptr;
    std::uint32_t count_ = 0;
};

} // namespace HL
