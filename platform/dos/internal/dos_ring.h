// The completion ring through which the listings (listings.cpp, changes.cpp) watch
// the change queue and the mount table at no host call per look
// (ring.cpp).
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <cstddef>

namespace dos::detail {

// Starts the ring with a multishot poll of the change queue notifyFd (for
// input) and of the mount table mountFd (for a change); false when the
// kernel gives no ring or refuses the polls (nothing is left then).
bool StartRing(int notifyFd, int mountFd);
void StopRing();
bool RingOn();
// What the ring reported since the last look, in order: the blocks of
// events it read from the change queue itself are handed to apply; drain
// is set where the caller must read the queue (the ring polls it, or its
// read ended), mounts for a change of the mount table. RearmRing then arms
// again what ended, after that read; where that fails, the ring goes
// (false) and the caller looks at both another way from then on, after
// reading the queue.
void TakeRing(bool& drain, bool& mounts, void (*apply)(const char* events, std::size_t size));
bool RearmRing();
// Whether the ring reads the change queue itself where the kernel can
// (on unless turned off; takes effect at the next StartRing).
void UseRingReads(bool on);

}  // namespace dos::detail
