/*
 * Holds the stream output, prefix and suffix tests and case-insensitive comparison of text views.
 * They go by length and bytes, so a zero byte counts like any other and no text is copied into a
 * string.
 */
#include "util/StringView.h"

#include <ostream>

namespace HL {

std::ostream& operator<<(std::ostream& out, TemporaryStringView view)
{
    // Unformatted: the stream's width and fill must not pad the bytes.
    return out.write(view.data(), static_cast<std::streamsize>(view.size()));
}

bool startsWith(TemporaryStringView text, TemporaryStringView prefix)
{
    return text.size() >= prefix.size() && text.prefix(prefix.size()) == prefix;
}

bool endsWith(TemporaryStringView text, TemporaryStringView suffix)
{
    // Without this test the unsigned subtraction below would wrap around.
    if (text.size() < suffix.size()) return false;
    return suffix.empty() || suffix == text.substr(text.size() - suffix.size());
}

int compareIgnoreCase(TemporaryStringView a, TemporaryStringView b)
{
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
        // Unsigned, so bytes from 0x80 on sort after ASCII. 'A' (0x41) becomes 0x61, the same as
        // 'a'.
        const unsigned char left = static_cast<unsigned char>(a[i]) | 0x20;
        const unsigned char right = static_cast<unsigned char>(b[i]) | 0x20;
        if (left != right) return left > right ? 1 : -1;
    }
    // With the common part equal the shorter text sorts first: "ab" against "ABC" gives -1.
    if (a.size() == b.size()) return 0;
    return a.size() > b.size() ? 1 : -1;
}

bool equalsIgnoreCase(TemporaryStringView a, TemporaryStringView b)
{
    return a.size() == b.size() && compareIgnoreCase(a, b) == 0;
}

} // namespace HL
