#pragma once

#include "util/StringView.h"

// Whether a text received from outside may become an MQTT topic or one level of one: only
// ASCII letters, digits, '-' and '_' (and for whole topics ':' and '/'). Everything else is
// refused, among it the wildcards '+' and '#'. The structure of a topic is not checked.
bool isNameChar(unsigned char byte);

namespace TopicUtil {

bool isValidSegment(HL::TemporaryStringView text);
bool isValidTopic(HL::TemporaryStringView text);

} // namespace TopicUtil
