#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/value.h>

#include "property/Property.h"
#include "service/RetryValue.h"

class CallbackService;
class DeviceEnvironment;
class RetryService;

// What devices asked of the rest of the process during a test: devices made with
// environment() (or by a data store it is installed in) record here, and their drivers are
// the test drivers.
namespace DeviceTestEnvironment {

struct Expected {
    int64_t device;
    double value;
    RetryValue::Kind kind;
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

} // namespace DeviceTestEnvironment
