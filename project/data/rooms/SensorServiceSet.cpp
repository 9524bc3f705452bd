/*
 * Tracks which services of one kind the devices of a set offer, and which single address among
 * them is selected. The constructor reads the stored selection, initialize() gathers the
 * candidates and detects one if nothing was stored, and from then on add() replaces a selection
 * that no candidate backs. A detected or replaced selection is written back to the properties as a
 * JSON array. The properties and the device set are held by reference, so both must outlive this
 * object.
 */
#include "data/rooms/SensorServiceSet.h"

#include "data/rooms/DeviceSet.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "thing/Thing.h"
#include "util/Json.h"
#include "vesk/VeskService.h"


namespace {

// The first service of the device's thing of the kind in the device's group.
const VeskService* firstSensorServiceOf(int serviceKind, const Device& device)
{
    const std::shared_ptr<Thing> thing = device.thing().lock();
    if (!thing) return nullptr;
    for (const VeskService& service : thing->services())
        if (static_cast<int>(service.kind()) == serviceKind && service.inGroup(device.group())) return &service;
    return nullptr;
}

// The array ["x"] gives x; an empty array, or one whose first element is not a string, gives an
// empty selection.
std::string storedChoice(const std::string& stored)
{
    const Json::Value parsed = HL::parseJson(stored);
    if (parsed.isArray() && !parsed.empty() && parsed[0].isString()) return parsed[0].asString();
    return {};
}

} // namespace

struct SensorServiceSet::Impl {
    StoredProperties& properties;
    HL::CStringView key;
    const DeviceSet& devices;
    int serviceKind;
    std::string selected;
    Candidates candidates;
    bool initialized = false;
    bool detectPending = false;

    // The candidate of the lowest device id; the first met among that device's services.
    const Candidates::value_type* autoDetect() const
    {
        const Candidates::value_type* best = nullptr;
        for (const auto& candidate : candidates)
            if (!best || candidate.second < best->second) best = &candidate;
        return best;
    }
};

SensorServiceSet::SensorServiceSet(StoredProperties& properties, HL::CStringView key, const DeviceSet& devices,
                                   int serviceKind)
    : impl_(std::make_unique<Impl>(Impl{properties, key, devices, serviceKind, {}, {}}))
{
    const std::string stored = properties.get(key);
    // Only a missing text asks for detection. A stored [] is not empty text, so it counts as a
    // choice of none and initialize() leaves it alone.
    impl_->detectPending = stored.empty();
    if (!stored.empty()) impl_->selected = storedChoice(stored);
}

SensorServiceSet::~SensorServiceSet() = default;

const std::string& SensorServiceSet::selected() const
{
    return impl_->selected;
}

// Candidates map a service address to its device's id, so an address met again takes the id of the
// later device. A device whose thing is gone adds nothing.
void SensorServiceSet::collectCandidates(int serviceKind, const Device& device, Candidates& candidates)
{
    const std::shared_ptr<Thing> thing = device.thing().lock();
    if (!thing) return;
    for (const VeskService& service : thing->services())
        if (static_cast<int>(service.kind()) == serviceKind && service.inGroup(device.group()))
            candidates[service.address().toString()] = device.id();
}

void SensorServiceSet::initialize()
{
    Candidates fresh;
    for (const auto& device : impl_->devices) collectCandidates(impl_->serviceKind, *device, fresh);
    // Replacing the whole map drops entries of devices that are no longer in the set.
    impl_->candidates = std::move(fresh);
    impl_->initialized = true;
    if (impl_->detectPending) {
        if (const auto* detected = impl_->autoDetect()) {
            impl_->selected = detected->first;
            store();
        }
    }
    // Cleared even when no candidate was found; a later add() then makes the choice.
    impl_->detectPending = false;
}

void SensorServiceSet::add(const Device& device)
{
    collectCandidates(impl_->serviceKind, device, impl_->candidates);
    // Until initialize() has run, a stored selection may belong to a device not yet added, so it
    // must not be replaced here.
    if (!impl_->initialized) return;
    if (!impl_->selected.empty() && impl_->candidates.contains(impl_->selected)) return;
    const VeskService* service = firstSensorServiceOf(impl_->serviceKind, device);
    impl_->selected = service ? service->address().toString() : std::string();
    // An empty selection is not written, so the stored text keeps the earlier choice.
    if (!impl_->selected.empty()) store();
}

void SensorServiceSet::remove(const Device& device)
{
    // The selection stays as it is: if the same device returns, its address is a candidate again
    // and is kept, unless another device was added in between.
    std::erase_if(impl_->candidates, [&](const auto& candidate) { return candidate.second == device.id(); });
}

void SensorServiceSet::store()
{
    Json::Value choice(Json::arrayValue);
    if (!impl_->selected.empty()) choice.append(impl_->selected);
    impl_->properties.set(impl_->key, HL::toJsonText(choice));
}
