#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace HL {

namespace detail {
// The one text every empty view points at, so that no operation hands out a null
// pointer that a caller might pass on to a C function.
inline constexpr char emptyText[1] = "";
} // namespace detail

// A non-owning view of bytes: valid for the duration of the call that receives it.
// It is the parameter type of every operation that takes text.
class TemporaryStringView {
public:
    constexpr TemporaryStringView() = default;
    constexpr TemporaryStringView(const char* data, std::size_t length)
        : data_(data), length_(length) {}
    // A null text gives {null, 0}: empty, and equal to every other empty view.
    constexpr TemporaryStringView(const char* text)
        : data_(text), length_(text ? std::char_traits<char>::length(text) : 0) {}
    TemporaryStringView(const std::string& text) : data_(text.data()), length_(text.size()) {}
    constexpr TemporaryStringView(std::string_view text) : data_(text.data()), length_(text.size())
    {
        if (!data_) data_ = detail::emptyText;
    }

    constexpr const char* data() const { return data_; }
    constexpr std::size_t size() const { return length_; }
    constexpr std::size_t length() const { return length_; }
    constexpr bool empty() const { return length_ == 0; }
    constexpr const char* begin() const { return data_; }
    constexpr const char* end() const { return data_ + length_; }
    constexpr const char& operator[](std::size_t index) const { return data_[index]; }

    // Byte-wise on unsigned bytes; a view sorts before every longer view that begins with it.
    constexpr int compare(TemporaryStringView other) const
    {
        const std::size_t common = length_ < other.length_ ? length_ : other.length_;
        if (common > 0) {
            if (int result = std::char_traits<char>::compare(data_, other.data_, common)) return result;
        }
        if (length_ == other.length_) return 0;
        return length_ > other.length_ ? 1 : -1;
    }

    friend constexpr bool operator==(TemporaryStringView a, TemporaryStringView b)
    {
        return a.length_ == b.length_ &&
               (a.length_ == 0 || std::char_traits<char>::compare(a.data_, b.data_, a.length_) == 0);
    }
    friend constexpr bool operator<(TemporaryStringView a, TemporaryStringView b) { return a.compare(b) < 0; }

    std::string toString() const { return std::string(data_ ? data_ : detail::emptyText, length_); }
    explicit constexpr operator std::string_view() const { return {data_, length_}; }

    // The bytes from pos to the end; at or past the end, the empty view.
    constexpr TemporaryStringView substr(std::size_t pos) const
    {
        return pos < length_ ? TemporaryStringView(data_ + pos, length_ - pos) : TemporaryStringView();
    }
    // The first n bytes, or all of them when there are fewer.
    constexpr TemporaryStringView prefix(std::size_t n) const
    {
        if (length_ == 0) return {};
        return TemporaryStringView(data_, n < length_ ? n : length_);
    }

private:
    const char* data_ = detail::emptyText;
    std::size_t length_ = 0;
};

std::ostream& operator<<(std::ostream& out, TemporaryStringView view);

// A view of text that outlives it unchanged in its owner: the type of returned and stored views.
class StringView : public TemporaryStringView {
public:
    using TemporaryStringView::TemporaryStringView;
    constexpr StringView() = default;
    constexpr explicit StringView(TemporaryStringView view) : TemporaryStringView(view) {}

    constexpr StringView substr(std::size_t pos) const { return StringView(TemporaryStringView::substr(pos)); }
    constexpr StringView prefix(std::size_t n) const { return StringView(TemporaryStringView::prefix(n)); }
};

// A view whose text is followed by a terminating zero, for the C functions that need one.
class CStringView : public StringView {
public:
    constexpr CStringView() = default;
    constexpr CStringView(const char* text) : StringView(text) {}
    CStringView(const std::string& text) : StringView(text) {}
    // The caller guarantees a zero byte at data[length].
    constexpr CStringView(const char* data, std::size_t length) : StringView(data, length) {}

    constexpr const char* c_str() const { return data(); }
};

// A view of a string literal; its length is counted when the program is built.
class CStringLiteralView : public CStringView {
public:
    template <std::size_t N>
    consteval CStringLiteralView(const char (&literal)[N]) : CStringView(literal, N - 1) {}
};

bool startsWith(TemporaryStringView text, TemporaryStringView prefix);
bool endsWith(TemporaryStringView text, TemporaryStringView suffix);
// Folds every byte by setting bit 5, so letters meet their other case (and a few
// punctuation pairs meet each other); exactly -1, 0 or 1.
int compareIgnoreCase(TemporaryStringView a, TemporaryStringView b);
bool equalsIgnoreCase(TemporaryStringView a, TemporaryStringView b);

// A non-owning view of an array of T.
template <typename T>
class TemporaryView {
public:
    constexpr TemporaryView() = default;
    constexpr TemporaryView(const T* data, std::size_t count) : data_(data), count_(count) {}
    TemporaryView(const std::vector<T>& items) : data_(items.data()), count_(items.size()) {}

    constexpr const T* data() const { return data_; }
    constexpr std::size_t size() const { return count_; }
    constexpr bool empty() const { return count_ == 0; }
    constexpr const T* begin() const { return data_; }
    constexpr const T* end() const { return data_ + count_; }
    constexpr const T& operator[](std::size_t index) const { return data_[index]; }

private:
    const T* data_ = nullptr;
    std::size_t count_ = 0;
};

template <typename T>
class View : public TemporaryView<T> {
public:
    using TemporaryView<T>::TemporaryView;
};

} // namespace HL
