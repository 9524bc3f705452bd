#pragma once

class Service;

namespace e2e {

// The process's own service container, built on first use, for tests and benchmarks that run it
// inside their own process. Start the broker that MQTT_URL names and hold the app's port before
// the first call: the container connects and listens as it is built. Link hl_in_process_container.
Service& inProcessContainer();

} // namespace e2e
