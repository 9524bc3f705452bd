/*
 * Turns failed checks into error answers, so that a caller can test, answer and return in one
 * expression. Apart from the overload that takes a reference, the answering helpers skip a request
 * that is null or already answered.
 */
#include "request/RequestError.h"

namespace HL {

namespace {

constexpr std::size_t longestKeyShownWhole = 32;
constexpr std::size_t charactersOfLongKey = 29;

bool isOpen(const Message* msg) { return msg && !msg->isAnswered(); }

} // namespace

bool respondIfFailed(bool ok, Message* msg, TemporaryStringView text)
{
    if (!ok && isOpen(msg)) msg->respondError(text);
    return ok;
}

bool respondError(Message& msg, const std::string& text)
{
    msg.respondError(text);
    return false;
}

void formatUnexpectedMember(basic_buffer<1024>& text, TemporaryStringView key, TemporaryStringView path,
                            TemporaryStringView noun)
{
    text.appendAll("unexpected ", noun, ' ', path, '[');
    // The limit counts bytes: a key of 32 bytes stays whole, one of 33 is shortened. Key foo with
    // path param and noun parameter gives: unexpected parameter param['foo'].
    if (key.size() <= longestKeyShownWhole) {
        text.append(quote{key, '\'', '\\'});
    } else {
        // When no shortened key comes back, the brackets hold only the dots.
        if (const auto shown = truncateUtf8(key, charactersOfLongKey)) text.append(quote{*shown, '\'', '\\'});
        text.append("...");
    }
    text.append(']');
}

bool unexpectedMember(Message* msg, TemporaryStringView key, TemporaryStringView path, TemporaryStringView noun)
{
    // Checked before the text is built, so a closed request costs no formatting.
    if (!isOpen(msg)) return false;
    basic_buffer<1024> text;
    formatUnexpectedMember(text, key, path, noun);
    msg->respondError(text.view());
    return false;
}

bool unexpectedParameter(Message* msg, TemporaryStringView key)
{
    return unexpectedMember(msg, key, "param", "parameter");
}

} // namespace HL
