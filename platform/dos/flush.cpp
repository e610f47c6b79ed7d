// Making what the services wrote durable: the drives written are recorded,
// and SyncWrites hands each one's host file system to the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "dos_internal.h"
#include "platform/rt/runtime.h"

namespace dos {
namespace detail {
namespace {

std::array<bool, 26> Written{};

// The descriptor of the drive's directory as the drive stands now, for the
// flush; -1 where the drive or its directory is gone.
int OpenDriveRoot(char letter) {
  Location& loc = ScratchLocation();
  const std::string root{letter, ':', '\\'};
  if (Resolve(root, loc)) return -1;
  return open(loc.RootHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

void NoteWritten(char drive) {
  if (drive >= 'A' && drive <= 'Z') Written[static_cast<std::size_t>(drive - 'A')] = true;
}

void ForgetWritten() { Written.fill(false); }

}  // namespace detail

std::string WrittenDrives() {
  std::string letters;
  for (std::size_t i = 0; i < detail::Written.size(); ++i)
    if (detail::Written[i]) letters.push_back(static_cast<char>('A' + i));
  return letters;
}

std::error_code SyncWrites(char& failedDrive) {
  rt::PollSignals();
  failedDrive = 0;
  std::vector<dev_t> flushed;  // the file systems flushed so far
  bool everything = false;     // a sync covered every file system
  for (std::size_t i = 0; i < detail::Written.size(); ++i) {
    if (!detail::Written[i]) continue;
    const char letter = static_cast<char>('A' + i);
    if (everything) {
      detail::Written[i] = false;
      continue;
    }
    const int fd = detail::OpenDriveRoot(letter);
    if (fd < 0) {
      // Its directory moved, or another took its place: what was written
      // there lies on some file system still, or was flushed as it went.
      sync();
      everything = true;
      detail::Written[i] = false;
      continue;
    }
    struct stat st {};
    const bool known = fstat(fd, &st) == 0;
    if (known && std::find(flushed.begin(), flushed.end(), st.st_dev) != flushed.end()) {
      close(fd);
      detail::Written[i] = false;
      continue;
    }
    int code = 0;
    std::size_t shortCount = 0;
    const bool fault = detail::TakeFault(FaultOp::Sync, code, shortCount);
    // The lock's descriptor where the drive is held (LockDrive): opened
    // before the drive's first write, it is told of every write-back error
    // since; one opened now only of those from now on.
    const int held = known ? detail::HeldLockFd(st.st_dev, st.st_ino) : -1;
    const int r = syncfs(held >= 0 ? held : fd);
    close(fd);
    if (fault || r != 0) {
      failedDrive = letter;
      return MakeError(fault && code != 0 ? code : errWriteFault);
    }
    if (known) flushed.push_back(st.st_dev);
    detail::Written[i] = false;
  }
  return {};
}

}  // namespace dos
