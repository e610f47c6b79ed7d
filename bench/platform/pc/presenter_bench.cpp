// The cost of showing the screen on a terminal during long work: a 12 x 63
// block of the screen is rewritten 10,000 times (what the progress log does
// for 10,000 files), once on the headless platform and once with the
// terminal presenter attached to a pseudo-terminal, where the run time's
// tick presents at most 60 frames a second. Reported: bytes sent to the
// terminal per 10,000 rewrites, and the CPU time of both (of the program's
// thread: the reading end stands for the terminal emulator).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <benchmark/benchmark.h>

#include "pc_internal.h"
#include "platform/pc/pc.h"
#include "platform/rt/runtime.h"

namespace {

constexpr int kRewrites = 10000;
constexpr int kLeft = 9, kTop = 8, kWidth = 63, kHeight = 12;

// One progress line more: the block scrolls up a row and the new line is
// written at its bottom, so every cell of the block is written again.
void RewriteBlock(uint8_t* screen, int n) {
  for (int row = 0; row < kHeight - 1; ++row) {
    std::memcpy(screen + (kTop - 1 + row) * 160 + (kLeft - 1) * 2, screen + (kTop + row) * 160 + (kLeft - 1) * 2,
                kWidth * 2);
  }
  char line[kWidth + 1];
  std::memset(line, ' ', sizeof line);
  int len = std::snprintf(line, sizeof line, "Extracting C:\\VELTAV\\LIB\\FILE%05d.DAT", n % 100000);
  if (len >= 0 && len < kWidth) line[len] = ' ';
  uint8_t* cell = screen + (kTop + kHeight - 2) * 160 + (kLeft - 1) * 2;
  for (int i = 0; i < kWidth; ++i) {
    cell[i * 2] = static_cast<uint8_t>(line[i]);
    cell[i * 2 + 1] = 0x1F;
  }
}

// The block written anew in place, every cell a different character from
// the frame before: nothing that a terminal could scroll.
void OverwriteBlock(uint8_t* screen, int n) {
  for (int row = 0; row < kHeight; ++row) {
    uint8_t* cell = screen + (kTop - 1 + row) * 160 + (kLeft - 1) * 2;
    for (int i = 0; i < kWidth; ++i) {
      cell[i * 2] = static_cast<uint8_t>('!' + (n + row * 7 + i) % 90);
      cell[i * 2 + 1] = static_cast<uint8_t>(0x10 | ((n + i) & 0x0F));
    }
  }
}

// Some work per file besides the log line (about 20 microseconds), so that
// the frame rate limit shows.
void Work(int micros) {
  if (micros == 0) return;
  auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
  while (std::chrono::steady_clock::now() < until) {
  }
}

int FileNumber = 0;  // goes on from run to run, so that every frame differs

void RunLoop(int workMicros, bool scroll) {
  uint8_t* screen = pc::VideoBuffer(pc::MonoActive() ? pc::segMono : pc::segColor);
  for (int i = 0; i < kRewrites; ++i) {
    if (scroll) {
      RewriteBlock(screen, ++FileNumber);
    } else {
      OverwriteBlock(screen, ++FileNumber);
    }
    Work(workMicros);
    rt::PollSignals();  // what every platform call during long work does
  }
  pc::Present();
}

void BM_Headless(benchmark::State& state) {
  pc::InitPc(pc::Backend::Headless);
  for (auto _ : state) RunLoop(static_cast<int>(state.range(0)), state.range(1) != 0);
  benchmark::DoNotOptimize(pc::VideoBuffer(pc::segColor));
}

// The terminal: a pseudo-terminal whose other end is read and counted by
// a thread of its own, as a terminal emulator would.
void BM_Terminal(benchmark::State& state) {
  setenv("LC_ALL", "C.UTF-8", 1);
  int master = -1, slave = -1;
  struct winsize ws {};
  ws.ws_row = 25;
  ws.ws_col = 80;
  if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  std::atomic<bool> stop{false};
  std::atomic<long long> bytes{0};
  std::thread reader([&] {
    char buf[65536];
    while (!stop) {
      struct pollfd p {
        master, POLLIN, 0
      };
      if (poll(&p, 1, 20) > 0) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n > 0) bytes += n;
      }
    }
  });
  pc::detail::InitPcOn(slave, slave, "xterm-256color");
  pc::Present();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  long long start = bytes.load();
  long long rounds = 0;
  for (auto _ : state) {
    RunLoop(static_cast<int>(state.range(0)), state.range(1) != 0);
    ++rounds;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  state.counters["bytes_per_10000"] =
      benchmark::Counter(static_cast<double>(bytes.load() - start) / static_cast<double>(rounds));
  pc::InitPc(pc::Backend::Headless);
  stop = true;
  reader.join();
  close(master);
  close(slave);
}

// Arguments: microseconds of other work per rewrite; 1 the progress log's
// scrolling, 0 every cell overwritten in place.
BENCHMARK(BM_Headless)->ArgsProduct({{0, 20}, {1, 0}})->ArgNames({"work_us", "scroll"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Terminal)->ArgsProduct({{0, 20}, {1, 0}})->ArgNames({"work_us", "scroll"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
