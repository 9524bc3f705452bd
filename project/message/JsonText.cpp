/*
 * Converts between JSON values and text through JsonCpp, writing without indentation and reading
 * with the reader's default settings.
 */
#include "message/JsonText.h"

#include <memory>

#include <json/reader.h>
#include <json/writer.h>

std::string compactJsonText(const Json::Value& value)
{
    static const Json::StreamWriterBuilder builder = [] {
        Json::StreamWriterBuilder settings;
        settings["indentation"] = "";
        return settings;
    }();
    return Json::writeString(builder, value);
}

bool parseJsonText(HL::TemporaryStringView text, Json::Value& out)
{
    static const Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    return reader->parse(text.begin(), text.end(), &out, nullptr);
}

HL::TemporaryStringView jsonText(const Json::Value& value)
{
    if (!value.isString())
        return {};
    // The pointer pair carries the length, so a NUL inside the string does not cut it short; the
    // view points into the value and must not outlive it.
    const char* begin = nullptr;
    const char* end = nullptr;
    value.getString(&begin, &end);
    return {begin, static_cast<std::size_t>(end - begin)};
}
