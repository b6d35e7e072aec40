// The web server's body: start-up, the accept loop and shutdown, run on its own
// thread by the service entry.
#pragma once

#include <cstdint>

namespace vostrel {

// Runs until the service is told to stop; the argument is unused. When it
// cannot listen (or fails unexpectedly) it logs the cause, sets
// ServerEndCause and the stop event, and returns.
uint32_t webmain(void* param);

}  // namespace vostrel
