// The floor of an install: the least the job needs, for the benchmarks to
// compare the installer with. It reads the volume files BASE1, BASE2, ... in
// turn, in blocks of 1 MiB, as one archive stream (name length byte, name with
// "\" between its parts, 4-byte little-endian size, data), makes each
// directory once with mkdirat, and writes each file with openat beneath the
// kept descriptor of its directory (O_CREAT | O_EXCL), write and close: three
// host calls a file. No variant is chosen, nothing is checked that the
// stream does not force: a benchmark's own sets only.
//
//   install_floor BASE TARGET [--sync] [--write-block N]
//
// --sync: syncfs on the target at the end (as an install that flushes its
// files before it ends). --write-block N: at most N bytes a write (the
// installer writes 32 KiB at a time), to tell what the size of the writes
// costs apart from the rest. Exit 0, or 1 with a line on standard error.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kBlock = 1 << 20;
alignas(4096) char Block[kBlock];
std::size_t At = 0, End = 0;
int Volume = 0, VolumeFd = -1;
std::string Base;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "install_floor: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

// Makes at least one byte of the stream available in Block[At, End).
void Fill() {
  while (At == End) {
    if (VolumeFd < 0) {
      VolumeFd = open((Base + std::to_string(++Volume)).c_str(), O_RDONLY | O_CLOEXEC);
      if (VolumeFd < 0) Fail("volume");
    }
    const ssize_t n = read(VolumeFd, Block, kBlock);
    if (n < 0) Fail("read");
    if (n == 0) {
      close(VolumeFd);
      VolumeFd = -1;
    }
    At = 0;
    End = static_cast<std::size_t>(n);
  }
}

void Take(char* out, std::size_t count) {
  while (count > 0) {
    Fill();
    const std::size_t n = count < End - At ? count : End - At;
    std::memcpy(out, Block + At, n);
    At += n;
    out += n;
    count -= n;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: install_floor BASE TARGET [--sync] [--write-block N]\n");
    return 2;
  }
  bool flush = false;
  std::size_t writeBlock = kBlock;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--sync") == 0) {
      flush = true;
    } else if (std::strcmp(argv[i], "--write-block") == 0 && i + 1 < argc && std::atol(argv[i + 1]) > 0) {
      writeBlock = static_cast<std::size_t>(std::atol(argv[++i]));
    }
  }
  Base = argv[1];
  const int target = open(argv[2], O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // not O_PATH: syncfs needs it
  if (target < 0) Fail("target");
  std::string dirName = "\x01";  // the directory part of the last entry
  int dirFd = -1;
  for (;;) {
    unsigned char length = 0;
    Take(reinterpret_cast<char*>(&length), 1);
    if (length == 0) break;
    char name[256];
    Take(name, length);
    name[length] = '\0';
    unsigned char sizeBytes[4];
    Take(reinterpret_cast<char*>(sizeBytes), 4);
    std::size_t size = sizeBytes[0] | sizeBytes[1] << 8 | sizeBytes[2] << 16 | std::size_t{sizeBytes[3]} << 24;
    char* file = name;
    if (length >= 2 && name[0] == '.' && (name[1] == '\\' || name[1] == '/')) file += 2;
    for (char* c = file; *c != '\0'; ++c)
      if (*c == '\\') *c = '/';
    char* slash = std::strrchr(file, '/');
    const std::string dir = slash == nullptr ? std::string() : std::string(file, slash);
    if (dir != dirName) {
      // A new directory: each of its parts made once (EEXIST when an earlier
      // entry made it already).
      for (std::size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
          const std::string part = dir.substr(0, i);
          if (!part.empty() && mkdirat(target, part.c_str(), 0777) != 0 && errno != EEXIST) Fail("mkdirat");
        }
      }
      if (dirFd >= 0) close(dirFd);
      dirFd = dir.empty() ? openat(target, ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                          : openat(target, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (dirFd < 0) Fail("directory");
      dirName = dir;
    }
    const int out = openat(dirFd, slash == nullptr ? file : slash + 1, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (out < 0) Fail("create");
    // The data straight from the block as it stands, a block at a time.
    while (size > 0) {
      Fill();
      std::size_t n = size < End - At ? size : End - At;
      if (n > writeBlock) n = writeBlock;
      if (write(out, Block + At, n) != static_cast<ssize_t>(n)) Fail("write");
      At += n;
      size -= n;
    }
    if (close(out) != 0) Fail("close");
  }
  if (flush && syncfs(target) != 0) Fail("syncfs");
  return 0;
}
