#pragma once

#include <cstdint>

#include "util/StringView.h"

class DataStorage;
class Message;
struct RunResult;

// Tells every app client, in one error notification, what a run could not do: the devices
// whose command failed and the rooms whose settings were not applied. Sends nothing when
// both lists are empty. The request that caused the run is named when there is one. It goes
// out through the store's environment.
void notifyRequestError(const DataStorage& store, const RunResult& result, HL::TemporaryView<int64_t> roomIds,
                        HL::TemporaryStringView what, const Message* request);
