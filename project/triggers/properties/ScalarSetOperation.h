#pragma once

#include "triggers/interfaces/ServicePropertySetOperation.h"

// The undo operation of a property that holds one plain value: the new value is already in
// place, the operation keeps the old one. Commit reports the change (reportChange) when the
// value differs from the old one; rollback puts the old value back (the enclosing database
// transaction undoes what was stored).
template <typename Property, typename Value>
class ScalarSetOperation final : public ServicePropertySetOperation {
public:
    ScalarSetOperation(Property& property, Value oldValue) : property_(&property), oldValue_(oldValue) {}
    ~ScalarSetOperation() override { commit(); }

    void commit() override
    {
        if (!property_) return;
        Property* property = property_;
        property_ = nullptr;
        if (property->get() != oldValue_) property->reportChange();
    }
    void rollback() override
    {
        if (!property_) return;
        property_->restore(oldValue_);
        property_ = nullptr;
    }
    bool isNoop() const override { return property_ && property_->get() == oldValue_; }

private:
    Property* property_;
    Value oldValue_;
};
