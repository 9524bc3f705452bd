/*
 * Carries a relay state from the driver into storage, the caller's fields, the device's change
 * marks and the published reports, in that order.
 */
#include "driver/SwitchReports.h"

#include "data/device/DevicePropertyTransaction.h"
#include "data/database/StoredProperties.h"
#include "data/device.h"
#include "enocean/Driver.h"

namespace SwitchReports {

void recordPowerState(EnOcean::Driver& driver, bool on, bool& powerOn, double* wattage)
{
    Device* device = driver.owner;
    // A repeated state leaves the wattage alone, so a second "on" does not replace a measured
    // value with noWattage.
    if (on == powerOn || !wattage) {
        if (on != powerOn) driver.storedProperties->set("power", on ? "on" : "off");
        powerOn = on;
        if (device) device->markChanged(Property::power);
        driver.publishBinaryReport(on);
        return;
    }
    driver.storedProperties->set("power", on ? "on" : "off");
    powerOn = on;
    *wattage = on ? noWattage : 0.0;
    // Without an owner only the marks are dropped.
    if (device) {
        DevicePropertyTransaction batch(*device);
        device->markChanged(Property::power);
        device->markChanged(Property::wattage);
    }
    driver.publishBinaryReport(on);
    driver.publishMeterReport(*wattage);
}

} // namespace SwitchReports
