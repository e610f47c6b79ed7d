// mkvolumes: what its operations share: the data buffers, the texts of
// names and counts, and stopping from outside.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

#include "mkvolumes/internal.h"
#include "platform/rt/ascii.h"
#include "platform/rt/out_text.h"

namespace mkv {
namespace {

// The module's state: the one data buffer of every operation, the second
// one that verifying reads the source files into, and the signal that
// asked a packing run to stop (SIGINT, SIGTERM, SIGHUP), or 0.
struct RunState {
  std::array<unsigned char, kBufferSize> Buffer;
  std::array<unsigned char, kBufferSize> SourceBuffer;
  volatile std::sig_atomic_t StopSignal = 0;
};
RunState State;

}  // namespace

std::array<unsigned char, kBufferSize>& DataBuffer() { return State.Buffer; }
std::array<unsigned char, kBufferSize>& SourceBuffer() { return State.SourceBuffer; }

// A name as it can safely go to a terminal: bytes outside printable ASCII
// as \xNN.
std::string Shown(std::string_view name) { return out::Shown(name, true); }
std::string Shown(const fs::path& p) { return Shown(std::string_view(p.native())); }
std::string Shown(const std::string& s) { return Shown(std::string_view(s)); }

void Complain(const std::string& text) { out::Line(stderr, "mkvolumes: " + text); }

std::string ErrnoText(int e) { return std::strerror(e); }

std::string VolumeName(const std::string& base, int number) { return base + "." + std::to_string(number); }

std::string ImageName(const std::string& base, int number) { return VolumeName(base, number) + std::string(kImageSuffix); }

// The file that a packing run writes for volume number: the volume itself
// or its image.
std::string OutputName(const std::string& base, int number, bool image) {
  return image ? ImageName(base, number) : VolumeName(base, number);
}

// "VELTA.1", or "VELTA.1 to VELTA.3": the volumes (or images) of a set of
// count.
std::string VolumeRange(const std::string& base, std::size_t count, bool image) {
  const std::string first = OutputName(base, 1, image);
  return count == 1 ? first : first + " to " + OutputName(base, static_cast<int>(count), image);
}

// True when name is the image of a volume of base: the volume's name and
// ".IMG", compared case-insensitively.
bool MatchImageName(std::string_view name, std::string_view base, int& number) {
  return name.size() > kImageSuffix.size() &&
         ascii::EqualNoCase(name.substr(name.size() - kImageSuffix.size()), kImageSuffix) &&
         MatchVolumeName(name.substr(0, name.size() - kImageSuffix.size()), base, number);
}

// A count with its noun: "1 file", "2 files".
std::string Count(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// Stopping from outside

static void OnStopSignal(int sig) { State.StopSignal = sig; }

// From here on the stopping signals are only noted: the run notices one
// at its next step, removes what it wrote and ends by the signal. Without
// SA_RESTART, so that a wait (for the output directory) ends at once.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

bool StopRequested() { return State.StopSignal != 0; }

// Ends the program by the signal that asked it to stop, as the signal's
// default action would have, so that the shell sees an interrupted run.
[[noreturn]] void EndBySignal() {
  const int sig = State.StopSignal;
  std::fflush(nullptr);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

HeldSignals::HeldSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
  ::sigprocmask(SIG_BLOCK, &stops, &Before);
}

HeldSignals::~HeldSignals() { ::sigprocmask(SIG_SETMASK, &Before, nullptr); }

}  // namespace mkv
