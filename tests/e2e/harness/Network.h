#pragma once

#include <cstdint>

namespace e2e {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
uint16_t freeLoopbackPort();

// True when something accepts TCP connections on 127.0.0.1 at the port.
bool acceptsConnections(uint16_t port);

} // namespace e2e
