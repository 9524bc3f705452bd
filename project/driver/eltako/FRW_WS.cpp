/*
 * Turns the RPS telegrams of a smoke detector into a stored smoke and battery state, change marks,
 * service events and fire alarms. onPacket decodes the data byte first, then either checks the
 * sender against the learnt address or walks through learning. Both ways end in setDetectorState,
 * which compares the new state with the fields and passes it on. The fields are restored from the
 * stored properties, so a change is judged against the state from before a restart.
 */
#include "driver/eltako/FRW_WS.h"

#include "data/device/DevicePropertyTransaction.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "driver/EnOceanReadings.h"
#include "enocean/Packet.h"
#include "enocean/ServiceEntry.h"
#include "vesk/VeskAlarmState.h"

namespace {

constexpr HL::CStringLiteralView smokeProperty = "smoke";
constexpr HL::CStringLiteralView batteryProperty = "batteryLevel";
constexpr HL::CStringLiteralView fireService = "alarm_fire";
constexpr HL::CStringLiteralView smokeEvent = "smoke";
constexpr HL::CStringLiteralView alarmReport = "evt.alarm.report";

constexpr HL::StringView alarmTypes[] = {alarmReport};
constexpr ServiceEntry detectorServices[] = {{fireService, {alarmTypes, 1}},
                                             {HL::CStringLiteralView("battery"), {alarmTypes, 1}}};
constexpr CapabilitySet capabilitySet{Capability::smoke, Capability::batteryLevel};

} // namespace

// Smoke is restored only from the exact text "true", whereas a battery value of any non-empty text
// restores as low.
ELTAKO_FRW_WS::ELTAKO_FRW_WS(Device& device, std::shared_ptr<StoredProperties> properties)
    : EnOcean::Driver(device, std::move(properties), false),
      smokeDetected(storedProperties->get(smokeProperty) == "true"),
      batteryLow(!storedProperties->get(batteryProperty).empty())
{
}

ELTAKO_FRW_WS::~ELTAKO_FRW_WS() = default;

const CapabilitySet& ELTAKO_FRW_WS::capabilities() const
{
    return capabilitySet;
}

HL::View<ServiceEntry> ELTAKO_FRW_WS::thingServices() const
{
    return {detectorServices, std::size(detectorServices)};
}

// While learning only a smoke telegram from a sender no other device owns counts: its first
// delivery takes the sender, its second, under that address, resets the state and completes.
bool ELTAKO_FRW_WS::onPacket(const Packet& packet, EnOcean::Address address)
{
    std::uint8_t data = 0;
    if (!packet.getRpsData(data)) return false;
    const std::optional<EnOceanReadings::DetectorState> state = EnOceanReadings::detectorStateOf(data);
    if (!state) return false;
    if (!isLearning()) {
        if (address != deviceAddress) return false;
        setDetectorState(state->smoke, state->batteryLow);
        return true;
    }
    // Battery and normal telegrams are refused here, so they cannot teach a detector in.
    if (data != EnOceanReadings::detectorSmoke) return false;
    if (address == EnOcean::Address::allSenders) {
        EnOcean::Address sender;
        if (!packet.sender(sender) || isOwnedByAnother(sender)) return false;
        setAddress(sender);
        return true;
    }
    // The smoke that taught the detector in is not recorded as smoke: the state starts clear
    // before completion is reported.
    setDetectorState(false, false);
    reportLearnCompleted();
    return true;
}

// Every telegram is published on both services; the fire alarm hears every smoke report and
// the first report after it that has no smoke.
void ELTAKO_FRW_WS::setDetectorState(bool smoke, bool low)
{
    // Kept before the field is overwritten, because the marks and the alarm below depend on the
    // previous state.
    const bool wasSmoke = smokeDetected;
    const bool batteryChanged = low != batteryLow;
    if (smoke != wasSmoke) {
        smokeDetected = smoke;
        storedProperties->setBool(smokeProperty, smoke);
    }
    if (batteryChanged) {
        batteryLow = low;
        storedProperties->set(batteryProperty, low ? "low" : "");
    }
    // Without an owner the state is still stored and published; only the marks and the alarm are
    // left out.
    if ((smoke != wasSmoke || batteryChanged) && owner) {
        DevicePropertyTransaction batch(*owner);
        if (smoke || wasSmoke) owner->markChanged(Property::smoke);
        if (batteryChanged) owner->markChanged(Property::batteryLevel);
    }
    publishEvent(VeskServiceKind::alarm_fire, {alarmReport, "str_map", AlarmReading{smokeEvent, smoke}, {}});
    publishEvent(VeskServiceKind::battery, {alarmReport, "str_map", AlarmReading{"low_battery", low}, {}});
    // Smoke, normal, normal gives an active alarm, then an inactive one, then none: at the third
    // telegram both smoke and wasSmoke are false.
    if ((smoke || wasSmoke) && owner) {
        VeskAlarmEvent event;
        event.service = fireService.toString();
        event.event = smokeEvent.toString();
        event.active = smoke;
        event.valid = true;
        owner->publishAlarm(VeskAlarmEventView(event));
    }
}
