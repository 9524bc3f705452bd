/*
 * Checks a message that an app wants published and adds the daemon's keys to it. validate walks
 * the payload's members once, finds the checker for a name in memberRules and lets it store what
 * it saw in the record behind the context; the required members are tested after the walk. A
 * failed check ends validation, so later faults are not looked for. The record keeps views and a
 * pointer into the JSON value passed to validate, which must outlive them. complete is a separate
 * step for a payload that has passed.
 */
#include "vesk/VeskPayload.h"

#include "util/Random.h"
#include "util/Json.h"
#include "util/Buffer.h"
#include "request/RequestError.h"
#include "vesktime/VeskTimeStamp.h"

using HL::TemporaryStringView;

namespace {

// Must stay above zero: checkText then refuses an empty text, so an empty field after the walk in
// validate can only mean that the member was absent.
constexpr std::size_t minTextLength = 2;

struct TextMember {
    TemporaryStringView VeskPayload::*field;
    const char* notText;
    const char* tooShort;
};

// Stores the view before judging it, so after a failure the field may hold a refused text. The
// second check does not run once the first has failed, which keeps it to one answer: "a" has size
// 1, below 2, and gets the tooShort text.
bool checkText(VeskPayload::Impl& context, const Json::Value& member, const TextMember& rule)
{
    const TemporaryStringView text = HL::jsonStringView(member);
    context.payload.*rule.field = text;
    return context.check(member.isString(), rule.notText) && context.check(text.size() >= minTextLength, rule.tooShort);
}

bool checkServ(VeskPayload::Impl& context, const Json::Value& member)
{
    return checkText(context, member, {&VeskPayload::serv, ".serv must be a string", ".serv is too short"});
}

bool checkType(VeskPayload::Impl& context, const Json::Value& member)
{
    return checkText(context, member, {&VeskPayload::type, ".type must be a string", ".type is too short"});
}

bool checkValType(VeskPayload::Impl& context, const Json::Value& member)
{
    return checkText(context, member, {&VeskPayload::valType, ".val_t must be a string", ".val_t is too short"});
}

// Accepts a value of any JSON type, null included. The stored pointer marks the member as present,
// so "val": null passes the required test in validate.
bool takeVal(VeskPayload::Impl& context, const Json::Value& member)
{
    context.payload.val = &member;
    return true;
}

// Looks at the values of an object or the elements of an array; an empty container passes.
bool allStrings(const Json::Value& container)
{
    for (const Json::Value& element : container) {
        if (!element.isString())
            return false;
    }
    return true;
}

bool checkProps(VeskPayload::Impl& context, const Json::Value& member)
{
    if (member.isNull())
        return true;
    if (!member.isObject())
        return context.check(false, ".props must be null or an object");
    return allStrings(member) || context.elementError("all props in ", ".props must be strings");
}

bool checkTags(VeskPayload::Impl& context, const Json::Value& member)
{
    if (member.isNull())
        return true;
    if (!member.isArray())
        return context.check(false, ".tags must be null or an array");
    return allStrings(member) || context.elementError("all tags in ", ".tags must be strings");
}

struct MemberRule {
    HL::CStringView name;
    bool (*check)(VeskPayload::Impl&, const Json::Value&);
};

constexpr MemberRule memberRules[] = {
    {"props", checkProps}, {"serv", checkServ}, {"tags", checkTags},
    {"type", checkType},   {"val", takeVal},    {"val_t", checkValType},
};

// A name without a row goes to HL::unexpectedMember, and its result decides whether the walk goes
// on.
bool checkMember(VeskPayload::Impl& context, TemporaryStringView name, const Json::Value& member)
{
    for (const MemberRule& rule : memberRules) {
        if (rule.name == name)
            return rule.check(context, member);
    }
    return HL::unexpectedMember(context.request, name, context.path, "member");
}

} // namespace

bool VeskPayload::Impl::check(bool condition, TemporaryStringView message)
{
    if (condition)
        return true;
    HL::basic_buffer<1024> text;
    text.appendAll(path, message);
    return HL::respondIfFailed(false, request, text.view());
}

bool VeskPayload::Impl::elementError(TemporaryStringView prefix, TemporaryStringView message)
{
    HL::basic_buffer<1024> text;
    text.appendAll(prefix, path, message);
    return HL::respondIfFailed(false, request, text.view());
}

bool VeskPayload::validate(Impl& context, const Json::Value& payload)
{
    if (!payload.isObject())
        return context.check(false, " must be an object");
    for (auto member = payload.begin(); member != payload.end(); ++member) {
        // The length comes from the end pointer because a JSON key may contain a zero byte; read
        // as a C string, it would be cut there and could match a shorter rule name.
        const char* end = nullptr;
        const char* name = member.memberName(&end);
        if (!checkMember(context, TemporaryStringView(name, std::size_t(end - name)), *member))
            return false;
    }
    const VeskPayload& record = context.payload;
    return context.check(!record.serv.empty(), ".serv is required") &&
           context.check(!record.type.empty(), ".type is required") &&
           context.check(!record.valType.empty(), ".val_t is required") &&
           context.check(record.val != nullptr, ".val is required");
}

// Needs a JSON object, which validate has established. Missing "tags" and "props" become explicit
// nulls and present ones are kept, while "ver", "uid" and "ctime" are overwritten. The change is
// made in place, and the returned reference is the argument itself.
Json::Value& VeskPayload::complete(Json::Value& payload)
{
    if (!payload.isMember("tags"))
        payload["tags"] = Json::Value();
    if (!payload.isMember("props"))
        payload["props"] = Json::Value();
    payload["ver"] = "1";
    payload["uid"] = HL::uuid4();
    payload["ctime"] = VeskTimeStamp::format();
    return payload;
}
