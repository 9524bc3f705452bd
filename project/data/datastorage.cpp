/*
 * Opens the store's database as part of construction.
 */
#include "data/datastorage.h"

DataStorage::DataStorage(EventHub& eventHub, CallbackService* callbacks)
    : eventHub_(eventHub)
{
    // Runs in the body, once every member is initialised.
    openDatabase(callbacks);
}

bool DataStorage::load()
{
    return false;
}

void DataStorage::clear()
{
}
