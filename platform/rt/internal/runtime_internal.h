// Inside the platform: what the run time gives the platform's own waits.
// Not for use outside platform/ (tests of the platform excepted).
#pragma once

namespace rt::detail {

// File descriptor that becomes readable when a terminating signal arrived,
// for blocking waits (poll it together with the input).
int SignalFd();

// Writes the exit notes (AddExitNote) to standard error, once; the run
// time's end does, after the terminal is given back.
void WriteExitNotes();
// Forgets every note (InitRuntime).
void ClearExitNotes();

}  // namespace rt::detail
