#pragma once

#include "request/Message.h"
#include "util/Buffer.h"
#include "util/StringView.h"

// The request errors of service properties: sent once, with a null code, and only to a
// request that has no answer yet. Names are quoted with single quotes.

inline HL::quote singleQuoted(HL::TemporaryStringView text)
{
    return {text, '\'', '\\'};
}

// Answers with first, the quoted value and last, each piece left out when it does not fit
// the 1024-byte text. Always false, so a refusal can return its result.
bool reportQuotedError(Message* request, HL::TemporaryStringView first, HL::TemporaryStringView value,
                       HL::TemporaryStringView last);

// Answers with the pieces in order; the text ends before the first piece that does not fit.
// Always false.
template <typename... Pieces>
bool reportComposedError(Message* request, const Pieces&... pieces)
{
    if (!request || request->isAnswered()) return false;
    HL::basic_buffer<1024> text;
    text.appendAll(pieces...);
    request->respondError(text.view());
    return false;
}
