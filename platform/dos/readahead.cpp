// Reading files on the host: the block read ahead of the reader, the end of
// file told from the size last seen, and the change notices that keep both
// true while another program (or this one, through another descriptor)
// writes to the file or cuts it.
//
// The notices come from a change notification instance of their own that
// watches only the files read ahead (for IN_MODIFY, which a write, a cut and
// an extension all give), with signal-driven input: every event raises
// SIGIO, whose handler counts it. The signal is there before the call that
// made the change returns to its program, so any call of this layer that
// follows the change sees the count moved and goes to the host again. Where
// the notices cannot be had (SIGIO taken by someone else or blocked, no
// change notification, no watch left), nothing is read ahead and every call
// asks the host, as a file without the block would.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "dos_image.h"
#include "dos_internal.h"
#include "platform/rt/runtime.h"

namespace dos::detail {
namespace {

// Outside the record, for the signal handler: the notices counted.
std::atomic<unsigned> Notices{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// Files of the same inode share one watch.
struct WatchUse {
  int Wd = -1;
  int Users = 0;
};

// The notices' state: set up at the first file read ahead and kept for the
// process (no Init procedure resets it: the files open hold its watches).
struct NoticeState {
  int Fd = -1;
  bool Tried = false;
  unsigned Drained = 0;  // the notices whose events were read off the queue
  std::vector<WatchUse> Uses;
};
NoticeState Watching;

void OnNotice(int) { Notices.fetch_add(1, std::memory_order_relaxed); }

bool NoticesOn() {
  if (Watching.Tried) return Watching.Fd >= 0;
  Watching.Tried = true;
  struct sigaction old {};
  if (sigaction(SIGIO, nullptr, &old) != 0) return false;
  // Someone else's SIGIO is left alone.
  if ((old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN)) return false;
  sigset_t blocked;
  if (sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGIO) == 1) return false;
  const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnNotice;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  if (sigaction(SIGIO, &sa, nullptr) != 0) {
    close(fd);
    return false;
  }
  if (fcntl(fd, F_SETOWN, getpid()) != 0 || fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    close(fd);
    sigaction(SIGIO, &old, nullptr);
    return false;
  }
  Watching.Fd = fd;
  return true;
}

// Reads the events of the notices counted so far off the queue, so that it
// never fills up.
void DrainNotices(unsigned now) {
  if (now == Watching.Drained) return;
  Watching.Drained = now;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = read(Watching.Fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

int Watch(int fd) {
  if (!NoticesOn()) return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const int wd = inotify_add_watch(Watching.Fd, self.c_str(), IN_MODIFY);
  if (wd < 0) return -1;
  for (WatchUse& u : Watching.Uses) {
    if (u.Wd == wd) {
      ++u.Users;
      return wd;
    }
  }
  Watching.Uses.push_back(WatchUse{wd, 1});
  return wd;
}

void Unwatch(int wd) {
  for (std::size_t i = 0; i < Watching.Uses.size(); ++i) {
    if (Watching.Uses[i].Wd != wd) continue;
    if (--Watching.Uses[i].Users == 0) {
      inotify_rm_watch(Watching.Fd, wd);
      Watching.Uses.erase(Watching.Uses.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

// The first read of a file: its watch, when there can be one.
ReadAhead& Ahead(int fd, std::unique_ptr<ReadAhead>& ahead) {
  if (!ahead) {
    ahead.reset(new ReadAhead);
    ahead->Seen = Notices.load(std::memory_order_relaxed);
    ahead->Wd = Watch(fd);
  }
  return *ahead;
}

// A change was noticed since the block was read or the size seen: both go,
// and the host's position is put back to the reader's.
void Forget(ReadAhead& a, int fd, long long pos) {
  const unsigned now = Notices.load(std::memory_order_relaxed);
  a.Seen = now;  // a change from here on is noticed again
  DrainNotices(now);
  if (a.At < a.End && pos >= 0) lseek(fd, static_cast<off_t>(pos), SEEK_SET);
  a.At = a.End = 0;
  a.Size = -1;
}

bool Noticed(const ReadAhead& a) { return a.Seen != Notices.load(std::memory_order_relaxed); }

}  // namespace

// Files are read one after the other (the installer's volumes): a block
// set free is given to the next file read, rather than a new one on a page
// boundary, which the heap would place past a gap each time.
namespace {
void* SpareBlock = nullptr;
}  // namespace

void* ReadAhead::operator new(std::size_t size, std::align_val_t align) {
  if (SpareBlock != nullptr && size == sizeof(ReadAhead)) return std::exchange(SpareBlock, nullptr);
  return ::operator new(size, align);
}

void ReadAhead::operator delete(void* block, std::align_val_t align) noexcept {
  if (SpareBlock == nullptr) {
    SpareBlock = block;
    return;
  }
  ::operator delete(block, align);
}

ReadAhead::~ReadAhead() {
  if (Wd >= 0) Unwatch(Wd);
}

int FileHost::Take(File& file) {
  const int fd = file.fd_;
  ForgetImageFile(fd);
  file.fd_ = -1;
  file.writing_ = false;
  file.ahead_.reset();
  return fd;
}

namespace {

// The bytes of a read the block holds whole. Most reads of the volumes are
// a few bytes (a name's length, a name, a size): those are copied here in
// at most four moves that may overlap, rather than through a library call.
inline void CopyFromBlock(char* to, const char* from, std::size_t n) {
  if (n > 64) {
    std::memcpy(to, from, n);
  } else if (n >= 32) {
    std::memcpy(to, from, 32);
    std::memcpy(to + n - 32, from + n - 32, 32);
  } else if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// A file on a diskette image is read by the image reader, which keeps its
// own position; nothing of it is read ahead. So a file with a block is not
// on an image, and only its first read asks.
ReadAhead* AheadOf(int fd, std::unique_ptr<ReadAhead>& ahead) {
  if (ahead) return ahead.get();
  bool imageEof = false;
  if (ImageAtEof(fd, imageEof)) return nullptr;
  return &Ahead(fd, ahead);
}

// The read the block holds whole, nothing changed since: no host call, and
// the size last seen is kept as FileHost::Read keeps it. False where the
// block does not hold it (or there is none): the host is asked.
[[gnu::always_inline]] inline bool FromBlock(ReadAhead* ahead, long long& pos, char* buffer, std::size_t count) {
  if (ahead == nullptr || ahead->Wd < 0 || count > ahead->End - ahead->At || Noticed(*ahead) || pos < 0) {
    return false;
  }
  CopyFromBlock(buffer, ahead->Bytes.data() + ahead->At, count);
  ahead->At += count;
  pos += static_cast<long long>(count);
  const long long hostPos = pos + static_cast<long long>(ahead->End - ahead->At);
  if (ahead->Size >= 0 && hostPos > ahead->Size) ahead->Size = hostPos;
  return true;
}

// The end not reached, told by the block or the size last seen with
// nothing changed since, as FileHost::AtEof tells it; false where that
// takes the host (or the image reader).
bool BeforeKnownEnd(const ReadAhead* a, long long pos) {
  return a != nullptr && a->Wd >= 0 && !Noticed(*a) && pos >= 0 && (a->At < a->End || (a->Size >= 0 && pos < a->Size));
}

}  // namespace

std::error_code FileHost::Read(File& file, char* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  const int fd = file.fd_;
  ReadAhead* const ahead = AheadOf(fd, file.ahead_);
  if (ahead == nullptr || ahead->Wd < 0) {
    const long n = ReadFileFd(fd, buffer, count).Value;
    if (n < 0) {
      file.pos_ = -1;  // some bytes may have been taken before the failure
      return MakeError(errReadFault);
    }
    got = static_cast<std::size_t>(n);
    if (file.pos_ >= 0) file.pos_ += n;
    return {};
  }
  ReadAhead& a = *ahead;
  if (Noticed(a)) Forget(a, fd, file.pos_);
  std::size_t done = std::min(count, a.End - a.At);
  std::memcpy(buffer, a.Bytes.data() + a.At, done);
  a.At += done;
  bool hostEnd = false;
  if (done < count) {
    const std::size_t want = count - done;
    long n = 0;
    if (want >= ReadAhead::kBlock) {
      n = ReadAll(fd, buffer + done, want).Value;
      if (n >= 0) {
        done += static_cast<std::size_t>(n);
        hostEnd = static_cast<std::size_t>(n) < want;
      }
    } else {
      n = ReadAll(fd, a.Bytes.data(), ReadAhead::kBlock).Value;
      if (n >= 0) {
        a.End = static_cast<std::size_t>(n);
        a.At = std::min(want, a.End);
        std::memcpy(buffer + done, a.Bytes.data(), a.At);
        done += a.At;
        hostEnd = a.End < ReadAhead::kBlock;
      }
    }
    if (n < 0) {
      file.pos_ = -1;
      a.At = a.End = 0;
      a.Size = -1;
      return MakeError(errReadFault);
    }
  }
  got = done;
  if (file.pos_ >= 0) {
    file.pos_ += static_cast<long long>(done);
    const long long hostPos = file.pos_ + static_cast<long long>(a.End - a.At);
    if (hostEnd) {
      a.Size = hostPos;
    } else if (a.Size >= 0 && hostPos > a.Size) {
      a.Size = hostPos;
    }
  }
  return {};
}

std::error_code FileHost::AtEof(File& file, bool& eof) {
  eof = true;
  const int fd = file.fd_;
  // A file with a block is not on an image (see Read).
  if (!file.ahead_ && ImageAtEof(fd, eof)) return {};
  ReadAhead* a = file.writing_ || !file.ahead_ || file.ahead_->Wd < 0 ? nullptr : file.ahead_.get();
  if (a != nullptr) {
    if (Noticed(*a)) Forget(*a, fd, file.pos_);
    // Nothing changed since: what is read ahead, or the size last seen,
    // tells without the host.
    if (file.pos_ >= 0 && (a->At < a->End || (a->Size >= 0 && file.pos_ < a->Size))) {
      eof = false;
      return {};
    }
  }
  // The size as it is now (another program may change it); the position is
  // this file's own count of what Read took.
  struct stat st {};
  if (fstat(fd, &st) != 0) return MakeError(errReadFault);
  off_t pos = file.writing_ ? -1 : static_cast<off_t>(file.pos_);
  if (pos < 0) {
    pos = lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return MakeError(errReadFault);
    if (a != nullptr) pos -= static_cast<off_t>(a->End - a->At);
    if (!file.writing_) file.pos_ = pos;
  }
  if (a != nullptr) a->Size = st.st_size;
  eof = pos >= st.st_size;
  return {};
}

}  // namespace dos::detail

namespace dos {

std::error_code Read(File& file, void* buffer, std::size_t count, std::size_t& got) {
  got = 0;
  // The read the block holds whole, with no fault set up and no signal
  // waiting, takes no host call and skips the run time's tick (the frame's
  // clock): the block's next refill ticks, at least once every block.
  if (!detail::FaultsPending && !rt::SignalWaiting() && file.IsOpen() && !file.ForWriting() &&
      detail::FromBlock(detail::FileHost::Block(file), detail::FileHost::Position(file), static_cast<char*>(buffer),
                        count)) {
    got = count;
    return {};
  }
  rt::PollSignals();
  if (!file.IsOpen()) return MakeError(rt::reFileNotOpen);
  if (file.ForWriting()) return MakeError(rt::reNotOpenForInput);
  int code = 0;
  std::size_t shortCount = 0;
  if (detail::TakeFault(FaultOp::Read, code, shortCount)) {
    if (code != 0) return MakeError(code);
    if (shortCount < count) count = shortCount;
  }
  if (detail::FromBlock(detail::FileHost::Block(file), detail::FileHost::Position(file), static_cast<char*>(buffer),
                        count)) {
    got = count;
    return {};
  }
  return detail::FileHost::Read(file, static_cast<char*>(buffer), count, got);
}

std::error_code AtEof(File& file, bool& eof) {
  eof = true;
  if (!file.IsOpen()) return MakeError(rt::reFileNotOpen);
  if (!file.ForWriting() && detail::BeforeKnownEnd(detail::FileHost::Block(file), detail::FileHost::Position(file))) {
    eof = false;
    return {};
  }
  return detail::FileHost::AtEof(file, eof);
}

}  // namespace dos
