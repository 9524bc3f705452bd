#pragma once

namespace e2e {

// Whether this test process runs in a network of its own, entered before main, holding nothing
// but its loopback. Daemons of concurrent tests, and of other checkouts on the machine, then all
// listen on 127.0.0.1:1989 without meeting. A privileged process enters a network namespace
// directly, threads or not; any other goes through a user namespace of its own, which the kernel
// refuses to a sandbox without them and to a process already running threads (as under
// ThreadSanitizer). Refused, the process shares the machine's network and the port lock queues
// its users.
bool hasPrivateNetwork();

} // namespace e2e
