// The diskette image reader on arbitrary image bytes: mount, every
// directory down to a depth of 8, every file's chain and its bytes. It must
// give codes only (30 or 31), with memory bounded by the image's own
// geometry; the image lies in a memory file of exactly the input's size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/fat/reader.h"

namespace {

using namespace dos::fat;

int Fd = -1;
uint64_t Size = 0;

void Check(std::error_code ec) {
  if (ec && ec.value() != dos::errReadFault && ec.value() != dos::errGeneralFailure) std::abort();
}

void Walk(const FatVolume& vol, uint32_t dir, int depth, int& budget) {
  std::vector<FatEntry> entries;
  std::error_code ec = ReadDirectory(Fd, Size, vol, dir, entries);
  Check(ec);
  if (ec || entries.size() > kMaxDirEntries) return;
  for (const FatEntry& e : entries) {
    if (--budget < 0) return;
    const std::string name = e.Name();
    if (name == "." || name == ".." || e.IsLabel()) continue;
    if (e.IsDir()) {
      if (depth < 8 && e.FirstCluster != 0) Walk(vol, e.FirstCluster, depth + 1, budget);
      continue;
    }
    std::vector<ClusterRun> runs;
    ec = FileChain(vol, e.FirstCluster, e.Size, runs);
    Check(ec);
    if (ec) continue;
    std::string bytes(std::min<uint32_t>(e.Size, 1 << 20), '\0');
    Check(ReadChainBytes(Fd, Size, vol, runs, 0, bytes.data(), bytes.size()));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (Fd < 0) Fd = memfd_create("image", MFD_CLOEXEC);
  if (Fd < 0 || ftruncate(Fd, 0) != 0) std::abort();
  if (size > 0 && pwrite(Fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
  Size = size;
  FatVolume vol;
  std::error_code ec = MountFat(Fd, Size, vol);
  Check(ec);
  if (ec) return 0;
  int budget = 4096;
  Walk(vol, 0, 0, budget);
  return 0;
}
