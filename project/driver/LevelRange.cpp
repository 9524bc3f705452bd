/*
 * Tests a level against its range and, when it lies outside, tells a still unanswered request the
 * bounds. A null request makes it a plain test.
 */
#include "driver/LevelRange.h"

#include "request/Message.h"
#include "property/PropertyList.h"
#include "util/Buffer.h"

bool LevelRange::check(HL::StringView name, const LevelRange& range, int value, Message* request)
{
    if (range.contains(value)) return true;
    if (request && !request->isAnswered()) {
        HL::basic_buffer<1024> text;
        text.appendAll(name, " must be between ", range.min, " and ", range.max, ".");
        respondErrorIfUnanswered(request, text.view());
    }
    return false;
}
