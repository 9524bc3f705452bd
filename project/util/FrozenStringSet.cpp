/*
 * Builds and copies the sorted array behind the set; each object owns its own array, and an empty
 * set holds a null pointer and count 0.
 */
#include "util/FrozenStringSet.h"

#include <algorithm>
#include <utility>

namespace HL {

frozen_string_set::frozen_string_set(std::vector<std::string>&& texts)
{
    if (texts.empty()) return;
    std::sort(texts.begin(), texts.end());
    // unique drops only equal neighbours, hence the sort first: b, a, b becomes a, b.
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    data_ = new std::string[texts.size()];
    count_ = static_cast<std::uint32_t>(texts.size());
    std::move(texts.begin(), texts.end(), data_);
}

frozen_string_set::frozen_string_set(const frozen_string_set& other)
{
    if (other.count_ == 0) return;
    data_ = new std::string[other.count_];
    count_ = other.count_;
    std::copy(other.begin(), other.end(), data_);
}

frozen_string_set::frozen_string_set(frozen_string_set&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), count_(std::exchange(other.count_, 0))
{
}

frozen_string_set& frozen_string_set::operator=(frozen_string_set other) noexcept
{
    // The parameter leaves with the old array and frees it, so self-assignment works too.
    std::swap(data_, other.data_);
    std::swap(count_, other.count_);
    return *this;
}

frozen_string_set::~frozen_string_set() { delete[] data_; }

} // namespace HL
