// Reading a file of about 1.4 MB from a 1.44M diskette image: through the
// DOS layer (drive A mapped onto the image; open, reads of 32 KB as the
// installer's copy buffer takes them, the end-of-file check, close) against
// `mcopy -n -o` of the same file to /dev/null in the same run. The image is
// written once, in the page cache for both.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace {

constexpr std::size_t kFileBytes = 1450000;

struct Image {
  std::string Dir, Path;
  bool Ok = false;
  Image() {
    char tmpl[] = "/tmp/velta-image-bench-XXXXXX";
    Dir = mkdtemp(tmpl);
    Path = Dir + "/DISK.IMG";
    std::string data(kFileBytes, '\0');
    std::mt19937 r(1);
    for (char& c : data) c = static_cast<char>(r());
    std::ofstream(Dir + "/BIG.DAT", std::ios::binary) << data;
    const std::string cmd = "MTOOLS_SKIP_CHECK=1 mkfs.fat -C '" + Path +
                            "' 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" + Path + "' '" + Dir +
                            "/BIG.DAT' ::BIG.DAT";
    Ok = std::system(cmd.c_str()) == 0;
  }
  ~Image() {
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
};

Image& TheImage() {
  static Image image;
  return image;
}

void BM_ImageLayer(benchmark::State& state) {
  Image& img = TheImage();
  if (!img.Ok) {
    state.SkipWithError("mkfs.fat or mcopy failed");
    return;
  }
  setenv("DOS_DRIVE_A", img.Path.c_str(), 1);
  dos::InitDrives();
  std::vector<char> buffer(32768);
  for (auto _ : state) {
    dos::File f;
    if (dos::OpenRead("A:BIG.DAT", f)) {
      state.SkipWithError("open failed");
      return;
    }
    std::size_t total = 0;
    for (bool eof = false; !eof;) {
      std::size_t got = 0;
      if (dos::Read(f, buffer.data(), buffer.size(), got)) break;
      total += got;
      if (dos::AtEof(f, eof)) break;
    }
    (void)dos::Close(f);
    if (total != kFileBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ImageLayer)->Unit(benchmark::kMicrosecond);

void BM_ImageMcopy(benchmark::State& state) {
  Image& img = TheImage();
  if (!img.Ok) {
    state.SkipWithError("mkfs.fat or mcopy failed");
    return;
  }
  const std::string cmd = "MTOOLS_SKIP_CHECK=1 mcopy -n -o -i '" + img.Path + "' ::BIG.DAT /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("mcopy failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_ImageMcopy)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
