/*
 * Makes the scratch directories of the benchmarks, orders the runs of a round and condenses their
 * times into medians. The directories are static objects, made at the first request and cleaned up
 * at process exit. An empty root tells the caller to skip, with the reason beside it. TakeOwnFlags
 * has to run before PeerSync is asked, since it sets the flag that PeerSync returns.
 */
#include "scratch.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace fs = std::filesystem;

namespace bench {
namespace {

bool Sync = true;

struct Scratch {
  fs::path Root;
  std::string Problem;
  bool Mounted = false;
  explicit Scratch(Fs kind) {
    std::string t = (fs::temp_directory_path() / "velta-bench-XXXXXX").native();
    if (::mkdtemp(t.data()) == nullptr) {
      Problem = "no scratch directory";
      return;
    }
    // The mounts are made private before the tmpfs is mounted, or it could propagate out of the
    // new namespace.
    if (kind == Fs::Tmpfs) {
      if (::geteuid() != 0) {
        Problem = "a private tmpfs needs root";
      } else if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        Problem = std::string("no mount namespace of our own: ") + std::strerror(errno);
      } else if (::mount("velta-bench", t.c_str(), "tmpfs", 0, "size=80%,mode=0700") != 0) {
        Problem = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      } else {
        Mounted = true;
      }
      // Root is still empty here, so the destructor will not remove this directory.
      if (!Mounted) {
        ::rmdir(t.c_str());
        return;
      }
    }
    Root = t;
  }
  ~Scratch() {
    std::error_code ec;
    if (Mounted) {
      ::umount2(Root.c_str(), MNT_DETACH);
      ::rmdir(Root.c_str());
    } else if (!Root.empty()) {
      fs::remove_all(Root, ec);
    }
  }
};

}  // namespace

const char* FsName(Fs kind) { return kind == Fs::Disk ? "disk" : "tmpfs"; }

const fs::path& ScratchRoot(Fs kind, std::string& problem) {
  // The first call builds both, whichever kind is asked for, so as root even a disk request enters
  // the new mount namespace.
  static Scratch disk(Fs::Disk);
  static Scratch tmpfs(Fs::Tmpfs);
  const Scratch& s = kind == Fs::Disk ? disk : tmpfs;
  problem = s.Problem;
  return s.Root;
}

// With n = 3, round 1 gives 1, 2, 0.
std::size_t RunOfRound(std::size_t round, std::size_t k, std::size_t n) { return (round + k) % n; }

double MedianOf(std::vector<double> s) {
  if (s.empty()) return 0;
  std::sort(s.begin(), s.end());
  const std::size_t m = s.size() / 2;
  return s.size() % 2 != 0 ? s[m] : (s[m - 1] + s[m]) / 2;
}

double RatioOfRounds(const std::vector<double>& over, const std::vector<double>& under) {
  // Rounds with a zero divisor are left out; {2, 9} over {1, 3} gives ratios 2 and 3, median 2.5.
  std::vector<double> ratios;
  for (std::size_t i = 0; i < over.size() && i < under.size(); ++i)
    if (under[i] > 0) ratios.push_back(over[i] / under[i]);
  return MedianOf(std::move(ratios));
}

void TakeOwnFlags(int& argc, char** argv) {
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--no_peer_sync") {
      Sync = false;
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  argv[argc] = nullptr;
}

bool PeerSync() { return Sync; }

int Rounds(int standard) {
  const char* v = std::getenv("VELTA_BENCH_ROUNDS");
  // Unset, non-numeric, zero and negative values all fall back to standard.
  const int n = v == nullptr ? 0 : std::atoi(v);
  return n > 0 ? n : standard;
}

}  // namespace bench
