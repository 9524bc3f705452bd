/*
 * Counts active sensor alarms per area and turns them into area states, with a timer between the
 * first alarm and the elapsed state. Reports and home model changes enter through Areas, which
 * keeps one entry per sensor and one per area; the two point at each other, so both sides are
 * updated together. Each public operation that may change a state opens a batch first, and the
 * batch calls the callbacks when it is destroyed, after the bookkeeping is consistent again. A
 * count per state answers the aggregate state without a walk over the areas, and a kept text does
 * the same for most of the JSON.
 */
#include "FireAlarm/Areas.h"

#include <algorithm>
#include <climits>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "FireAlarm/EscalationRule.h"
#include "callback/CallbackPromise.h"
#include "callback/CallbackService.h"
#include "data/rooms/area.h"
#include "data/device.h"
#include "data/room.h"
#include "triggers/ServiceValueTransaction.h"
#include "triggers/properties/ServiceDelay.h"
#include "triggers/properties/ServiceDeviceGroup.h"
#include "util/EnumMap.h"
#include "util/Json.h"
#include "vesk/VeskExternalAlarm.h"

namespace FireAlarm {

namespace {

// A deadline that is not set.
constexpr int64_t noDeadline = INT64_MIN;

// The time a delay runs out: the sum stays at the end of the clock's range rather than wrap
// into the past or onto "no deadline", and a negative delay counts as none.
int64_t areaDeadlineAfter(int64_t time, int64_t delay)
{
    // Signed overflow is undefined in C++, so the builtin does the sum and reports it. As the
    // delay is held to 0 or more, an overflow can only be past the upper end.
    int64_t deadline = 0;
    if (__builtin_add_overflow(time, std::max<int64_t>(delay, 0), &deadline)) return INT64_MAX;
    // A sum equal to the marker value would read as a delay that is not running, so it moves up by
    // one tick.
    return deadline == noDeadline ? noDeadline + 1 : deadline;
}

// The time from now to the deadline, held to the clock's range.
int64_t timeLeft(int64_t deadline, int64_t now)
{
    int64_t left = 0;
    // On overflow the two operands have opposite signs, so comparing them tells which end of the
    // range the true difference lies beyond.
    if (__builtin_sub_overflow(deadline, now, &left)) return deadline > now ? INT64_MAX : INT64_MIN;
    return left;
}

// "delayLeft" of a deadline: the seconds left, 0 once it has passed.
Json::Value delayLeft(int64_t deadline, int64_t now)
{
    const int64_t left = timeLeft(deadline, now);
    // The clock counts nanoseconds: 2500000000 left gives 2.5. With nothing left, or a negative
    // rest, the value is the integer 0 and not a double, so a passed deadline never shows as a
    // negative time.
    return left >= 1 ? Json::Value(double(left) / 1e9) : Json::Value(0);
}

// One change of an area's state, copied out of the area.
struct StateEvent {
    // A copy and not a pointer, because the area's entry may be erased before the batch delivers
    // the event.
    int64_t areaId;
    HL::RoomType roomType;
    AreaState state;
};

} // namespace

class TriggeredArea;
class CallbackTransaction;

// A sensor whose alarm is active, and the area it is counted in.
struct TriggeredSensor {
    // Set once, at the device's first active report, and kept while any kind stays active.
    // Repeated reports and moves between areas therefore do not push the deadline back.
    int64_t time;
    AlarmKinds kinds;
    SensorDevice sensor;
    // Null only until the sensor is first counted; afterwards the area whose set holds key(). The
    // pointer survives a rehash, since unordered_map keeps its elements in place.
    TriggeredArea* area = nullptr;

    AreaSensor key() const { return {time, sensor.deviceId}; }
};

using sensor_map = std::unordered_map<int64_t, TriggeredSensor>;

// The entry of one area: its state, its delay and the sensors counted in it. It stays at
// its address for its whole life: its timer and its sensors point at it.
class TriggeredArea {
public:
    TriggeredArea(Areas::Impl& impl, int64_t id, AreaType type, HL::RoomType roomType);
    ~TriggeredArea();
    TriggeredArea(const TriggeredArea&) = delete;
    TriggeredArea& operator=(const TriggeredArea&) = delete;

    int64_t id() const { return id_; }
    AreaType type() const { return type_; }
    AreaState state() const { return state_; }
    int64_t deadline() const { return deadline_; }
    const std::set<AreaSensor>& sensors() const { return sensors_; }
    // Clients see the residential and common areas that are in an alarm.
    bool isListed() const;

    void addSensor(TriggeredSensor& sensor, CallbackTransaction& batch);
    void removeSensor(const AreaSensor& key, CallbackTransaction& batch);
    bool setState(AreaState state, CallbackTransaction& batch);
    bool armDelay(CallbackTransaction& batch);
    bool setType(AreaType type, CallbackTransaction& batch);
    int64_t delay() const;

    bool release(CallbackTransaction& batch);
    bool confirm(CallbackTransaction& batch);

private:
    void onSensorRemoved(CallbackTransaction& batch);
    void setDeadline(int64_t deadline);
    bool canReset() const;
    bool reset(CallbackTransaction& batch);
    void cancelDelay();
    void onDelayElapsed();

    Areas::Impl& impl_;
    int64_t id_;
    AreaType type_;
    AreaState state_ = AreaState::ready;
    HL::RoomType roomType_;
    int64_t deadline_ = noDeadline;
    CallbackPromise timer_;
    std::set<AreaSensor> sensors_;
};

using area_map = std::unordered_map<int64_t, TriggeredArea>;

struct Areas::Impl {
    Impl(ServiceValue& owner, const EscalationRule& rule, ServiceDelay& residential, ServiceDelay& common,
         CallbackService& callbackService, VeskHandler& handler)
        : service(owner), escalation(rule), delay(residential), commonAreaDelay(common), callbacks(callbackService),
          veskHandler(handler)
    {
    }

    TriggeredArea& addArea(int64_t areaId, AreaType type, HL::RoomType roomType);
    void addSensorToArea(TriggeredSensor& sensor, CallbackTransaction& batch);
    bool moveSensor(TriggeredSensor& sensor, CallbackTransaction& batch);
    bool updateSensor(TriggeredSensor& sensor, const SensorDevice& device, CallbackTransaction& batch);
    bool updateDevice(TriggeredSensor& sensor, const Device& device, CallbackTransaction& batch);
    void eraseSensor(sensor_map::iterator position, CallbackTransaction& batch);
    void removeSensor(int64_t deviceId, CallbackTransaction& batch);
    bool resetArea(int64_t areaId, CallbackTransaction& batch);
    void releaseSensor(int64_t deviceId);
    void reportSensorCanceled(const SensorDevice& sensor);
    void onDelayChanged();
    void attachDelays(HL::Function<void()> callback);
    // The kept text of toJson no longer holds: every change of what it shows calls this.
    void textChanged() { textKept = false; }
    void writeText();

    sensor_map sensors;
    area_map areas;
    // One count per area state over all entries in areas, listed or not. Constructor, destructor
    // and setState of the entries keep it in step, so state_ must not be written elsewhere.
    HL::EnumMap<AreaState, int64_t, areaStateCount> counters;
    ChangedCallback changedCallback;
    StateCallback stateCallback;
    ServiceValue& service;
    const EscalationRule& escalation;
    ServiceDelay& delay;
    ServiceDelay& commonAreaDelay;
    CallbackService& callbacks;
    VeskHandler& veskHandler;
    // The text of toJson without the seconds left of the running delays, and where each of
    // those goes with its deadline: written at its first use after a change, so that a report
    // during a fire writes the areas without a tree.
    std::string text;
    // Pairs of an offset into text and a deadline, in rising order of offset. They are valid only
    // together with the text they were written with.
    std::vector<std::pair<std::size_t, int64_t>> textDeadlines;
    bool textKept = false;
};

// The state changes of one operation, delivered when it ends: the state callback once per
// change in order, then the changed callback, all inside one notification of the service.
// It keeps nothing of the areas, which its callbacks may reset.
class CallbackTransaction {
public:
    explicit CallbackTransaction(Areas::Impl& impl) : impl_(impl) {}
    ~CallbackTransaction() { deliver(); }
    CallbackTransaction(const CallbackTransaction&) = delete;
    CallbackTransaction& operator=(const CallbackTransaction&) = delete;

    void queue(StateEvent event)
    {
        // Events stay in the order of the changes; two changes of the same area in one operation
        // are both delivered.
        events_.push_back(event);
        changed_ = true;
    }
    // For changes without a state event, such as a moved deadline: the changed callback runs, the
    // state callback does not.
    void markChanged() { changed_ = true; }

private:
    void deliver()
    {
        if (!changed_) return;
        // The events move into a local and the flag is cleared before a callback runs, so the loop
        // does not depend on members of the batch while the callbacks work on the areas.
        const std::vector<StateEvent> events = std::exchange(events_, {});
        changed_ = false;
        ServiceValueTransaction hold(impl_.service);
        for (const StateEvent& event : events) {
            if (impl_.stateCallback) impl_.stateCallback(event.areaId, event.roomType, event.state);
        }
        if (impl_.changedCallback) impl_.changedCallback();
    }

    Areas::Impl& impl_;
    std::vector<StateEvent> events_;
    bool changed_ = false;
};

// --- TriggeredArea

TriggeredArea::TriggeredArea(Areas::Impl& impl, int64_t id, AreaType type, HL::RoomType roomType)
    : impl_(impl), id_(id), type_(type), roomType_(roomType)
{
    // An entry starts as ready and is counted at once; the destructor takes back the count of
    // whatever state the entry has by then.
    ++impl_.counters[state_];
    impl_.textChanged();
}

TriggeredArea::~TriggeredArea()
{
    --impl_.counters[state_];
    impl_.textChanged();
}

bool TriggeredArea::isListed() const
{
    return (type_ == AreaType::residential || type_ == AreaType::common) && state_ != AreaState::ready;
}

int64_t TriggeredArea::delay() const
{
    switch (type_) {
    case AreaType::residential:
        return impl_.delay.get();
    case AreaType::common:
        return impl_.commonAreaDelay.get();
    // The other types have no delay setting, and 0 makes their first sensor elapse the area at
    // once. This includes the entry with id -1 that collects the sensors outside any area.
    default:
        return 0;
    }
}

void TriggeredArea::addSensor(TriggeredSensor& sensor, CallbackTransaction& batch)
{
    sensor.area = this;
    // A sensor that is already in the set changes nothing more.
    if (!sensors_.insert(sensor.key()).second) return;
    // Only a ready area starts an alarm. In one that is triggered, elapsed or confirmed the sensor
    // is just counted: it neither restarts the delay nor undoes a confirmation.
    if (state_ != AreaState::ready) return;
    if (delay() > 0) {
        // The state has to change first, because armDelay sets a deadline only for a triggered
        // area that holds a sensor.
        setState(AreaState::triggered, batch);
        armDelay(batch);
    } else {
        setState(AreaState::elapsed, batch);
    }
}

void TriggeredArea::removeSensor(const AreaSensor& key, CallbackTransaction& batch)
{
    if (sensors_.erase(key) == 0) return;
    onSensorRemoved(batch);
}

void TriggeredArea::onSensorRemoved(CallbackTransaction& batch)
{
    if (!sensors_.empty()) {
        // The removed sensor may have been the first one, which the deadline is counted from. With
        // sensors at 10 s and 40 s and a delay of 60 s, the deadline is 70 s; losing the first
        // moves it to 100 s.
        armDelay(batch);
    } else if (canReset()) {
        reset(batch);
    }
}

bool TriggeredArea::canReset() const
{
    if (!sensors_.empty()) return false;
    // While the delay still runs, the loss of the last sensor ends the alarm under any escalation
    // rule. After that, the area goes back to ready by itself only if the rule is none; otherwise
    // it keeps its state until it is released.
    if (state_ == AreaState::triggered) return true;
    return (state_ == AreaState::elapsed || state_ == AreaState::confirmed) && impl_.escalation.isNone();
}

bool TriggeredArea::setState(AreaState state, CallbackTransaction& batch)
{
    if (state_ == state) return false;
    // Both counts move together with state_, so their sum stays the number of entries and
    // aggregateState can rely on them.
    --impl_.counters[state_];
    ++impl_.counters[state];
    state_ = state;
    impl_.textChanged();
    batch.queue({id_, roomType_, state});
    return true;
}

bool TriggeredArea::armDelay(CallbackTransaction& batch)
{
    // The deadline is always computed afresh from the earliest sensor and the current delay, not
    // extended from the old one. That makes the call repeatable after any change of sensors, type,
    // state or delay.
    const int64_t deadline = state_ == AreaState::triggered && !sensors_.empty()
                                 ? areaDeadlineAfter(sensors_.begin()->time, delay())
                                 : noDeadline;
    // An equal deadline leaves the running timer alone and notifies nobody, so callers may call
    // this without checking whether something changed.
    if (deadline == deadline_) return false;
    setDeadline(deadline);
    if (deadline == noDeadline) {
        timer_.cancel();
    } else {
        timer_ = impl_.callbacks.callAt(deadline, {this, &TriggeredArea::onDelayElapsed});
    }
    batch.markChanged();
    return true;
}

bool TriggeredArea::setType(AreaType type, CallbackTransaction& batch)
{
    if (type == type_) return false;
    type_ = type;
    impl_.textChanged();
    // Residential and common areas have different delays, so a new type can move the deadline. The
    // result tells whether it did, not whether the type changed.
    return armDelay(batch);
}

void TriggeredArea::setDeadline(int64_t deadline)
{
    deadline_ = deadline;
    impl_.textChanged();
}

void TriggeredArea::cancelDelay()
{
    setDeadline(noDeadline);
    timer_.cancel();
}

bool TriggeredArea::reset(CallbackTransaction& batch)
{
    cancelDelay();
    return setState(AreaState::ready, batch);
}

bool TriggeredArea::release(CallbackTransaction& batch)
{
    // Ends the alarm whatever the state and the escalation rule. Each counted sensor is reported
    // as canceled and dropped from the sensor map, so a later active report of the same device
    // counts as a new alarm with a new time.
    cancelDelay();
    for (const AreaSensor& sensor : sensors_) impl_.releaseSensor(sensor.deviceId);
    // Cleared only after the loop: releaseSensor erases from the map of sensors and leaves this
    // set alone, which keeps the iteration valid.
    sensors_.clear();
    return setState(AreaState::ready, batch);
}

bool TriggeredArea::confirm(CallbackTransaction& batch)
{
    // The sensors stay counted, so their end is still noticed and can reset the area where the
    // escalation rule is none.
    cancelDelay();
    return setState(AreaState::confirmed, batch);
}

void TriggeredArea::onDelayElapsed()
{
    // Only a triggered area can elapse; a call that finds the area confirmed or ready has no
    // effect.
    if (state_ != AreaState::triggered) return;
    // Delivering the change may reset the areas and destroy this entry: nothing of it is
    // touched once the batch has ended.
    CallbackTransaction batch(impl_);
    // The deadline is left as it is, so the JSON shows 0 seconds left and not null for an area
    // whose delay ran out.
    setState(AreaState::elapsed, batch);
}

// --- Areas::Impl

TriggeredArea& Areas::Impl::addArea(int64_t areaId, AreaType type, HL::RoomType roomType)
{
    // An existing entry is returned unchanged: type and roomType count only when the entry is
    // created. The room type sent with an area's events is thus that of the sensor that created
    // it.
    return areas.try_emplace(areaId, *this, areaId, type, roomType).first->second;
}

void Areas::Impl::addSensorToArea(TriggeredSensor& sensor, CallbackTransaction& batch)
{
    const SensorDevice& where = sensor.sensor;
    addArea(where.areaId, static_cast<AreaType>(where.areaType), where.roomType).addSensor(sensor, batch);
}

bool Areas::Impl::moveSensor(TriggeredSensor& sensor, CallbackTransaction& batch)
{
    TriggeredArea* previous = sensor.area;
    // Taken before the move, as the old area finds the sensor in its set by this key.
    const AreaSensor key = sensor.key();
    addSensorToArea(sensor, batch);
    // The new area gets the sensor before the old one loses it.
    if (previous && previous != sensor.area) previous->removeSensor(key, batch);
    return true;
}

bool Areas::Impl::updateSensor(TriggeredSensor& sensor, const SensorDevice& device, CallbackTransaction& batch)
{
    const bool areaChanged = device.areaId != sensor.sensor.areaId;
    // Stored before the move, because addSensorToArea reads the target area from the sensor
    // itself.
    sensor.sensor = device;
    if (areaChanged) return moveSensor(sensor, batch);
    if (!sensor.area) {
        addSensorToArea(sensor, batch);
        return true;
    }
    return sensor.area->setType(static_cast<AreaType>(device.areaType), batch);
}

bool Areas::Impl::updateDevice(TriggeredSensor& sensor, const Device& device, CallbackTransaction& batch)
{
    return updateSensor(sensor, Areas::makeSensorDevice(device), batch);
}

void Areas::Impl::eraseSensor(sensor_map::iterator position, CallbackTransaction& batch)
{
    // Area and key are copied first, since the erase destroys the entry they are read from. The
    // area may then reset, but its entry stays in the map.
    TriggeredArea* area = position->second.area;
    const AreaSensor key = position->second.key();
    sensors.erase(position);
    if (area) area->removeSensor(key, batch);
}

void Areas::Impl::removeSensor(int64_t deviceId, CallbackTransaction& batch)
{
    const auto found = sensors.find(deviceId);
    if (found != sensors.end()) eraseSensor(found, batch);
}

bool Areas::Impl::resetArea(int64_t areaId, CallbackTransaction& batch)
{
    const auto found = areas.find(areaId);
    return found != areas.end() && found->second.release(batch);
}

void Areas::Impl::releaseSensor(int64_t deviceId)
{
    const auto found = sensors.find(deviceId);
    if (found == sensors.end()) return;
    reportSensorCanceled(found->second.sensor);
    sensors.erase(found);
}

void Areas::Impl::reportSensorCanceled(const SensorDevice& sensor)
{
    VeskExternalAlarm::reportCanceledByUser(veskHandler, sensor.transNr, sensor.deviceId);
}

void Areas::Impl::onDelayChanged()
{
    CallbackTransaction batch(*this);
    // Only triggered areas get a new deadline; for the others armDelay yields none. The batch
    // delivers after the loop, so a callback that clears the areas cannot disturb the iteration.
    for (auto& [areaId, area] : areas) area.armDelay(batch);
}

void Areas::Impl::attachDelays(HL::Function<void()> callback)
{
    delay.setChangedCallback(callback);
    commonAreaDelay.setChangedCallback(callback);
}

// The members in the tree's order, by the text of the area id; each a fixed text but for
// the seconds left of a running delay.
void Areas::Impl::writeText()
{
    std::vector<std::pair<std::string, const TriggeredArea*>> listed;
    for (const auto& [areaId, area] : areas) {
        if (area.isListed()) listed.emplace_back(std::to_string(areaId), &area);
    }
    // The order is that of the texts and not of the numbers, so area "10" comes before area "9",
    // as in a Json::Value object.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    text.assign(1, '{');
    textDeadlines.clear();
    for (const auto& [key, area] : listed) {
        if (text.size() > 1) text += ',';
        HL::appendJsonString(key, text);
        text += R"(:{"delayLeft":)";
        if (area->deadline() == noDeadline) {
            text += "null";
        } else {
            // Only the place is noted and nothing written. For a single area 5 the text before it
            // is {"5":{"delayLeft": and the offset is 18.
            textDeadlines.emplace_back(text.size(), area->deadline());
        }
        text += R"(,"state":)";
        HL::appendJsonString(toString(area->state()), text);
        text += '}';
    }
    text += '}';
    textKept = true;
}

// --- Areas

SensorDevice Areas::makeSensorDevice(const Device& device)
{
    SensorDevice sensor;
    sensor.deviceId = device.id();
    if (const std::shared_ptr<Room> room = device.room().lock()) {
        sensor.roomId = room->id();
        sensor.roomType = room->type();
        if (const std::shared_ptr<Area> area = room->area()) {
            sensor.areaId = area->id();
            sensor.areaType = static_cast<int32_t>(area->type());
            sensor.transNr = area->transNr();
        }
    }
    // Covers a device without a room, a room without an area, and an area whose own number is
    // empty.
    if (sensor.transNr.empty()) sensor.transNr = device.transNr();
    return sensor;
}

Areas::Areas(ServiceValue& service, const EscalationRule& escalation, ServiceDelay& delay,
             ServiceDelay& commonAreaDelay, CallbackService& callbackService, VeskHandler& veskHandler)
    : impl_(std::make_unique<Impl>(service, escalation, delay, commonAreaDelay, callbackService, veskHandler))
{
    impl_->attachDelays({impl_.get(), &Impl::onDelayChanged});
}

Areas::~Areas()
{
    // The delays are held by reference and their callback points into impl_, so it is taken off
    // before impl_ goes.
    impl_->attachDelays({});
    // Cleared while the whole Impl still exists, because each entry's destructor writes to the
    // counters and the text flag.
    impl_->areas.clear();
    impl_->sensors.clear();
}

void Areas::setChangedCallback(ChangedCallback callback)
{
    impl_->changedCallback = callback;
}

void Areas::setStateCallback(StateCallback callback)
{
    impl_->stateCallback = callback;
}

AreaState Areas::aggregateState() const
{
    // Listed from the strongest state down; the first with a count above 0 wins. One confirmed
    // area among three triggered ones gives confirmed.
    for (const AreaState state :
         {AreaState::confirmed, AreaState::elapsed, AreaState::triggered, AreaState::dismissed}) {
        if (impl_->counters[state] != 0) return state;
    }
    return AreaState::ready;
}

AreaState Areas::areaState(const Area& area) const
{
    const auto found = impl_->areas.find(area.id());
    return found == impl_->areas.end() ? AreaState::ready : found->second.state();
}

std::optional<AreaSensor> Areas::firstSensor(int64_t areaId) const
{
    const auto found = impl_->areas.find(areaId);
    if (found == impl_->areas.end() || found->second.sensors().empty()) return std::nullopt;
    return *found->second.sensors().begin();
}

void Areas::toJson(Json::Value& out) const
{
    out = Json::Value(Json::objectValue);
    const int64_t now = impl_->callbacks.now();
    for (const auto& [areaId, area] : impl_->areas) {
        if (!area.isListed()) continue;
        Json::Value& member = out[std::to_string(areaId)];
        member["state"] = toString(area.state()).c_str();
        member["delayLeft"] = area.deadline() == noDeadline ? Json::Value() : delayLeft(area.deadline(), now);
    }
}

void Areas::appendJsonText(std::string& out) const
{
    if (!impl_->textKept) impl_->writeText();
    const std::string& text = impl_->text;
    const int64_t now = impl_->callbacks.now();
    std::size_t from = 0;
    for (const auto& [at, deadline] : impl_->textDeadlines) {
        // Copies the fixed piece up to the gap, then writes the seconds into it. Nothing is
        // skipped in the kept text, so the next piece starts at the same offset; the rest follows
        // after the loop.
        out.append(text, from, at - from);
        HL::appendJsonText(delayLeft(deadline, now), out);
        from = at;
    }
    out.append(text, from);
}

void Areas::onSensorAlarm(const Device& device, AlarmKind kind, bool active)
{
    // Declared first so that it is destroyed last: the callbacks run once the maps are settled and
    // the iterator is no longer used.
    CallbackTransaction batch(*impl_);
    const auto found = impl_->sensors.find(device.id());
    if (active && found != impl_->sensors.end()) {
        VeskExternalAlarm::reportFire(impl_->veskHandler, device, true);
        found->second.kinds.insert(kind);
        // A repeated report also brings the stored place up to date, and moves the sensor if the
        // device now stands in another area.
        impl_->updateDevice(found->second, device, batch);
    } else if (active) {
        const int64_t time = impl_->callbacks.now();
        SensorDevice sensor = makeSensorDevice(device);
        VeskExternalAlarm::reportFire(impl_->veskHandler, device, false);
        TriggeredSensor& entry =
            impl_->sensors.try_emplace(device.id(), TriggeredSensor{time, {kind}, std::move(sensor), nullptr})
                .first->second;
        impl_->addSensorToArea(entry, batch);
    } else if (found != impl_->sensors.end()) {
        found->second.kinds.erase(kind);
        // The sensor stays counted until its last kind ends. With fire and heat active, the end of
        // heat alone changes no area.
        if (!found->second.kinds.empty()) return;
        // Reported before the erase, as the number is read from the entry that eraseSensor
        // destroys.
        VeskExternalAlarm::reportDeactivated(impl_->veskHandler, found->second.sensor.transNr, device.id());
        impl_->eraseSensor(found, batch);
    } else {
        VeskExternalAlarm::reportDeviceDeactivated(impl_->veskHandler, device, true);
    }
}

void Areas::endSensorAlarms(const Device& device, AlarmKinds kinds)
{
    CallbackTransaction batch(*impl_);
    const auto found = impl_->sensors.find(device.id());
    if (found == impl_->sensors.end()) return;
    found->second.kinds.erase(kinds);
    if (!found->second.kinds.empty()) return;
    VeskExternalAlarm::reportDeviceDeactivated(impl_->veskHandler, device, false);
    impl_->eraseSensor(found, batch);
}

void Areas::resetDeviceArea(const Device& device, bool active)
{
    if (!active) return;
    // The area comes from the home model as it is now and not from the place stored with a sensor,
    // so this also works for a device that has no active alarm.
    const std::shared_ptr<Room> room = device.room().lock();
    const std::shared_ptr<Area> area = room ? room->area() : nullptr;
    if (!area) return;
    CallbackTransaction batch(*impl_);
    impl_->resetArea(area->id(), batch);
}

void Areas::onDeviceEdited(const Device& device)
{
    CallbackTransaction batch(*impl_);
    const auto found = impl_->sensors.find(device.id());
    if (found != impl_->sensors.end()) impl_->updateDevice(found->second, device, batch);
}

void Areas::onRoomEdited(const Room& room)
{
    CallbackTransaction batch(*impl_);
    const std::shared_ptr<Area> area = room.area();
    const int64_t areaId = area ? area->id() : -1;
    const int32_t areaType = static_cast<int32_t>(area ? area->type() : AreaType::none);
    for (auto& [deviceId, sensor] : impl_->sensors) {
        // Sensors are matched by their stored room, and those already counted in the room's area
        // are passed over. An area of -1 means the room has left its area, and its sensors move to
        // the entry for no area.
        if (sensor.sensor.roomId != room.id() || sensor.sensor.areaId == areaId) continue;
        sensor.sensor.areaId = areaId;
        sensor.sensor.areaType = areaType;
        impl_->moveSensor(sensor, batch);
    }
}

void Areas::onDeviceDeleted(int64_t deviceId)
{
    CallbackTransaction batch(*impl_);
    impl_->removeSensor(deviceId, batch);
}

void Areas::onRoomDeleted(int64_t roomId)
{
    CallbackTransaction batch(*impl_);
    for (auto& [deviceId, sensor] : impl_->sensors) {
        if (sensor.sensor.roomId != roomId) continue;
        // A changed copy goes through updateSensor, which compares it with the stored place to see
        // whether the sensor must move. No sensor is erased here, so the loop over the map stays
        // valid.
        SensorDevice outside = sensor.sensor;
        outside.roomId = -1;
        outside.areaId = -1;
        outside.areaType = static_cast<int32_t>(AreaType::none);
        impl_->updateSensor(sensor, outside, batch);
    }
}

// The sensors move out first; then the area itself leaves the bookkeeping, whatever its
// state, as a ready area: a client can neither see nor dismiss an area that is gone.
void Areas::onAreaDeleted(int64_t areaId)
{
    CallbackTransaction batch(*impl_);
    for (auto& [deviceId, sensor] : impl_->sensors) {
        if (sensor.sensor.areaId != areaId) continue;
        sensor.sensor.areaId = -1;
        sensor.sensor.areaType = static_cast<int32_t>(AreaType::none);
        // Moving first keeps the alarms alive under the entry for no area. Sensors still counted
        // at the release below would be reported as canceled and dropped.
        impl_->moveSensor(sensor, batch);
    }
    const auto found = impl_->areas.find(areaId);
    if (found == impl_->areas.end()) return;
    found->second.release(batch);
    impl_->areas.erase(found);
    batch.markChanged();
}

void Areas::removeBlacklisted(const ServiceDeviceGroup& blacklist)
{
    // The ids are collected first, because removing a sensor erases from the map this loop walks.
    std::vector<int64_t> listed;
    for (const auto& [deviceId, sensor] : impl_->sensors) {
        if (!blacklist.valueFor(deviceId).empty()) listed.push_back(deviceId);
    }
    if (listed.empty()) return;
    CallbackTransaction batch(*impl_);
    for (const int64_t deviceId : listed) impl_->removeSensor(deviceId, batch);
}

void Areas::reset()
{
    // Reports go out while the sensors still exist. The areas are then destroyed without setState,
    // so no event is queued, and no batch is opened.
    for (const auto& [deviceId, sensor] : impl_->sensors) impl_->reportSensorCanceled(sensor.sensor);
    impl_->areas.clear();
    impl_->sensors.clear();
    for (int64_t& count : impl_->counters) count = 0;
}

bool Areas::dismissArea(const Area& area)
{
    CallbackTransaction batch(*impl_);
    // The result is fixed before the batch is destroyed, but the caller receives it only after the
    // callbacks have run.
    return impl_->resetArea(area.id(), batch);
}

bool Areas::confirmArea(const Area& area)
{
    CallbackTransaction batch(*impl_);
    // An area without an entry gets one here, so a client can confirm an area in which no sensor
    // has triggered. Such an entry has an empty room type, and its event carries that.
    return impl_->addArea(area.id(), area.type(), HL::RoomType()).confirm(batch);
}

} // namespace FireAlarm
