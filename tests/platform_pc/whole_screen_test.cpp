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

TEST(WholeScreen, EveryCellIsDrawnOverTheShellsText) {
  if (!test_support::TmuxInstalled()) GTEST_SKIP() << "tmux is not installed";
  for (const char* term : {"xterm-256color", "tmux-256color", "tmux", "screen", "screen-256color", "linux", "vt100",
                           "vt220", "rxvt-unicode"}) {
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
    const std::size_t at = shown.find("pid ");
    ASSERT_NE(at, std::string::npos) << term;
    kill(std::atoi(shown.c_str() + at + 4), SIGTERM);
    ASSERT_TRUE(tmux.WaitFor("exit=143")) << term << "\n" << tmux.Screen();
    std::vector<std::string> want = Rows(test_support::ReadHostFile(dump));
    std::vector<std::string> got = Rows(shown);
    ASSERT_EQ(want.size(), 25u) << term;
    got.resize(25);
    for (std::size_t row = 0; row < 25; ++row) {
      EXPECT_EQ(got[row], want[row]) << term << ", row " << row + 1 << "\n" << shown;
    }
  }
}

}  // namespace
