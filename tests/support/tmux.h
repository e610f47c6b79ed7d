// A tmux server of a test's own, for running a built program in a real
// terminal: one session at a time, keys sent with send-keys, the screen read
// back with capture-pane.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace test_support {

// Runs a shell command and returns what it printed on standard output.
inline std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline bool TmuxInstalled() { return !Shell("command -v tmux").empty(); }

// The server's socket and configuration live in dir, so that tests running
// side by side never meet. Panes get TERM=term; config is added to the
// server's configuration (options, hooks). The server stays up between
// a test's sessions (a new session could otherwise race the server that the
// last kill-session is shutting down) and goes when the object does.
class TmuxServer {
 public:
  explicit TmuxServer(const std::filesystem::path& dir, const std::string& term = "tmux-256color",
                      const std::string& config = "")
      : socket_((dir / "sock").string()), config_((dir / "tmux.conf").string()) {
    std::ofstream(config_) << "set -g default-terminal " << term << "\nset -s exit-empty off\n" << config;
  }
  ~TmuxServer() { Shell(Base() + " kill-server 2>/dev/null"); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  // tmux with these arguments; what it printed, standard error included.
  std::string Command(const std::string& args) const { return Shell(Base() + " " + args + " 2>&1"); }

  // Starts session "demo" running "sh script" in a UTF-8 locale, on a
  // terminal of columns x lines; tries again when the session did not come
  // up.
  void StartSession(const std::string& script, int lines = 25, int columns = 80) const {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Command("new-session -d -s demo -x " + std::to_string(columns) + " -y " + std::to_string(lines) +
              " -e LANG=C.UTF-8 -e LC_ALL=C.UTF-8 \"sh '" + script + "'\"");
      if (Command("has-session -t demo && echo up").find("up") != std::string::npos) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // The visible screen, with its colours as escape sequences if asked.
  std::string Screen(bool colours = false) const {
    return Command(std::string("capture-pane -p ") + (colours ? "-e " : "") + "-t demo");
  }

  // Waits up to 10 s (the sanitizer build runs these beside every other
  // test) for text to show on the screen.
  bool WaitFor(const std::string& text, bool colours = false) const {
    for (int i = 0; i < 400; ++i) {
      if (Screen(colours).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

 private:
  std::string Base() const { return "tmux -u -S '" + socket_ + "' -f '" + config_ + "'"; }
  std::string socket_, config_;
};

}  // namespace test_support
