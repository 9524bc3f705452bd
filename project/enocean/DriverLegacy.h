#pragma once

#include "enocean/Driver.h"

#include <memory>
#include <string>

namespace EnOcean {

// The base of actuators that are taught in to one of the hub's sender IDs and then obey that
// ID only. Each device holds a sender offset of its own (the device property "offset"): taken
// before a teach-in, taken back into use when a taught-in device starts, reserved when it
// starts untaught, and given up (kept reserved for it) when the driver stops, a teach-in ends
// unfinished or the device is unlearned. A device counts as taught in only while it holds its
// offset.
class DriverLegacy : public Driver {
public:
    void start() override;
    void stop() override;
    bool isLearned() const override;
    bool startLearning(Message* request, LearnHandler* handler) override;
    bool stopLearning() override;
    bool unlearn() override;

    enum class Allocation { taken, noneLeft, notStored, count };

    // The offset to send from; -1 while none is held.
    virtual int senderOffset() const;
    // Takes an offset for a teach-in and stores it; a failure leaves the books and the
    // device as they were.
    virtual Allocation allocateOffset();
    virtual bool claimOffset();
    virtual bool reserveOffset();
    virtual bool releaseOffset();
    // Gives up the offset unless the device is learning or taught in.
    bool releaseOffsetIfIdle();
    // The offset of an unfinished teach-in stays recorded for the device in the books.
    void keepOffsetRecorded();

protected:
    DriverLegacy(Device& device, std::shared_ptr<StoredProperties> properties);

    // The remembered offset, read from the property "offset"; -1 for none.
    int offset;
    bool hasOffset = false;
};

} // namespace EnOcean
