// What a report must look like before any of it is stored or applied. A member of the wrong
// type used to be stored and then throw wherever it was read, down to the start that could
// no longer load a single device; a huge report held the main loop and wrote a line per
// element. A report that does not fit is refused whole, with one line.
#include "thing/VeskThing.h"

#include "util/LogTags.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string_view>
#include <unordered_set>

using NJson = nlohmann::json;

namespace {

using Shape = bool (*)(const NJson&);

// A member of a service that, when present, must have its shape.
struct MemberShape {
    const char* key;
    Shape fits;
    const char* misfit;
};

// Bytes that would make a topic built from the text a filter, or cut it short.
bool holdsWildcard(std::string_view text)
{
    return text.find_first_of(std::string_view("+#\0", 3)) != std::string_view::npos;
}

bool isText(const NJson& value)
{
    return value.is_string();
}

// A node's address is one level of the topics of its services.
bool isTopicLevel(const NJson& value)
{
    if (!value.is_string()) return false;
    const std::string& text = value.get_ref<const std::string&>();
    return !holdsWildcard(text) && text.find('/') == std::string::npos;
}

// A service's address is the end of its topics, levels separated by '/'.
bool isTopicEnd(const NJson& value)
{
    return value.is_string() && !holdsWildcard(value.get_ref<const std::string&>());
}

bool isTextList(const NJson& value)
{
    return value.is_array() && value.size() <= VeskThing::maxServicesOrGroups
        && std::all_of(value.begin(), value.end(), isText);
}

bool isListWithinLimit(const NJson& value)
{
    return value.is_array() && value.size() <= VeskThing::maxServicesOrGroups;
}

// The device JSON adds the service's role to its props.
bool isPropsObject(const NJson& value)
{
    return value.is_object() || value.is_null();
}

constexpr MemberShape serviceShapes[] = {
    {"name", isText, "name is not a string"},
    {"address", isTopicEnd, "address is not a string a topic can end in"},
    {"groups", isTextList, "groups is not an array of at most 256 strings"},
    {"props", isPropsObject, "props is not an object"},
    {"interfaces", isListWithinLimit, "interfaces is not an array of at most 256 elements"},
};

void logMisfit(const char* what, auto&&... reason)
{
    HL::log(HL::LogLevel::error, HL::LogTag::veskThing, what, reason...);
}

// The first misfit of a service, or null.
const char* misfitOf(const NJson& service)
{
    if (!service.is_object()) return "service is not an object";
    for (const MemberShape& shape : serviceShapes) {
        const auto member = service.find(shape.key);
        if (member != service.end() && !shape.fits(*member)) return shape.misfit;
    }
    return nullptr;
}

bool servicesFit(const NJson& val)
{
    constexpr const char* failure = "Failed to parse services from inclusion report: ";
    const auto services = val.find("services");
    if (services == val.end()) return true;
    if (!isListWithinLimit(*services)) {
        logMisfit(failure, "services is not an array of at most 256 services");
        return false;
    }
    for (std::size_t index = 0; index < services->size(); ++index) {
        if (const char* misfit = misfitOf((*services)[index])) {
            logMisfit(failure, "service ", index, ": ", misfit);
            return false;
        }
    }
    return true;
}

// The node gets one device per group: those named at the top, else those of its services.
bool groupsFit(const NJson& val)
{
    constexpr const char* failure = "Failed to extract groups from inclusion report: ";
    if (const auto groups = val.find("groups"); groups != val.end()) {
        if (isTextList(*groups)) return true;
        logMisfit(failure, "groups is not an array of at most 256 strings");
        return false;
    }
    const auto services = val.find("services");
    if (services == val.end()) return true;
    std::unordered_set<std::string_view> distinct;
    for (const NJson& service : *services) {
        const auto groups = service.find("groups");
        if (groups == service.end()) continue;
        for (const NJson& group : *groups) distinct.insert(group.get_ref<const std::string&>());
    }
    if (distinct.size() <= VeskThing::maxServicesOrGroups) return true;
    logMisfit(failure, "more than 256 groups");
    return false;
}

} // namespace

bool VeskThing::fitsReportShape(const NJson& report)
{
    const auto val = report.is_object() ? report.find("val") : report.end();
    if (!report.is_object() || val == report.end() || !val->is_object()) {
        logMisfit("Failed to parse inclusion report: ", "the report has no object val");
        return false;
    }
    const auto address = val->find("address");
    if (address == val->end() || !isTopicLevel(*address)) {
        logMisfit("Failed to parse thing address from VESK message: ", "address is not a string a topic level can be");
        return false;
    }
    // The groups are counted over services already known to fit.
    return servicesFit(*val) && groupsFit(*val);
}
