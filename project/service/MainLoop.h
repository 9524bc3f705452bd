#pragma once

#include "mqtt/Client.h"

#include <atomic>

struct Service;

// One pass of the main loop: every step once, in this order. Each step does a bounded amount
// of queued work and none of them waits; the results are not looked at.
template <typename Services>
void runPass(Services& services)
{
    services.gateway.poll();
    services.baseAddressHandler.update(true);
    services.packetHandler.processPackets();
    services.callbackService.poll();
    services.messageHandler.processRequests();
    services.veskHandler.client().process_messages();
    services.timerService.process();
    services.retryService.processDue();
    services.learnHandler.checkTimeout();
}

// Passes until `running` is found false at the start of one, with a 2500 us sleep after each.
void runMainLoop(Service& services, const std::atomic<bool>& running);

// Whether the hub's separate climate-control program is installed; asked at every use.
bool isClimoraInstalled();
