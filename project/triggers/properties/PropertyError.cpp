/*
 * Builds a refusal in a fixed buffer and answers with it, leaving a null or already answered
 * request alone.
 */
#include "triggers/properties/PropertyError.h"

bool reportQuotedError(Message* request, HL::TemporaryStringView first, HL::TemporaryStringView value,
                       HL::TemporaryStringView last)
{
    if (!request || request->isAnswered()) return false;
    HL::basic_buffer<1024> text;
    text.append(first);
    text.append(singleQuoted(value));
    text.append(last);
    request->respondError(text.view());
    return false;
}
