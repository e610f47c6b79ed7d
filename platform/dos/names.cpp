// The full DOS path of a path, as the run time's error line shows it.
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos.h"
#include "dos_internal.h"
#include "platform/rt/ascii.h"

namespace dos {

std::string FullDosPath(std::string_view dosPath) {
  std::string_view rest = dosPath;
  char drive = rest.size() >= 2 && rest[1] == ':' ? ascii::Upper(rest[0]) : 0;
  if (drive >= 'A' && drive <= 'Z') {
    rest.remove_prefix(2);
  } else {
    drive = CurrentDrive();
  }
  const std::string prefix = std::string(1, drive) + ":";
  auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  // The parts to walk: the drive's current directory first for a relative
  // path, then the path's own.
  std::string walk;
  if (rest.empty() || !isSeparator(rest[0])) {
    std::string host, current;
    if (detail::ResolvePath(prefix + ".", host) || !HostToDosPath(host, current) ||
        current.compare(0, 3, prefix + "\\") != 0) {
      // The current directory is not known (the drive is invalid, or a
      // deeper mapping holds it): the path stays relative to it.
      return prefix + std::string(rest);
    }
    walk = current.substr(3) + "\\";
  }
  walk += rest;
  std::vector<std::string_view> parts;
  const std::string_view w = walk;
  for (std::size_t start = 0; start <= w.size();) {
    std::size_t end = start;
    while (end < w.size() && !isSeparator(w[end])) ++end;
    const std::string_view part = w.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." at the root stays there
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string full = prefix + "\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) full += '\\';
    full += parts[i];
  }
  return full;
}

}  // namespace dos
