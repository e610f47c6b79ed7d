// The completion ring of the DOS layer's listings: the change queue and the
// mount table watched without a host call per look.
//
// A multishot poll of each on a completion ring (io_uring), whose entries
// the kernel writes into memory shared with this process. An entry is there
// before the call that caused the change returns to its program (this
// process's own, or another program's: the kernel then kicks this one into
// running its pending work at once), so a look at the ring's tail sees every
// change made before it. Where no ring can be had (an older kernel, or one
// that refuses it), the listings look with a host call on an epoll set.
#include "dos_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace dos::detail {
namespace {

struct CompletionRing {
  int Fd = -1;
  void* Rings = MAP_FAILED;
  std::size_t RingsLen = 0;
  void* SqeMap = MAP_FAILED;
  std::size_t SqeLen = 0;
  unsigned* SqTail = nullptr;
  unsigned* SqMask = nullptr;
  unsigned* SqArray = nullptr;
  unsigned* SqFlags = nullptr;
  io_uring_sqe* Sqes = nullptr;
  unsigned* CqHead = nullptr;
  unsigned* CqTail = nullptr;
  unsigned* CqMask = nullptr;
  io_uring_cqe* Cqes = nullptr;
  int NotifyFd = -1;  // the change queue and the mount table it polls
  int MountFd = -1;
};
CompletionRing Ring;

constexpr uint64_t kQueueTag = 1;
constexpr uint64_t kMountTag = 2;

int RingEnter(unsigned submit, unsigned flags) {
  long r = 0;
  do {
    r = syscall(SYS_io_uring_enter, Ring.Fd, submit, 0, flags, nullptr, 0);
  } while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

// Arms a multishot poll of fd for events; false when the ring refused it.
bool ArmPoll(int fd, unsigned events, uint64_t tag) {
  const unsigned tail = *Ring.SqTail;
  const unsigned index = tail & *Ring.SqMask;
  io_uring_sqe& e = Ring.Sqes[index];
  std::memset(&e, 0, sizeof e);
  e.opcode = IORING_OP_POLL_ADD;
  e.fd = fd;
  e.poll32_events = events;
  e.len = IORING_POLL_ADD_MULTI;
  e.user_data = tag;
  Ring.SqArray[index] = index;
  __atomic_store_n(Ring.SqTail, tail + 1, __ATOMIC_RELEASE);
  return RingEnter(1, 0) == 1;
}

}  // namespace

void StopRing() {
  if (Ring.SqeMap != MAP_FAILED) munmap(Ring.SqeMap, Ring.SqeLen);
  if (Ring.Rings != MAP_FAILED) munmap(Ring.Rings, Ring.RingsLen);
  if (Ring.Fd >= 0) close(Ring.Fd);
  Ring = CompletionRing{};
}

bool StartRing(int notifyFd, int mountFd) {
  io_uring_params p{};
  const long fd = syscall(SYS_io_uring_setup, 4, &p);
  if (fd < 0) return false;
  Ring.Fd = static_cast<int>(fd);
  // Entries kept when the ring is full, and one mapping for both rings.
  const unsigned need = IORING_FEAT_NODROP | IORING_FEAT_SINGLE_MMAP;
  if ((p.features & need) != need) {
    StopRing();
    return false;
  }
  Ring.RingsLen = std::max<std::size_t>(p.sq_off.array + p.sq_entries * sizeof(unsigned),
                                        p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe));
  Ring.Rings = mmap(nullptr, Ring.RingsLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Ring.Fd, IORING_OFF_SQ_RING);
  Ring.SqeLen = p.sq_entries * sizeof(io_uring_sqe);
  Ring.SqeMap = mmap(nullptr, Ring.SqeLen, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, Ring.Fd, IORING_OFF_SQES);
  if (Ring.Rings == MAP_FAILED || Ring.SqeMap == MAP_FAILED) {
    StopRing();
    return false;
  }
  char* base = static_cast<char*>(Ring.Rings);
  Ring.SqTail = reinterpret_cast<unsigned*>(base + p.sq_off.tail);
  Ring.SqMask = reinterpret_cast<unsigned*>(base + p.sq_off.ring_mask);
  Ring.SqArray = reinterpret_cast<unsigned*>(base + p.sq_off.array);
  Ring.SqFlags = reinterpret_cast<unsigned*>(base + p.sq_off.flags);
  Ring.Sqes = static_cast<io_uring_sqe*>(Ring.SqeMap);
  Ring.CqHead = reinterpret_cast<unsigned*>(base + p.cq_off.head);
  Ring.CqTail = reinterpret_cast<unsigned*>(base + p.cq_off.tail);
  Ring.CqMask = reinterpret_cast<unsigned*>(base + p.cq_off.ring_mask);
  Ring.Cqes = reinterpret_cast<io_uring_cqe*>(base + p.cq_off.cqes);
  Ring.NotifyFd = notifyFd;
  Ring.MountFd = mountFd;
  if (!ArmPoll(notifyFd, POLLIN, kQueueTag) || !ArmPoll(mountFd, POLLPRI, kMountTag)) {
    StopRing();
    return false;
  }
  return true;
}

// What the ring reported since the last look: news in the change queue
// and a change of the mount table. A poll that ended (the kernel ends a
// multishot poll when it must) is armed again; where that fails, the
// ring goes (false), and the caller looks at both another way.
bool TakeRing(bool& events, bool& mounts) {
  if ((__atomic_load_n(Ring.SqFlags, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) != 0) {
    RingEnter(0, IORING_ENTER_GETEVENTS);  // the entries kept aside come into the ring
  }
  unsigned head = *Ring.CqHead;
  const unsigned tail = __atomic_load_n(Ring.CqTail, __ATOMIC_ACQUIRE);
  bool rearmQueue = false;
  bool rearmMounts = false;
  for (; head != tail; ++head) {
    const io_uring_cqe& c = Ring.Cqes[head & *Ring.CqMask];
    const bool ended = (c.flags & IORING_CQE_F_MORE) == 0;
    if (c.user_data == kQueueTag) {
      events = true;
      rearmQueue = rearmQueue || ended;
    } else if (c.user_data == kMountTag) {
      mounts = mounts || c.res < 0 || (c.res & (POLLPRI | POLLERR)) != 0;
      rearmMounts = rearmMounts || ended;
    }
  }
  __atomic_store_n(Ring.CqHead, head, __ATOMIC_RELEASE);
  if ((rearmQueue && !ArmPoll(Ring.NotifyFd, POLLIN, kQueueTag)) ||
      (rearmMounts && !ArmPoll(Ring.MountFd, POLLPRI, kMountTag))) {
    StopRing();
    events = mounts = true;
    return false;
  }
  return true;
}

bool RingOn() { return Ring.Fd >= 0; }


}  // namespace dos::detail
