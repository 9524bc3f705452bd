#include "eventhub/EventHub.h"
