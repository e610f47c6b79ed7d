// Inside the platform: what the run time gives the platform's own waits.
// Not for use outside platform/ (tests of the platform excepted).
#pragma once

namespace rt::detail {

// File descriptor that becomes readable when a terminating signal arrived,
// for blocking waits (poll it together with the input).
int SignalFd();

}  // namespace rt::detail
