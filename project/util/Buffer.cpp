#include "util/Buffer.h"

namespace HL {

namespace {

// q's text with the escape character before each quote and escape character.
std::optional<std::size_t> escapeQuoteMarks(Span out, const quote& q)
{
    std::size_t written = 0;
    auto put = [&](char c) {
        if (written == out.size) return false;
        out.data[written++] = c;
        return true;
    };
    for (char c : q.text) {
        if ((c == q.quoteChar || c == q.escapeChar) && !put(q.escapeChar)) return std::nullopt;
        if (!put(c)) return std::nullopt;
    }
    return written;
}

} // namespace

std::optional<std::size_t> quoteInto(Span out, const quote& q)
{
    return quoteInto(out, q, [&q](Span inside) { return escapeQuoteMarks(inside, q); });
}

} // namespace HL
