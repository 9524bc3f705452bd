#include "data/datastorage.h"

DataStorage::DataStorage(EventHub& eventHub)
    : eventHub_(eventHub)
{
    openDatabase();
}

bool DataStorage::load()
{
    return false;
}

void DataStorage::clear()
{
}
