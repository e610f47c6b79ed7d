// The screen is whole from the start on every terminal description: a pane
// full of the shell's text before the program starts, and after the first
// frame every cell of the 80 x 25 terminal shows what the video buffer holds
// (its last contents, from the screen dump, once a signal has ended the
// program without another key being shown).
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"
#include "tests/support/tmux.h"

namespace {

using test_support::TempDir;

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line.erase(line.find_last_not_of(' ') + 1);  // the capture leaves out trailing blanks
    rows.push_back(line);
  }
  return rows;
}

// The pane settled on a screen showing text: the same in three reads 40 ms apart.
std::string Settled(const test_support::TmuxServer& tmux, const std::string& text) {
  if (!tmux.WaitFor(text)) return "";
  std::string last = tmux.Screen();
  for (int same = 0, i = 0; same < 2 && i < 200; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    std::string now = tmux.Screen();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// The screen shown against the video buffer as the dump has it, row by row.
void ExpectShownIsBuffer(const std::string& shown, const std::string& dump, const std::string& what) {
  std::vector<std::string> want = Rows(dump);
  std::vector<std::string> got = Rows(shown);
  ASSERT_EQ(want.size(), 25u) << what;
  got.resize(25);
  for (std::size_t row = 0; row < 25; ++row) {
    EXPECT_EQ(got[row], want[row]) << what << ", row " << row + 1 << "\n" << shown;
  }
}

// Ends the demo whose pid the screen shows with SIGTERM (its dump is then
// its last screen, with no key shown); true once it has.
bool EndDemo(const test_support::TmuxServer& tmux, const std::string& shown, const std::string& exitText) {
  const std::size_t at = shown.find("pid ");
  if (at == std::string::npos) return false;
  kill(std::atoi(shown.c_str() + at + 4), SIGTERM);
  return tmux.WaitFor(exitText);
}

TEST(WholeScreen, EveryCellIsDrawnOverTheShellsText) {
  if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term :
       {"xterm-256color", "tmux-256color", "tmux", "screen", "screen-256color", "linux", "vt100", "vt220", "rxvt-unicode"}) {
    TempDir dir;
    const std::string dump = (dir.Path / "dump").string();
    const std::string script = (dir.Path / "run.sh").string();
    // 25 rows of the shell's text, the cursor at the end of the last one.
    std::ofstream(script) << "#!/bin/sh\ni=1\nwhile [ $i -le 25 ]; do\n"
                          << "  printf 'shell%02d:%073d' $i 0; [ $i -lt 25 ] && printf '\\n'; i=$((i+1))\ndone\n"
                          << "DOS_SCREEN_DUMP='" << dump << "' TERM=" << term << " '" << TERMDEMO
                          << "' main\necho exit=$?\nexec sleep 60\n";
    test_support::TmuxServer tmux(dir.Path);
    tmux.StartSession(script);
    const std::string shown = Settled(tmux, "Terminal check");
    ASSERT_FALSE(shown.empty()) << term << "\n" << tmux.Screen();
    ASSERT_TRUE(EndDemo(tmux, shown, "exit=143")) << term << "\n" << tmux.Screen();
    ExpectShownIsBuffer(shown, test_support::ReadHostFile(dump), term);
  }
}

// Continued after a stop, over the shell's lines of the stop and of "fg":
// the whole screen again.
TEST(WholeScreen, EveryCellIsDrawnAgainOnContinuing) {
  if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term : {"screen", "tmux", "xterm-256color"}) {
    TempDir dir;
    const std::string dump = (dir.Path / "dump").string();
    test_support::TmuxServer tmux(dir.Path);
    tmux.Command("new-session -d -s demo -x 80 -y 25 -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 'sh -i'");
    tmux.Command("send-keys -t demo -l \"PS1='shell-prompt '; DOS_SCREEN_DUMP='" + dump + "' TERM=" + term + " '" +
                 TERMDEMO + "' main\"");
    tmux.Command("send-keys -t demo Enter");
    const std::string first = Settled(tmux, "Terminal check");
    const std::size_t at = first.find("pid ");
    ASSERT_NE(at, std::string::npos) << term << "\n" << first;
    const pid_t pid = std::atoi(first.c_str() + at + 4);
    kill(pid, SIGTSTP);
    ASSERT_TRUE(tmux.WaitFor("Stopped")) << term << "\n" << tmux.Screen();
    tmux.Command("send-keys -t demo -l fg");
    tmux.Command("send-keys -t demo Enter");
    for (int i = 0; i < 400 && tmux.Screen().find("Stopped") != std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    const std::string shown = Settled(tmux, "Terminal check");
    // The rest of the shell's line went with the stop: its prompt tells the end.
    ASSERT_TRUE(EndDemo(tmux, shown, "shell-prompt")) << term << "\n" << tmux.Screen();
    ExpectShownIsBuffer(shown, test_support::ReadHostFile(dump), std::string(term) + " after continuing");
  }
}

}  // namespace
