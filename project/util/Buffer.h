#pragma once

#include "util/StringView.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace HL {

// A text to append in quotes: quoteChar, the text with escapeChar before every quoteChar
// and escapeChar inside it, quoteChar. Nothing else is escaped.
struct quote {
    TemporaryStringView text;
    char quoteChar = '"';
    char escapeChar = '\\';
};

// A writable area of bytes.
struct Span {
    char* data;
    std::size_t size;
};

// Writes q's quoted form into out from its first byte: quoteChar, the text as writeText
// writes it into the bytes between the quotes, quoteChar. writeText(Span) returns the count
// of bytes it wrote, or nothing when the text does not fit whole. Returns the size of the
// form, or nothing when it does not fit (out then holds unspecified bytes).
template <typename WriteText>
std::optional<std::size_t> quoteInto(Span out, const quote& q, const WriteText& writeText)
{
    // The quotes take a byte each; the text what is between them.
    if (out.size < 2) return std::nullopt;
    const std::optional<std::size_t> written = writeText(Span{out.data + 1, out.size - 2});
    if (!written) return std::nullopt;
    out.data[0] = q.quoteChar;
    out.data[*written + 1] = q.quoteChar;
    return *written + 2;
}

// The same with only the quote and escape characters escaped.
std::optional<std::size_t> quoteInto(Span out, const quote& q);

// A text built from pieces in a fixed array, without the heap. Each append takes its
// piece whole or refuses it and changes nothing. The last byte of the array is never
// used by an append, so the newline of finishLine or the zero of cStringView always fits.
template <std::size_t N>
class basic_buffer {
    static_assert(N >= 2 && N <= INT32_MAX, "the buffer keeps one spare byte and a 32-bit length");

public:
    bool append(char c)
    {
        if (length_ > static_cast<std::int32_t>(N) - 2) return false;
        data_[length_++] = c;
        return true;
    }
    bool append(std::string_view text) { return appendBytes(text.data(), text.size()); }
    bool append(TemporaryStringView text) { return appendBytes(text.data(), text.size()); }
    bool append(const std::string& text) { return appendBytes(text.data(), text.size()); }
    bool append(const char* text) { return text && appendBytes(text, std::strlen(text)); }
    bool append(int value) { return appendNumber("%d", value); }
    bool append(unsigned int value) { return appendNumber("%u", value); }
    bool append(long value) { return appendNumber("%ld", value); }
    bool append(unsigned long value) { return appendNumber("%lu", value); }
    bool append(long long value) { return appendNumber("%lld", value); }
    bool append(unsigned long long value) { return appendNumber("%llu", value); }
    bool append(double value) { return appendNumber("%.17g", value); }
    bool append(bool value) { return append(value ? 1 : 0); }
    bool append(const quote& q)
    {
        return appendFormed([&q](Span area) { return quoteInto(area, q); });
    }

    // Lets `form` write a piece straight into the free area: form(Span) returns the count of
    // bytes it wrote there, or nothing to refuse the piece, which leaves the content as it was.
    template <typename Form>
    bool appendFormed(const Form& form)
    {
        const std::optional<std::size_t> written = form(freeArea());
        if (!written) return false;
        length_ += static_cast<std::int32_t>(*written);
        return true;
    }

    // Appends the pieces in order and stops at the first one refused; true when all fit.
    template <typename... Pieces>
    bool appendAll(const Pieces&... pieces)
    {
        return (append(pieces) && ...);
    }

    void clear() { length_ = 0; }

    TemporaryStringView view() const { return {data_, static_cast<std::size_t>(length_)}; }
    std::size_t size() const { return static_cast<std::size_t>(length_); }
    static constexpr std::size_t capacity() { return N; }

    // Ends the text with a newline. The byte after the content is always free, except
    // when a previous finishLine took it: the buffer then stays full as it is.
    TemporaryStringView finishLine()
    {
        if (length_ < static_cast<std::int32_t>(N)) data_[length_++] = '\n';
        return view();
    }

    // The content followed by a zero byte; the empty text when the content leaves no room for it.
    CStringView cStringView()
    {
        if (length_ > static_cast<std::int32_t>(N) - 2) return {};
        data_[length_] = '\0';
        return CStringView(data_, static_cast<std::size_t>(length_));
    }

private:
    // Bytes an append may still use; none once finishLine has taken the spare byte.
    std::size_t freeBytes() const
    {
        const std::size_t used = static_cast<std::size_t>(length_);
        return used >= N - 1 ? 0 : N - 1 - used;
    }
    Span freeArea() { return {data_ + length_, freeBytes()}; }

    bool appendBytes(const char* bytes, std::size_t count)
    {
        if (count == 0) return true;
        if (count > freeBytes()) return false;
        std::memcpy(data_ + length_, bytes, count);
        length_ += static_cast<std::int32_t>(count);
        return true;
    }

    // Printed straight into the free area; the number needs one spare byte for
    // snprintf's terminating zero, which stays outside the content.
    template <typename Number>
    bool appendNumber(const char* format, Number value)
    {
        const Span area = freeArea();
        if (area.size == 0) return false;
        const int printed = std::snprintf(area.data, area.size, format, value);
        if (printed < 0 || static_cast<std::size_t>(printed) >= area.size) return false;
        length_ += printed;
        return true;
    }

    char data_[N];
    std::int32_t length_ = 0;
};

} // namespace HL
