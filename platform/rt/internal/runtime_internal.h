// Inside the platform: what the run time gives the platform's own waits.
// On the run time's private include path: platform_rt_internal hands it to
// the parts of the platform that wait (the console's key source).
#pragma once

#ifndef VELTA_RT_INTERNAL
#error "platform/rt/internal/ belongs to the run time: link platform_rt_internal to reach it"
#endif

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
