/*
 * Keeps the time as decimal text, through a storage object made anew for each load or store.
 */
#include "triggers/properties/ServiceReadOnlyTime.h"

#include "triggers/storage/ServicePropertyStorage.h"
#include "util/Parse.h"

#include <string>

bool ServiceReadOnlyTime::load()
{
    const ServicePropertyStorage storage(*this);
    int64_t stored = -1;
    // A row whose text does not parse gives -1, and load still returns true.
    restore(storage.hasValue() && HL::parseInt64(storage.value().c_str(), stored) ? std::time_t(stored) : -1);
    return storage.hasValue();
}

bool ServiceReadOnlyTime::store(std::time_t time)
{
    return ServicePropertyStorage(*this).store(std::to_string(time)) == ServicePropertyStorage::Status::ok;
}
