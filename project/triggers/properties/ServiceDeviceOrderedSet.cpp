/*
 * Keeps a list of distinct device ids in the order they were added and writes it as a JSON array.
 * Adding and removing go through setChanged, which drops the kept text and marks the property as
 * changed; the listener is told afterwards, so it sees the new list.
 */
#include "triggers/properties/ServiceDeviceOrderedSet.h"

#include <algorithm>

#include "triggers/interfaces/DeviceSetListener.h"
#include "util/Json.h"

void appendIdsJsonText(const std::vector<int64_t>& ids, std::string& out)
{
    out += '[';
    for (std::size_t index = 0; index < ids.size(); ++index) {
        if (index > 0) out += ',';
        HL::appendJsonNumber(ids[index], out);
    }
    out += ']';
}

// A listener that outlives the set must not call back into it.
ServiceDeviceOrderedSet::~ServiceDeviceOrderedSet()
{
    if (listener_) listener_->onSetDestroyed();
}

void ServiceDeviceOrderedSet::toJson(Json::Value& out) const
{
    out = Json::Value(Json::arrayValue);
    for (int64_t id : ids_) out.append(Json::Int64(id));
}

void ServiceDeviceOrderedSet::appendJsonText(std::string& out) const
{
    // An empty list gives [], so the text is empty only while it has not been written since the
    // last change.
    if (text_.empty()) appendIdsJsonText(ids_, text_);
    out += text_;
}

void ServiceDeviceOrderedSet::add(int64_t deviceId)
{
    if (std::find(ids_.begin(), ids_.end(), deviceId) != ids_.end()) return;
    ids_.push_back(deviceId);
    setChanged();
    if (listener_) listener_->onDeviceAdded(deviceId, false);
}

void ServiceDeviceOrderedSet::remove(int64_t deviceId)
{
    const auto it = std::find(ids_.begin(), ids_.end(), deviceId);
    if (it == ids_.end()) return;
    ids_.erase(it);
    setChanged();
    if (listener_) listener_->onDeviceRemoved(deviceId, false);
}

void ServiceDeviceOrderedSet::clear()
{
    if (ids_.empty()) return;
    ids_.clear();
    // Drops the text directly instead of calling setChanged, which would also mark the property as
    // changed.
    text_.clear();
    if (listener_) listener_->onSetCleared(true);
}

void ServiceDeviceOrderedSet::addListener(DeviceSetListener* listener)
{
    // A second listener is ignored without notice until the first is removed.
    if (!listener_) listener_ = listener;
}

void ServiceDeviceOrderedSet::removeListener(DeviceSetListener* listener)
{
    if (listener_ == listener) listener_ = nullptr;
}

void ServiceDeviceOrderedSet::setChanged()
{
    text_.clear();
    markChanged();
}
