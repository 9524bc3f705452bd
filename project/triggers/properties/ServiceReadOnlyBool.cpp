/*
 * Replaces the flag and marks a change only for a new value.
 */
#include "triggers/properties/ServiceReadOnlyBool.h"

void ServiceReadOnlyBool::update(bool value, bool notify)
{
    if (value == value_) return;
    value_ = value;
    if (notify) markChanged();
}
