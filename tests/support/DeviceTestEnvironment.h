#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <json/value.h>

#include "property/Property.h"
#include "service/RetryValue.h"

namespace EnOcean {
class BaseAddressHandler;
class BaseOffsetOrganizer;
}

class CallbackService;
class DeviceEnvironment;
class DriverFactory;
class EventHub;
class PacketHandler;
class RetryService;
class TelegramSender;
class Thing;

// What devices asked of the rest of the process during a test: devices made with
// environment() (or by a data store it is installed in) record here, and their drivers are
// the test drivers.
namespace DeviceTestEnvironment {

struct Expected {
    int64_t device;
    double value;
    RetryValue::Kind kind;
    bool awaitsLink = false; // held for the device's link
};

struct SirenState {
    int64_t device;
    bool on;
    int mode;
};

struct Record {
    std::vector<Expected> expectations;
    std::vector<int64_t> droppedRetries;
    std::vector<Property> reports; // every property shown to the retry service
    std::vector<Json::Value> notifications; // the data of each broadcast
    std::vector<std::string> notificationTexts; // and its text
    std::vector<int64_t> editedDevices;
    std::vector<SirenState> sirenStates;
    // Each alarm event published: "<device> <service> <event> active|idle".
    std::vector<std::string> alarms;
    // "add 3", "remove 3", "sensor <kind> 3 <membership>", "begin", "end", "motion 3 in|out"
    std::vector<std::string> roomCalls;
    std::vector<std::string> ownThings; // "add 3 notify", "add 3 quiet", "remove 3"
    // With makeOwnThings: the EnOcean things added, which the record keeps.
    std::vector<std::shared_ptr<Thing>> ownThingsMade;
    // Each text a driver published on the bus: "<topic> <text>".
    std::vector<std::string> published;
    std::vector<std::string> commandHooks; // the address of each command hook added
    std::string houseMode = "home";
    // The hub's SDU transmission number and whether the site is an sdu site.
    std::string sduTransNr;
    bool sduSite = false;
};

Record& record();
void reset();
// The environment to hand devices; see DeviceTestDriver.h for the models it knows.
DeviceEnvironment& environment();

// The per-pass hooks drivers register with.
extern CallbackService* passHooks;
// When set, expectations, reports and dropped retries also reach this retry service.
extern RetryService* retries;

// The radio the drivers under test reach; set by the tests of radio drivers.
struct Radio {
    PacketHandler& packets;
    TelegramSender& telegrams;
    EnOcean::BaseAddressHandler& baseAddress;
    EnOcean::BaseOffsetOrganizer& offsets;
};
extern Radio* radio;
// The event hub drivers publish to; set by the tests that follow it.
extern EventHub* events;
// When set, devices get their drivers from this factory in place of the test drivers.
extern DriverFactory* modelDrivers;
// When set, a device whose driver drives the radio gets an EnOcean thing (kept in the
// record), so that its driver's events reach the bus; otherwise it gets none.
extern bool makeOwnThings;

} // namespace DeviceTestEnvironment
