// The key source: the bytes of the terminal's keyboard, or of standard input
// when it is no terminal, read as they come and fed through the key decoder
// into the keyboard's queue; an unfinished sequence settles after the escape
// delay.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string_view>

#include "pc_internal.h"
#include "pc_key_source.h"
#include "pc_presenter.h"
#include "platform/rt/runtime.h"
#include "runtime_internal.h"

namespace pc::detail {
namespace {

// Where the keys come from, and the modes of a terminal there; reset by
// OpenKeySource.
struct KeySource {
  int Fd = 0;
  bool IsTty = false;
  bool HaveModes = false;  // modes read at the start
  bool OwnModes = false;   // a terminal we put into raw mode ourselves
  struct termios Saved {};
  struct termios Raw {};
  int EscDelayMs = 20;
};
KeySource Input;

// Keys typed while the notice of a small terminal is shown: the user cannot
// see what they would do.
bool Discarding() { return NoticeShown() && Input.IsTty; }

void Decode(std::string_view bytes, bool final) {
  std::size_t before = Hardware.Keys.size();
  FeedKeys(bytes, final);
  if (Discarding()) Hardware.Keys.resize(before);
}

void EndInput() {
  Decode({}, true);
  Hardware.InputEnded = true;
}

// Reads what the key source has (not waiting); false when nothing came.
// A terminal that gives nothing more has hung up (its window closed, the
// line dropped): that is the program's SIGHUP, whether or not the signal
// itself comes here, not the end of a key script.
bool ReadBytes() {
  char buf[4096];
  ssize_t n = read(Input.Fd, buf, sizeof buf);
  if (n > 0) {
    Decode(std::string_view(buf, static_cast<std::size_t>(n)), false);
    return true;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    if (Input.IsTty) rt::NoteSignal(SIGHUP);
    EndInput();
  }
  return false;
}

bool InputReadable(int timeoutMs) {
  struct pollfd p {
    Input.Fd, POLLIN, 0
  };
  int r = poll(&p, 1, timeoutMs);
  return r > 0;
}

// An unfinished escape sequence becomes what it is (Esc and characters)
// when nothing more follows within the escape delay.
void SettleBytes() {
  while (!Hardware.InputEnded && !Hardware.Decoder.Held.empty()) {
    if (!InputReadable(Input.EscDelayMs)) {
      Decode({}, true);
      return;
    }
    ReadBytes();
  }
}

}  // namespace

bool TermWaitInput(int timeoutMs) {
  if (!Hardware.InputEnded && !Hardware.Decoder.Held.empty()) {
    // The rest of a sequence read earlier may still come.
    std::size_t before = Hardware.Keys.size();
    SettleBytes();
    if (Hardware.Keys.size() != before) return true;
  }
  // With the key source at its end this still waits, for a delay's time or a signal.
  struct pollfd p[3] = {
      {Hardware.InputEnded ? -1 : Input.Fd, POLLIN, 0}, {rt::detail::SignalFd(), POLLIN, 0}, {EventFd(), POLLIN, 0}};
  int r = poll(p, 3, timeoutMs);
  if (r <= 0) return false;
  if (p[2].revents & POLLIN) HandleEvents();  // redraws for a new size, stops, continues
  if (p[1].revents & POLLIN) return false;    // the caller's PollSignals ends the program
  if (p[0].revents & POLLNVAL) {
    EndInput();
    return false;
  }
  if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
    bool got = ReadBytes();
    SettleBytes();
    return got;
  }
  return false;
}

void TermDrainInput() {
  // Type-ahead is taken from a keyboard only: the bytes of a pipe or file
  // are read when a key is asked for, so that a script's keys meet the
  // program in the state it has then (a Ctrl-C after "nbr" took effect).
  if (Hardware.InputEnded || !Input.IsTty) return;
  while (!Hardware.InputEnded && InputReadable(0)) {
    if (!ReadBytes()) break;
  }
}

void OpenKeySource(int fd) {
  Input = {};
  Input.Fd = fd;
  if (const char* delay = std::getenv("ESCDELAY"); delay != nullptr && std::atoi(delay) > 0) {
    Input.EscDelayMs = std::atoi(delay);
  }
  Input.IsTty = isatty(fd) != 0;
  Input.HaveModes = Input.IsTty && tcgetattr(fd, &Input.Saved) == 0;
}

void StartKeySource(bool keyboard) {
  if (Input.HaveModes) {
    SetEraseCharacter(Hardware.Decoder, Input.Saved.c_cc[VERASE]);
    // The terminal's bytes, unechoed, one by one.
    Input.Raw = Input.Saved;
    Input.Raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    Input.Raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
    Input.Raw.c_cc[VMIN] = 1;
    Input.Raw.c_cc[VTIME] = 0;
    Input.OwnModes = tcsetattr(Input.Fd, TCSADRAIN, &Input.Raw) == 0;  // type-ahead kept
  }
  if (keyboard && Input.IsTty) {
    // Keys of a terminal: its description's sequences, and Alt as Esc before a key.
    Hardware.Decoder.AltPrefix = true;
    AddDescriptionKeys(Hardware.Decoder, Capability);
  }
}

void KeySourceModes(bool program) {
  if (!Input.OwnModes) return;
  if (program) {
    tcsetattr(Input.Fd, TCSANOW, &Input.Raw);
  } else {
    tcsetattr(Input.Fd, TCSAFLUSH, &Input.Saved);
  }
}

void StopKeySource() { Input.OwnModes = false; }

}  // namespace pc::detail
