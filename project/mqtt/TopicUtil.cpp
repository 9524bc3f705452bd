#include "mqtt/TopicUtil.h"

#include <algorithm>

namespace {

bool isTopicChar(unsigned char byte)
{
    return isNameChar(byte) || byte == ':' || byte == '/';
}

} // namespace

bool isNameChar(unsigned char byte)
{
    // Not <cctype>: its classes depend on the locale and may admit bytes above 127.
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '_';
}

namespace TopicUtil {

bool isValidSegment(HL::TemporaryStringView text)
{
    return std::all_of(text.begin(), text.end(), [](char byte) { return isNameChar(static_cast<unsigned char>(byte)); });
}

bool isValidTopic(HL::TemporaryStringView text)
{
    return std::all_of(text.begin(), text.end(), [](char byte) { return isTopicChar(static_cast<unsigned char>(byte)); });
}

} // namespace TopicUtil
