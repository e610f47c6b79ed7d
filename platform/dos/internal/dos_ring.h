// The completion ring through which the listings (listings.cpp, changes.cpp) watch
// the change queue and the mount table at no host call per look
// (ring.cpp).
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

namespace dos::detail {

// Starts the ring with a multishot poll of the change queue notifyFd (for
// input) and of the mount table mountFd (for a change); false when the
// kernel gives no ring or refuses the polls (nothing is left then).
bool StartRing(int notifyFd, int mountFd);
void StopRing();
bool RingOn();
// What the ring reported since the last look: events is set for news in the
// change queue, mounts for a change of the mount table. A poll that ended is
// armed again; where that fails, the ring goes and false is returned with
// both set: the caller looks at both another way from then on.
bool TakeRing(bool& events, bool& mounts);

}  // namespace dos::detail
