#pragma once

#include "util/Buffer.h"
#include "util/Format.h"
#include "util/StringView.h"

#include "request/Message.h"

#include <string>

namespace HL {

// The request error helpers answer a request with {"code": null, "msg": text}, and only a
// request that has no answer yet: the first failure answers it, later ones send nothing.
// A null request only gives the result.

// Returns ok; when it is false, answers the request with text.
bool respondIfFailed(bool ok, Message* msg, TemporaryStringView text);

// Answers the request with the args joined as format joins them; the text is built only
// when it will be sent.
template <typename... Args>
void respondError(Message* msg, const Args&... args)
{
    if (!msg || msg->isAnswered()) return;
    msg->respondError(format(args...));
}

// Answers the request with text even when it was answered before; returns false.
bool respondError(Message& msg, const std::string& text);

// "unexpected <noun> <path>['<key>']", a key of more than 32 bytes shortened to 29
// characters and followed by "..."; a piece that does not fit the buffer is left out.
void formatUnexpectedMember(basic_buffer<1024>& text, TemporaryStringView key, TemporaryStringView path,
                            TemporaryStringView noun);

// Answers the request with formatUnexpectedMember's text; returns false.
bool unexpectedMember(Message* msg, TemporaryStringView key, TemporaryStringView path, TemporaryStringView noun);
// unexpectedMember for a member of "param".
bool unexpectedParameter(Message* msg, TemporaryStringView key);

} // namespace HL
