// What the file services and the searches share: a descriptor closed at
// the end of a scope, the attributes of a host entry, and the directories
// that running searches hold.
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos::detail {

// A descriptor closed at the end of the scope.
struct FdGuard {
  int Fd = -1;
  explicit FdGuard(int fd) : Fd(fd) {}
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  ~FdGuard() {
    if (Fd >= 0) close(Fd);
  }
};

inline bool IsDotName(std::string_view n) { return n == "." || n == ".."; }

// The DOS attributes of host entry name of the given mode.
uint8_t AttributesOf(std::string_view name, mode_t mode);

// The directories of the searches that run and hold them, at most
// kHeldSearches at once (a deeper tree walk reaches the rest at each call).
struct HeldSearch {
  int Fd = -1;
  std::string Host;
  dev_t Dev = 0;
  ino_t Ino = 0;
};
constexpr std::size_t kHeldSearches = 16;
extern std::vector<HeldSearch> HeldSearches;

}  // namespace dos::detail
