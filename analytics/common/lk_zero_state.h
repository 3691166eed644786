#pragma once
// The zero state: the installation's first envelope (the zero envelope) has not been
// acknowledged yet. Until it is, payloads are parked instead of sent and the first-response work
// waits. The setting "lkZeroKey" holds "YES" once the server has answered it. Any thread.

namespace larkspur {

bool zeroStateEnded();
// Records the server's first acknowledgement.
void markZeroStateEnded();

}  // namespace larkspur
