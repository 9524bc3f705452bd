#include "util/Buffer.h"

namespace HL {

std::size_t quoteInto(Span out, TemporaryStringView text, char quoteChar, char escapeChar)
{
    std::size_t written = 0;
    auto put = [&](char c) {
        if (written == out.size) return false;
        out.data[written++] = c;
        return true;
    };
    if (!put(quoteChar)) return 0;
    for (char c : text) {
        if ((c == quoteChar || c == escapeChar) && !put(escapeChar)) return 0;
        if (!put(c)) return 0;
    }
    return put(quoteChar) ? written : 0;
}

} // namespace HL
