#pragma once

namespace e2e {

// Whether this test process runs in a network of its own: a user and network namespace holding
// nothing but its loopback, entered before main. Daemons of concurrent tests, and of other
// checkouts on the machine, then all listen on 127.0.0.1:1989 without meeting. Where the kernel
// refuses (a sandbox without user namespaces, or a process already running threads, as under
// ThreadSanitizer), the process shares the machine's network and the port lock queues its users.
bool hasPrivateNetwork();

} // namespace e2e
