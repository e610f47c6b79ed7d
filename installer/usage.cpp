// The installer's answers to --help and --version, given before anything
// of the screen starts.
#include <cstdio>
#include <string>
#include <string_view>

#include "installer/installer.h"
#include "platform/rt/out_text.h"

namespace installer {
namespace {

// The backslashes in the printf example are doubled so that the shell's printf, not this literal,
// expands them. ESC O R is F3 on a terminal; the three returns fit a set of three volumes: two
// prompts, as the first diskette is not asked for, and the completion prompt.
constexpr std::string_view kUsage =
    "usage: installer [bw | mono] [sh] [nbr] [help]\n"
    "Installs VELTA from its distribution diskettes (the volume files VELTA.1, VELTA.2, ...) through a\n"
    "full-screen settings form: Enter or Tab to the next field, F2 a field's choices, F3 finishes, Esc leaves.\n"
    "Switches (exactly so; other arguments are ignored):\n"
    "  bw      grey scale with dark grey        mono    grey scale without dark grey\n"
    "  sh      no beep                          nbr     Ctrl-C does not end the program\n"
    "  help    recorded only\n"
    "Drives: each DOS drive is a host folder, named by DOS_DRIVE_<letter>:\n"
    "  DOS_DRIVE_A   the folder of the diskettes (VELTA.1, VELTA.2, ...)\n"
    "  DOS_DRIVE_C   the folder that plays the hard disk (the product goes to C:\\VELTAV)\n"
    "  a drive typed into the form needs its own DOS_DRIVE_<letter>\n"
    "Unattended, the keys on standard input (F3, then Enter at each diskette prompt and at the end):\n"
    "  printf '\\033OR\\r\\r\\r' | DOS_DRIVE_A=\"$D/a\" DOS_DRIVE_C=\"$D/c\" installer\n"
    "  --help      this text\n"
    "  --version   the version\n";

}  // namespace

// The first match from the left decides, so "--version --help" shows the version. Matching is
// exact, and the arguments are left unchanged for the platform start.
bool AnswerUsage(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      out::Lines(stdout, kUsage);
      return true;
    }
    if (arg == "--version") {
      // The version is made a std::string first, because a literal and a string_view cannot be
      // joined with +.
      out::Line(stdout, "installer " + std::string(kVersion));
      return true;
    }
  }
  return false;
}

}  // namespace installer
