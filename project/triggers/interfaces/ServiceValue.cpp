/*
 * Collects property changes of a service and turns them into one broadcast carrying its whole
 * JSON. Properties add themselves to the changed set and call flushChanges, which holds back while
 * a transaction is open or nothing reportable has changed. Client requests enter through handleSet
 * and handleEdit, which check the enabled state before the service's own set or edit runs. Only an
 * edit may switch the service on or off.
 */
#include "triggers/interfaces/ServiceValue.h"

#include "data/datastorage.h"
#include "request/Notify.h"
#include "request/RequestError.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/interfaces/ServiceNotifier.h"
#include "util/JsonTextObject.h"

ServiceValue::ServiceValue(ServiceNotifier& notifier)
    : notifier_(notifier), enabled_("enabled", *this), supported_("supported", *this)
{
}

void ServiceValue::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    enabled_.toJson(out["enabled"]);
    supported_.toJson(out["supported"]);
    if (enabled_.get()) addJson(out);
}

void ServiceValue::toJsonText(std::string& out) const
{
    HL::JsonTextObject object;
    enabled_.appendJsonText(object.member(enabled_.name()));
    supported_.appendJsonText(object.member(supported_.name()));
    if (enabled_.get()) addJsonText(object);
    object.write(out);
}

// A disabled service reports only the change of its two common properties; the others
// wait until it is enabled again.
bool ServiceValue::notificationDue() const
{
    if (enabled_.get()) return !changedProperties_.empty();
    return hasChanged(enabled_) || hasChanged(supported_);
}

void ServiceValue::flushChanges()
{
    if (transactionDepth_ != 0 || !notificationDue()) return;
    // Written as text from the properties' texts: the groups keep theirs between changes.
    std::string param;
    toJsonText(param);
    Notify notify = Notify::written(reportAsEdit_ ? Command::edit : Command::set, Component::service, name(), param);
    notifier_.broadcast(notify);
    reportAsEdit_ = false;
    if (enabled_.get()) {
        changedProperties_.clear();
    } else {
        // The other changes stay recorded while the service is disabled; they are cleared by the
        // first notification sent once it is enabled.
        changedProperties_.erase(&enabled_);
        changedProperties_.erase(&supported_);
    }
}

void ServiceValue::markEdited()
{
    reportAsEdit_ = true;
    flushChanges();
}

bool ServiceValue::load()
{
    // The result of this read is not passed on: load succeeds or fails with the service's own
    // properties.
    enabled_.load();
    return loadProperties();
}

Database* ServiceValue::database() const
{
    const DataStorage* store = dataStorage();
    return store ? store->getDatabase().get() : nullptr;
}

bool ServiceValue::handleSet(const Json::Value& param, Message* request)
{
    if (!param.isObject()) return HL::respondIfFailed(false, request, "param must be an object");
    // Repeating the current value is accepted. A value that is not a JSON boolean never equals it,
    // so 1 is refused even while the service is enabled.
    if (param.isMember("enabled") && !enabled_.equals(param["enabled"]))
        return HL::respondIfFailed(false, request, "cannot enable/disable in a set request");
    if (!enabled_.get()) return HL::respondIfFailed(false, request, "cannot set a disabled service");
    return set(param, request);
}

bool ServiceValue::handleEdit(const Json::Value& param, Message* request)
{
    if (!param.isObject()) return HL::respondIfFailed(false, request, "param must be an object");
    if (param.empty()) return true;
    bool handled = false;
    {
        // The inner block ends the transaction, and so sends what is due, before the edit flag is
        // dropped below.
        ServiceValueTransaction transaction(*this);
        if (!param.isMember("enabled") || enabled_.equals(param["enabled"])) {
            // With nothing but the current enabled value there is nothing to edit, so this
            // succeeds on a disabled service too.
            if (param.isMember("enabled") && param.size() == 1) return true;
            handled = enabled_.get() ? edit(param, request)
                                     : HL::respondIfFailed(false, request, "cannot edit a disabled service");
        } else {
            handled = enableOrDisable(param, request);
        }
    }
    // An edit that ended without a notification must not make a later, unrelated one an
    // edit; inside an enclosing transaction the notification is still to come.
    if (transactionDepth_ == 0) reportAsEdit_ = false;
    return handled;
}

bool ServiceValue::enableOrDisable(const Json::Value& param, Message* request)
{
    if (param.size() != 1)
        return HL::respondIfFailed(false, request, "cannot edit and enable/disable at the same time");
    std::unique_ptr<ServicePropertySetOperation> operation = enabled_.set(param["enabled"], request);
    if (!operation) return false;
    // The transaction of handleEdit is still open, so this only sets the flag. The notification
    // waits until reset has run and the operation has committed, and then shows the result of
    // both.
    markEdited();
    reset();
    return true; // dropping the operation commits it: "enabled" is reported as changed
}
