/*
 * Areas are loaded from the database, added and edited on request, and reported as JSON. A request
 * is parsed into an AreaParam, whose views point into its own JSON copy, and its set of given
 * fields tells an omitted member from one sent empty. validateEdit checks it before anything is
 * written. Row and properties then change in one transaction, and an edit touches the object's
 * fields only after the commit, so memory and database agree when a step fails. Helpers answer the
 * request at the first failure and return false, so callers just return.
 */
#include "data/rooms/area.h"

#include "data/database/SQLStatement.h"
#include "data/database/Transaction.h"
#include "data/database.h"
#include "request/Message.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "util/Json.h"

namespace {

struct AreaTypeName {
    HL::CStringView name;
    AreaType type;
};

// AreaType::none has no row, so no text parses to it; it stays the mark of a request that gave no
// type.
constexpr AreaTypeName areaTypeNames[] = {
    {"common", AreaType::common},
    {"residential", AreaType::residential},
    {"sdu", AreaType::sdu},
};


// A member that must be null (the empty text) or a string.
bool readOptionalText(const Json::Value& value, const char* path, HL::StringView& out, Message* request)
{
    // The type is tested before the text is taken, so a number or an object is answered as an
    // error and out keeps what it held.
    if (!value.isNull() && !value.isString())
        return HL::respondIfFailed(false, request, std::string(path) + " must be null or a string");
    out = HL::jsonStringView(value);
    return true;
}

bool validateProps(AreaParam& param, Message* request)
{
    // The caller must have set param.props; validateEdit calls this only when the request had a
    // "props" member.
    const Json::Value& props = *param.props;
    if (!HL::respondIfFailed(props.isObject(), request, "param.props must be an object")) return false;
    for (auto it = props.begin(); it != props.end(); ++it) {
        const std::string name = it.name();
        if (name == "hNumber") {
            if (!readOptionalText(*it, "param.props.hNumber", param.hNumber, request)) return false;
            // Marked as given even when the text is empty: an empty or null house number is a
            // request to clear it, while a missing one leaves it alone.
            param.given.insert(AreaField::hNumber);
        } else if (name == "transNr") {
            if (!readOptionalText(*it, "param.props.transNr", param.transNr, request)) return false;
            param.given.insert(AreaField::transNr);
        } else {
            // One unknown property fails the whole request, so a misspelt name is reported instead
            // of being silently dropped.
            return HL::unexpectedMember(request, name, "param.props", "property");
        }
    }
    return true;
}

// An empty name is stored as the empty text, never as NULL.
HL::TemporaryStringView textOrEmpty(HL::TemporaryStringView text)
{
    // The literal gives the bind a real zero-length text, whatever pointer the empty view holds.
    return text.empty() ? HL::TemporaryStringView("") : text;
}

} // namespace

bool parseAreaType(HL::TemporaryStringView text, AreaType& out)
{
    for (const AreaTypeName& row : areaTypeNames) {
        if (row.name == text) {
            out = row.type;
            return true;
        }
    }
    // out is untouched here, so callers must not read it after false unless they set it
    // themselves.
    return false;
}

void AreaParam::dropNameEqualToHNumber()
{
    // With name "12" and house number "12" the name becomes empty, and displayName still yields
    // "12". An empty name returns early, so two empty texts do not mark the name as given.
    if (name.empty() || name != hNumber) return;
    name = HL::StringView();
    // The name may not have been in the request: setting the house number to the area's present
    // name also empties the name, and the mark is what lets noteChange see that.
    given.insert(AreaField::name);
}

void AreaParam::noteChange(HL::EnumSet<AreaField>& changed, AreaField field, HL::TemporaryStringView current,
                           HL::TemporaryStringView requested) const
{
    // Both conditions matter: a field left out is never a change, and one sent with its current
    // text causes no write.
    if (given.contains(field) && current != requested) changed.insert(field);
}

Area::Area(StoredProperties properties, AreaType type, std::string typeName, std::string name, std::string hNumber,
           std::string transNr, RoomEnvironment& environment)
    : properties_(std::move(properties))
    , type_(type)
    , typeName_(std::move(typeName))
    , name_(std::move(name))
    , hNumber_(std::move(hNumber))
    , transNr_(std::move(transNr))
    , environment_(environment)
{
}

std::vector<std::shared_ptr<Area>> Area::loadAll(const std::shared_ptr<Database>& database,
                                                 RoomEnvironment& environment)
{
    std::vector<std::shared_ptr<Area>> areas;
    SQLStatement statement(*database, "SELECT areaId, areaTypeName, areaName FROM Area NATURAL JOIN AreaType;");
    while (statement.next()) {
        int64_t id = 0;
        HL::StringView typeName, name;
        AreaType type;
        // A row that cannot be read or whose type name is unknown is skipped, and loading goes on
        // with the next. The order matters too, as type has no value until parseAreaType succeeds.
        if (!statement.getInt64(0, id) || !statement.getTextView(1, typeName) || !parseAreaType(typeName, type)
            || !statement.getTextView(2, name))
            continue;
        StoredProperties properties(database, StoredProperties::Table::area, id);
        // Both properties are read here because the StoredProperties object is moved into the new
        // area below.
        std::string hNumber = type == AreaType::residential ? properties.get("hNumber") : std::string();
        std::string transNr = properties.get("transNr");
        // The two views belong to the statement's current row, so the area gets its own copies
        // before the next step.
        areas.push_back(std::make_shared<Area>(std::move(properties), type, typeName.toString(), name.toString(),
                                               std::move(hNumber), std::move(transNr), environment));
    }
    return areas;
}

std::shared_ptr<Area> Area::create(const std::shared_ptr<Database>& database, RoomEnvironment& environment,
                                   Message* request)
{
    if (!request) return nullptr;
    AreaParam param(request->param());
    if (!validateEdit(param, request)) return nullptr;
    // This runs before the check for a name, but it can't stand in for a missing one: without a
    // name it returns early. A name sent as null or empty counts as given and passes.
    param.dropNameEqualToHNumber();
    if (!HL::respondIfFailed(param.given.contains(AreaField::name), request, "param.name is required")
        || !HL::respondIfFailed(param.given.contains(AreaField::type), request, "param.type is required"))
        return nullptr;
    // The transaction spans the row and its properties, so an area is not committed without the
    // house or transmission number it was requested with.
    Transaction transaction(database.get());
    if (!HL::respondIfFailed(transaction.isActive(), request, "failed to start a transaction")) return nullptr;
    SQLStatement insert(*database, "INSERT INTO Area(areaTypeId, areaName) VALUES((SELECT areaTypeId FROM AreaType "
                                   "WHERE areaTypeName = ?1), ?2);");
    if (!HL::respondIfFailed(insert.isValid(), request, "failed to prepare statement")
        || !HL::respondIfFailed(insert.bindText(1, param.typeName, false), request, "failed to bind type")
        || !HL::respondIfFailed(insert.bindText(2, textOrEmpty(param.name), false), request, "failed to bind name")
        || !HL::respondIfFailed(insert.step(), request, "failed to store area"))
        return nullptr;
    // The insert is finished with, and assigning an empty statement releases it before the
    // transaction goes on to the properties and the commit.
    insert = SQLStatement();
    // The new id is read before the property writes, since another insert on the same connection
    // would replace it.
    StoredProperties properties(database, StoredProperties::Table::area, database->lastInsertRowId());
    if (!storeProps(transaction, properties, param.given, param, request) || !commit(transaction, request))
        return nullptr;
    return std::make_shared<Area>(std::move(properties), param.type, param.typeName.toString(), param.name.toString(),
                                  param.hNumber.toString(), param.transNr.toString(), environment);
}

std::string Area::transNr() const
{
    // An "sdu" area answers with the hub's number even if transNr_ still holds one of its own;
    // other types answer with theirs.
    return type_ == AreaType::sdu ? environment_.sduTransNr() : transNr_;
}

Json::Value Area::toJson() const
{
    Json::Value json(Json::objectValue);
    json["id"] = Json::Int64(id());
    json["name"] = displayName();
    json["type"] = typeName_;
    Json::Value& props = json["props"] = Json::Value(Json::objectValue);
    // Empty numbers are left out rather than sent as "", so "props" can be an empty object but is
    // always present.
    if (!hNumber_.empty()) props["hNumber"] = hNumber_;
    if (!transNr().empty()) props["transNr"] = transNr();
    return json;
}

bool Area::validateEdit(AreaParam& param, Message* request)
{
    if (!HL::respondIfFailed(param.param.isObject(), request, "param must be an object")) return false;
    for (auto it = param.param.begin(); it != param.param.end(); ++it) {
        const std::string name = it.name();
        if (name == "name") {
            if (!readOptionalText(*it, "param.name", param.name, request)) return false;
            param.given.insert(AreaField::name);
        } else if (name == "type") {
            param.typeName = HL::jsonStringView(*it);
            if (!HL::respondIfFailed(it->isString() && parseAreaType(param.typeName, param.type), request,
                                     "param.type must be 'common', 'residential' or 'sdu'"))
                return false;
            param.given.insert(AreaField::type);
        } else if (name == "props") {
            // Only remembered here and parsed after the loop. The pointer leads into param.param,
            // which must not be changed or replaced while param is in use.
            param.props = &*it;
        } else {
            return HL::unexpectedParameter(request, name);
        }
    }
    if (param.props && !validateProps(param, request)) return false;
    // Only a non-empty number counts for the type rules, so any type may send an empty one. The
    // rules wait until the whole request is read, because they need the type, which may come after
    // "props". In an edit the type was preset from the area.
    const bool hNumberGiven = param.given.contains(AreaField::hNumber) && !param.hNumber.empty();
    const bool transNrGiven = param.given.contains(AreaField::transNr) && !param.transNr.empty();
    if (!HL::respondIfFailed(!hNumberGiven || param.type == AreaType::residential, request,
                             "param.props.hNumber is only allowed for residential areas."))
        return false;
    return HL::respondIfFailed(!transNrGiven || param.type != AreaType::sdu, request,
                               "param.props.transNr: SDU areas may not have individual transmission numbers; "
                               "use transNr in 'hub' component to set transNr for all SDU areas.");
}

bool Area::storeProps(Transaction& transaction, StoredProperties& properties, HL::EnumSet<AreaField> fields,
                      const AreaParam& param, Message* request)
{
    // Fields outside the set are skipped and count as success. The first write that fails stops
    // the chain, and the caller then returns without committing.
    const bool stored =
        (!fields.contains(AreaField::hNumber) || properties.setNow(transaction, "hNumber", param.hNumber)) &&
        (!fields.contains(AreaField::transNr) || properties.setNow(transaction, "transNr", param.transNr));
    return HL::respondIfFailed(stored, request, "failed to store property change");
}

bool Area::commit(Transaction& transaction, Message* request)
{
    return HL::respondIfFailed(transaction.commit(), request, "failed to commit transaction");
}

bool Area::removeFromDatabase(Message* request)
{
    // Deletes the row alone; this object and its fields stay as they are, and dropping it is up to
    // the caller.
    SQLStatement statement(*properties_.database(), "DELETE FROM area WHERE areaId = ?1;");
    return HL::respondIfFailed(statement.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(statement.bindInt64(1, id()), request, "failed to bind id")
        && HL::respondIfFailed(statement.step(), request, "failed to delete area");
}

bool Area::applyEdit(Message* request)
{
    if (!request) return false;
    AreaParam param(request->param());
    // The current values are filled in first, so that the checks and the comparison of name with
    // house number work when the request names just one of them.
    param.type = type_;
    param.typeName = HL::StringView(typeName_);
    // A stored name equal to the house number is treated as empty. With both "12" and a request
    // for house number "14", the name is cleared and the area shows "14" instead of keeping the
    // old "12".
    const bool nameRepeatsHNumber = name_ == hNumber_;
    param.name = nameRepeatsHNumber ? HL::StringView() : HL::StringView(name_);
    param.hNumber = HL::StringView(hNumber_);
    if (!validateEdit(param, request)) return false;
    param.dropNameEqualToHNumber();
    // Marked as given without being requested, so that the cleared name is also written. If both
    // were empty, noteChange finds no difference.
    if (nameRepeatsHNumber) param.given.insert(AreaField::name);
    // Naming the present type is accepted; a different one is refused before anything is written.
    if (!HL::respondIfFailed(param.type == type_, request, "changing area type is not allowed")) return false;
    const std::string effectiveTransNr = transNr();
    HL::EnumSet<AreaField> changed;
    param.noteChange(changed, AreaField::name, name_, param.name);
    param.noteChange(changed, AreaField::hNumber, hNumber_, param.hNumber);
    param.noteChange(changed, AreaField::transNr, effectiveTransNr, param.transNr);
    // A request that changes nothing succeeds without a transaction or a notification.
    if (changed.empty()) return true;
    {
        Transaction transaction(properties_.database().get());
        if (!HL::respondIfFailed(transaction.isActive(), request, "failed to start a transaction") ||
            !updateColumn(changed, AreaField::name, request, "UPDATE Area SET areaName = ?2 WHERE areaId = ?1;",
                          param.name) ||
            !storeProps(transaction, properties_, changed, param, request) || !commit(transaction, request))
            return false;
    }
    // Reached only after the commit. An earlier failure returns from the block above with these
    // fields still matching the database.
    if (changed.contains(AreaField::name)) name_ = param.name.toString();
    if (changed.contains(AreaField::hNumber)) hNumber_ = param.hNumber.toString();
    if (changed.contains(AreaField::transNr)) transNr_ = param.transNr.toString();
    notifyEdited();
    return true;
}

bool Area::updateColumn(HL::EnumSet<AreaField> changed, AreaField field, Message* request, HL::CStringView sql,
                        HL::TemporaryStringView value)
{
    // An unchanged field counts as success, so the caller can chain this with the other writes.
    // The SQL must take the id as ?1 and the value as ?2.
    if (!changed.contains(field)) return true;
    SQLStatement update(*properties_.database(), sql);
    return HL::respondIfFailed(update.isValid(), request, "failed to prepare statement")
        && HL::respondIfFailed(update.bindInt64(1, id()), request, "failed to bind areaId")
        && HL::respondIfFailed(update.bindTextTransient(2, textOrEmpty(value), false), request, "failed to bind property value")
        && HL::respondIfFailed(update.step(), request, "failed to store property change");
}

void Area::notifyEdited()
{
    Json::Value json = toJson();
    Notify notify = Notify::edited(Component::area, id(), json);
    environment_.broadcast(notify);
}

void Area::sduTransNrChanged()
{
    if (type_ != AreaType::sdu) return;
    // An own number is dropped for good, but the notification goes out either way, because the
    // number that toJson reports is the hub's.
    if (!transNr_.empty()) {
        properties_.remove("transNr");
        transNr_.clear();
    }
    notifyEdited();
}
