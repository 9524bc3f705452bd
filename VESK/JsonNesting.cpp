/*
 * Finds the first bracket that takes a text past kMaxJsonNesting open levels, in one pass with a
 * depth counter and a four-state scan that keeps brackets in strings and comments out of the
 * count.
 */
#include "VESK/JsonNesting.h"

namespace {

enum class Scan { value, string, lineComment, blockComment };

} // namespace

std::size_t findExcessJsonNesting(std::string_view text)
{
    int depth = 0;
    Scan state = Scan::value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // After the last byte this is zero, which neither opens nor closes a comment.
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
        case Scan::string:
            // Stepping over the escaped byte keeps \" from ending the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                state = Scan::value;
            break;
        case Scan::lineComment:
            if (c == '\n' || c == '\r')
                state = Scan::value;
            break;
        case Scan::blockComment:
            if (c == '*' && next == '/') {
                state = Scan::value;
                ++i;
            }
            break;
        case Scan::value:
            if (c == '"') {
                state = Scan::string;
            } else if (c == '/' && (next == '/' || next == '*')) {
                state = next == '/' ? Scan::lineComment : Scan::blockComment;
                ++i;
            } else if (c == '[' || c == '{') {
                if (++depth > kMaxJsonNesting)
                    return i;
            } else if ((c == ']' || c == '}') && depth > 0) {
                // A stray closer ends every reader; counting it would let later openers
                // through unchecked.
                --depth;
            }
            break;
        }
    }
    return std::string_view::npos;
}
