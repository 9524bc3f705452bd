/*
 * Collects property changes as operations that can still be undone, then settles them together.
 * Each set changes the property and keeps its operation; commit settles the database first and
 * only then the operations. If commit is not reached or fails, the destructor rolls the kept
 * operations back.
 */
#include "triggers/ServicePropertyTransaction.h"

#include <algorithm>

#include "request/RequestError.h"
#include "triggers/interfaces/ServiceProperty.h"
#include "triggers/properties/PropertyError.h"
#include "util/Json.h"

namespace {

constexpr const char* enabledName = "enabled";

} // namespace

ServicePropertyTransaction::ServicePropertyTransaction(Database* database)
    : transaction_(database), active_(!database || transaction_.isActive())
{
}

ServicePropertyTransaction::~ServicePropertyTransaction()
{
    // After a successful commit the list is empty and nothing is undone. Otherwise memory is
    // restored here, before the transaction member is destroyed.
    for (const auto& operation : operations_) operation->rollback();
}

ServiceProperty* ServicePropertyTransaction::findProperty(const PropertyList& properties,
                                                          HL::TemporaryStringView name, Message* request)
{
    for (ServiceProperty* property : properties) {
        if (HL::TemporaryStringView(property->name()) == name) return property;
    }
    reportComposedError(request, "property ", singleQuoted(name), " not found");
    return nullptr;
}

bool ServicePropertyTransaction::set(ServiceProperty& property, const Json::Value& value, Message* request)
{
    if (!active_) return HL::respondIfFailed(false, request, "internal error: set on inactive ServicePropertyTransaction");
    std::unique_ptr<ServicePropertySetOperation> operation = property.set(value, request);
    // A null operation means the property refused the value. Earlier sets stay held, and the
    // caller decides by committing or dropping the batch.
    if (!operation) return false;
    // A set that changes nothing is not listed for contains, yet its operation is kept and settled
    // with the others.
    if (!operation->isNoop()) changed_.push_back(&property);
    operations_.push_back(std::move(operation));
    return true;
}

bool ServicePropertyTransaction::setAll(const Json::Value& param, const PropertyList& properties, Message* request)
{
    if (!active_) return HL::respondIfFailed(false, request, "internal error: set on inactive ServicePropertyTransaction");
    for (auto member = param.begin(); member != param.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        // Skipped without any check, so the caller has to deal with this member itself.
        if (name == enabledName) continue;
        ServiceProperty* property = findProperty(properties, name, request);
        if (!property || !set(*property, *member, request)) return false;
    }
    return true;
}

bool ServicePropertyTransaction::contains(const ServiceProperty& property) const
{
    return std::find(changed_.begin(), changed_.end(), &property) != changed_.end();
}

bool ServicePropertyTransaction::commit(Message* request)
{
    if (!active_) {
        return HL::respondIfFailed(false, request, "internal error: commit on inactive ServicePropertyTransaction");
    }
    // In memory-only use there is no open transaction and this step is passed over. On failure the
    // operations stay in the list, so that the destructor can undo them.
    if (transaction_.isActive() && !transaction_.commit())
        return HL::respondIfFailed(false, request, "failed to commit transaction");
    for (const auto& operation : operations_) operation->commit();
    // Keeps the destructor from rolling back what was just committed. The list of changed
    // properties stays, so contains still answers afterwards.
    operations_.clear();
    operations_.shrink_to_fit();
    active_ = false;
    return true;
}

bool ServicePropertyTransaction::validateAll(const PropertyList& properties, const Json::Value& param,
                                             Message* request)
{
    for (auto member = param.begin(); member != param.end(); ++member) {
        const HL::StringView name = HL::jsonKeyView(member);
        if (name == enabledName) continue;
        ServiceProperty* property = findProperty(properties, name, request);
        if (!property || !property->validate(*member, request)) return false;
    }
    return true;
}
