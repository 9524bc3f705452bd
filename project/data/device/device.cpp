/*
 * Ties a device to its driver: the constructor loads the stored properties, lets the factory
 * create the driver for the model, starts it and then fits type and functionality to it. Without a
 * driver the device still exists, and its queries answer with empty values or false. Type and
 * functionality depend on each other, so the methods that change them follow a fixed order.
 */
#include "data/device.h"

#include "data/device/DeviceEnvironment.h"
#include "data/database/StoredProperties.h"
#include "driver/Driver.h"
#include "driver/DriverFactory.h"

namespace {

constexpr HL::CStringLiteralView veskModel = "vesk";

// capabilities() returns a reference, so the empty set must outlive the call.
const CapabilitySet noCapabilities;

} // namespace

Device::Device(DeviceEnvironment& environment, std::shared_ptr<Database> database, int64_t id, const std::string& model, Functionality functionality,
               const std::weak_ptr<Room>& room, std::weak_ptr<Thing> thing, std::string group, bool isNew)
    : environment_(environment),
      database_(std::move(database)),
      id_(id),
      model_(model),
      storedProperties_(std::make_shared<StoredProperties>(database_, StoredProperties::Table::device, id_)),
      deviceType_(storedProperties_, isNew),
      functionality_(functionality, deviceType_),
      states_(id_, database_),
      room_(room),
      thing_(std::move(thing)),
      group_(std::move(group)),
      cachedServices_(serviceJson(thing_, group_)),
      clientData_(database_, Component::device, id_, isNew)
{
    // Runs in the body because the driver is handed *this, whose members are initialised by now.
    driver_ = environment_.drivers().create(model_, *this, storedProperties_, isNew);
    if (!driver_) return;
    driver_->start();
    refreshFromDriver();
}

void Device::refreshFromDriver()
{
    if (!driver_) return;
    // Sets switchable(), which deriving the type in the next step asks for; the default
    // functionality comes last because it follows the resulting type.
    functionality_.applyDriver(*driver_);
    deviceType_.setSupported(DeviceTypeProp::supportedTypesOf(*driver_), functionality_);
    functionality_.refresh(*driver_, deviceType_.type());
}

// The driver stops while every member it may touch is still intact.
Device::~Device()
{
    if (!driver_) return;
    driver_->stop();
    driver_->releaseDevice();
}

// A chosen functionality decides the type again while the device has a driver.
void Device::chooseFunctionality(Functionality functionality)
{
    functionality_.setValue(functionality);
    functionality_.setDefault(false);
    if (driver_) {
        deviceType_.deriveFromFunctionality(DeviceTypeProp::supportedTypesOf(*driver_), functionality_);
    } else {
        deviceType_.setType(DeviceType::none, DeviceSubtype::none);
    }
    // Set after the branches above, since setType clears the flag. The functionality stays the
    // source of the type, so a later setSupported derives it again.
    deviceType_.setTypeUnset(true);
    // Needed because deriveFromFunctionality leaves the JSON as it was.
    deviceType_.toJson();
}

void Device::chooseType(DeviceType type, DeviceSubtype subtype)
{
    deviceType_.setType(type, subtype);
}

void Device::useDefaultFunctionality()
{
    functionality_.setDefault(true);
    functionality_.setValue(driver_ ? defaultFunctionality(driver_->capabilities().mask(), deviceType_.type())
                                    : Functionality::none);
}

bool Device::isVesk() const
{
    return model_ == veskModel;
}

const CapabilitySet& Device::capabilities() const
{
    return driver_ ? driver_->capabilities() : noCapabilities;
}

bool Device::hasCapability(Capability capability) const
{
    return driver_ && driverHasCapability(*driver_, capability);
}

std::optional<uint32_t> Device::address() const
{
    return driver_ ? driver_->address() : std::nullopt;
}

bool Device::isDirect() const
{
    return driver_ && driver_->isDirect();
}

bool Device::isLearned() const
{
    return driver_ && driver_->isLearned();
}

void Device::stopLearning()
{
    if (driver_) driver_->stopLearning();
}
