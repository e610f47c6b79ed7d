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
//
// The change queue is read by the ring itself where the kernel can (a
// multishot read into buffers this process hands it): the events are in
// memory when the look comes, with no host call for them. Where it cannot,
// the ring polls the queue and the look reads it.
#include "dos_ring.h"

#include <linux/io_uring.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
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
  int NotifyFd = -1;  // the change queue and the mount table it watches
  int MountFd = -1;
  // The ring reads the change queue into Buffers (else it polls it).
  bool Reading = false;
  void* Buffers = MAP_FAILED;     // the ring of buffer slots, then the buffers
  io_uring_buf* Slots = nullptr;  // their tail overlays a field of the first
  uint16_t* SlotsTail = nullptr;
  uint16_t SlotTail = 0;
  bool RearmQueue = false;  // a watch that ended, to be armed again
  bool RearmMounts = false;
};
CompletionRing Ring;
bool ReadWanted = true;

constexpr uint64_t kQueueTag = 1;
constexpr uint64_t kMountTag = 2;
constexpr uint8_t kOpReadMultishot = 49;  // IORING_OP_READ_MULTISHOT, newer than some headers
constexpr uint16_t kBufferGroup = 0;
constexpr unsigned kBufferCount = 16;      // a power of two
constexpr std::size_t kBufferSize = 4096;  // holds the longest event several times
static_assert(kBufferSize >= sizeof(inotify_event) + NAME_MAX + 1);
constexpr std::size_t kSlotsSize = 4096;  // kBufferCount slots, a page
constexpr std::size_t kBuffersLen = kSlotsSize + kBufferCount * kBufferSize;

char* BufferAt(unsigned id) { return static_cast<char*>(Ring.Buffers) + kSlotsSize + id * kBufferSize; }

// Hands buffer id to the ring again.
void GiveBuffer(unsigned id) {
  io_uring_buf& b = Ring.Slots[Ring.SlotTail & (kBufferCount - 1)];
  b.addr = reinterpret_cast<uint64_t>(BufferAt(id));
  b.len = kBufferSize;
  b.bid = static_cast<uint16_t>(id);
  ++Ring.SlotTail;
  __atomic_store_n(Ring.SlotsTail, Ring.SlotTail, __ATOMIC_RELEASE);
}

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

// Arms the multishot read of the change queue into the buffers.
bool ArmRead() {
  const unsigned tail = *Ring.SqTail;
  const unsigned index = tail & *Ring.SqMask;
  io_uring_sqe& e = Ring.Sqes[index];
  std::memset(&e, 0, sizeof e);
  e.opcode = kOpReadMultishot;
  e.flags = IOSQE_BUFFER_SELECT;
  e.fd = Ring.NotifyFd;
  e.buf_group = kBufferGroup;
  e.user_data = kQueueTag;
  Ring.SqArray[index] = index;
  __atomic_store_n(Ring.SqTail, tail + 1, __ATOMIC_RELEASE);
  return RingEnter(1, 0) == 1;
}

// The change queue watched: read by the ring where it takes the buffers,
// else polled.
bool ArmQueue() { return Ring.Reading ? ArmRead() : ArmPoll(Ring.NotifyFd, POLLIN, kQueueTag); }

// Hands the ring buffers to read the change queue into; false when it
// takes none.
bool StartReading() {
  Ring.Buffers = mmap(nullptr, kBuffersLen, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (Ring.Buffers == MAP_FAILED) return false;
  // The slots are laid out by hand: C++ places the header's flexible array
  // of them elsewhere than C.
  Ring.Slots = static_cast<io_uring_buf*>(Ring.Buffers);
  Ring.SlotsTail = reinterpret_cast<uint16_t*>(static_cast<char*>(Ring.Buffers) + offsetof(io_uring_buf, resv));
  io_uring_buf_reg reg{};
  reg.ring_addr = reinterpret_cast<uint64_t>(Ring.Buffers);
  reg.ring_entries = kBufferCount;
  reg.bgid = kBufferGroup;
  if (syscall(SYS_io_uring_register, Ring.Fd, IORING_REGISTER_PBUF_RING, &reg, 1) != 0) {
    munmap(Ring.Buffers, kBuffersLen);
    Ring.Buffers = MAP_FAILED;
    Ring.Slots = nullptr;
    Ring.SlotsTail = nullptr;
    return false;
  }
  Ring.SlotTail = 0;
  for (unsigned id = 0; id < kBufferCount; ++id) GiveBuffer(id);
  Ring.Reading = true;
  return true;
}

}  // namespace

void StopRing() {
  if (Ring.Reading) {
    // The read ends before its buffers go; where that cannot be told, they
    // stay mapped.
    io_uring_sync_cancel_reg cancel{};
    cancel.addr = kQueueTag;
    cancel.fd = -1;
    cancel.timeout.tv_sec = -1;
    cancel.timeout.tv_nsec = -1;
    if (syscall(SYS_io_uring_register, Ring.Fd, IORING_REGISTER_SYNC_CANCEL, &cancel, 1) != 0 && errno != ENOENT) {
      Ring.Buffers = MAP_FAILED;
    }
  }
  if (Ring.Buffers != MAP_FAILED) munmap(Ring.Buffers, kBuffersLen);
  if (Ring.SqeMap != MAP_FAILED) munmap(Ring.SqeMap, Ring.SqeLen);
  if (Ring.Rings != MAP_FAILED) munmap(Ring.Rings, Ring.RingsLen);
  if (Ring.Fd >= 0) close(Ring.Fd);
  Ring = CompletionRing{};
}

bool StartRing(int notifyFd, int mountFd) {
  io_uring_params p{};
  const long fd = syscall(SYS_io_uring_setup, 2 * kBufferCount, &p);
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
  if (ReadWanted) StartReading();
  if (!ArmQueue() || !ArmPoll(mountFd, POLLPRI, kMountTag)) {
    StopRing();
    return false;
  }
  return true;
}

// What the ring reported since the last look, in the order it came: the
// events it read from the change queue go to apply; drain is set where
// the queue must be read by the caller (polled ready, or the ring's read of
// it ended), mounts for a change of the mount table. A watch that ended
// (the kernel ends a multishot request when it must) is armed again only
// in RearmRing, after the caller read the queue, so that what the ring
// reads next follows what was read there.
void TakeRing(bool& drain, bool& mounts, void (*apply)(const char* events, std::size_t size)) {
  if ((__atomic_load_n(Ring.SqFlags, __ATOMIC_ACQUIRE) & IORING_SQ_CQ_OVERFLOW) != 0) {
    RingEnter(0, IORING_ENTER_GETEVENTS);  // the entries kept aside come into the ring
  }
  unsigned head = *Ring.CqHead;
  const unsigned tail = __atomic_load_n(Ring.CqTail, __ATOMIC_ACQUIRE);
  for (; head != tail; ++head) {
    const io_uring_cqe& c = Ring.Cqes[head & *Ring.CqMask];
    const bool ended = (c.flags & IORING_CQE_F_MORE) == 0;
    if (c.user_data == kQueueTag) {
      Ring.RearmQueue = Ring.RearmQueue || ended;
      if (!Ring.Reading) {
        drain = true;
        continue;
      }
      if ((c.flags & IORING_CQE_F_BUFFER) != 0) {
        const auto id = static_cast<uint16_t>(c.flags >> IORING_CQE_BUFFER_SHIFT);
        if (c.res > 0) apply(BufferAt(id), static_cast<std::size_t>(c.res));
        GiveBuffer(id);
      }
      // The read ended: what is left in the queue is read by the caller. A
      // read the kernel refuses (not for want of buffers) becomes a poll.
      if (ended) drain = true;
      if (c.res < 0 && c.res != -ENOBUFS) Ring.Reading = false;
    } else if (c.user_data == kMountTag) {
      mounts = mounts || c.res < 0 || (c.res & (POLLPRI | POLLERR)) != 0;
      Ring.RearmMounts = Ring.RearmMounts || ended;
    }
  }
  __atomic_store_n(Ring.CqHead, head, __ATOMIC_RELEASE);
}

bool RearmRing() {
  const bool queue = Ring.RearmQueue;
  const bool mounts = Ring.RearmMounts;
  Ring.RearmQueue = Ring.RearmMounts = false;
  if ((queue && !ArmQueue()) || (mounts && !ArmPoll(Ring.MountFd, POLLPRI, kMountTag))) {
    StopRing();
    return false;
  }
  return true;
}

void UseRingReads(bool on) { ReadWanted = on; }

bool RingOn() { return Ring.Fd >= 0; }


}  // namespace dos::detail
