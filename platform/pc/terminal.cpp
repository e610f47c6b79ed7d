// The terminal side of the platform console: its start on the terminal of
// standard output (or of standard input, or on none), with the presenter
// (screen_open.cpp, frame.cpp, job_control.cpp) and the key source (key_source.cpp); the duties of
// long work; the way out on every path, with the screen dump.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "pc_internal.h"
#include "pc_key_source.h"
#include "pc_presenter.h"
#include "platform/dos/host_causes.h"
#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"

namespace pc::detail {
namespace {

// The terminal side's start and end.
struct TerminalSession {
  int OwnFd = -1;  // the terminal we opened ourselves (standard output redirected)
  bool HookRegistered = false;
  bool InputEndedMessage = false;
  std::string DumpPath;
};
TerminalSession Session;

// The last screen as text, for logs of unattended runs. Plain system calls
// into a fixed buffer, so that it works from a crash as well.
void DumpScreen() {
  if (Session.DumpPath.empty()) return;
  static std::array<char, 25 * (80 * 3 + 1)> text;
  std::size_t len = 0;
  const uint8_t* buf = ActiveBuffer();
  for (int row = 0; row < 25; ++row) {
    for (int col = 0; col < 80; ++col) {
      char32_t cp = Cp437Glyph(buf[row * 160 + col * 2]);
      if (cp < 0x80) {
        text[len++] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        text[len++] = static_cast<char>(0xC0 | (cp >> 6));
        text[len++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        text[len++] = static_cast<char>(0xE0 | (cp >> 12));
        text[len++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text[len++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    text[len++] = '\n';
  }
  int fd = open(Session.DumpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  WriteAll(fd, text.data(), len);
  close(fd);
}

void OnShutdown(bool crashed) {
  DumpScreen();
  RestoreScreen(crashed);
  KeySourceModes(false);
  WriteNote(2);
  if (Session.InputEndedMessage) {
    WriteAll(2, kInputEndedMessage, std::strlen(kInputEndedMessage));
    WriteAll(2, "\n", 1);
  }
}

}  // namespace

NoScreen TermStartOn(int inFd, int outFd, const char* termType, bool registerHook) {
  Session.InputEndedMessage = false;
  const char* dump = std::getenv("DOS_SCREEN_DUMP");
  Session.DumpPath = dump != nullptr ? dump : "";
  OpenKeySource(inFd);  // its modes before the screen's start changes them
  NoScreen none = StartPresenter(inFd, outFd, termType);
  if (!none.Why.empty()) {
    TermStop();
    return none;
  }
  StartKeySource(Presenting());
  ChooseAdapter();
  rt::SetTickHook(TermTick);
  Session.HookRegistered = registerHook;
  if (registerHook) rt::AddShutdownHook(OnShutdown);
  return {};
}

void TermStop() {
  RestoreScreen(false);
  KeySourceModes(false);
  StopPresenter();
  StopKeySource();
  if (Session.OwnFd >= 0) close(Session.OwnFd);
  Session.OwnFd = -1;
  rt::SetTickHook(nullptr);
}

void TermStart() {
  int in = 0, out = 1;
  if (isatty(1) == 0 && isatty(0) != 0) {
    // Standard output goes elsewhere (a log, a pipe) while a user types:
    // the screen and the keys on the terminal itself.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (const char* name = ttyname(0)) fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0) {
      dos::NoteIfOutOfDescriptors(errno, 1);
      out::Line(
          stderr,
          "Standard output is no terminal, and the terminal of standard input cannot be opened to draw the screen on.");
      rt::RunError(rt::reNoTerminal);
    }
    Session.OwnFd = fd;
    in = out = fd;
  }
  const NoScreen none = TermStartOn(in, out, nullptr, true);
  if (!none.Why.empty()) {
    // Out of descriptors, the terminal's description cannot be read either:
    // the end of the run names that cause. The screen takes six at once
    // (its two streams, its event pipe, the description's file, the keys).
    dos::NoteIfOutOfDescriptors(none.Error, 6);
    out::Line(stderr, none.Why);
    rt::RunError(rt::reNoTerminal);
  }
}

void TermPresent() {
  if (Presenting()) Draw();
}

void TermTick() {
  if (EventsPending()) HandleEvents();
  if (!NextFrame()) return;
  TermDrainInput();  // type-ahead, and a Ctrl-Break, are noticed during long work too
  ActOnBreak();      // and Ctrl-Break stops long work within a frame's time
}

void TermBell() { Bell(); }

void TermInputEnded() {
  if (Session.HookRegistered) {
    Session.InputEndedMessage = true;
  } else {
    out::Line(stderr, kInputEndedMessage);
  }
}

}  // namespace pc::detail
