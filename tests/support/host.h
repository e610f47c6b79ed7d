// Host-side helpers for tests that work on real files in temporary
// directories and run the built programs.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

namespace fs = std::filesystem;

// Moves the test process into a mount namespace of its own, once, so that a
// file system it mounts is seen by no other process and goes away with it.
// Other programs' mounts and unmounts change the mount table that the DOS
// layer watches, and make it read every listing again: tests running side
// by side must not do that to each other. False where the process may not
// (not root, or no namespaces here).
inline bool OwnMountNamespace() {
  static const bool ok = ::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0 &&
                         ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return ok;
}

// Removes a tree a test made, giving back the owner write bits first so
// that read-only entries go too, whoever runs the tests. Links are not
// followed.
inline void RemoveHostTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(root, ec);
}

// A fresh directory below the system's temporary directory, removed with
// everything in it when the test is done.
struct TempDir {
  fs::path Path;
  explicit TempDir(const std::string& prefix = "velta-test") {
    std::string t = (fs::temp_directory_path() / (prefix + "-XXXXXX")).native();
    if (::mkdtemp(t.data()) == nullptr) std::abort();
    Path = t;
  }
  ~TempDir() { RemoveHostTree(Path); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string ReadHostFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Writes bytes to p, creating the directories on the way.
inline void WriteHostFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Makes a chain of count directories, each named name, below the existing
// directory base, one from the other, so that the chain may go far deeper
// than one host path can spell; with a leaf name, a file of that name and
// content at the bottom. False when the host refused a step.
inline bool MakeDeepDirs(const fs::path& base, const std::string& name, int count, const std::string& leaf = "",
                         const std::string& content = "") {
  int fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < count && fd >= 0; ++i) {
    int next = ::mkdirat(fd, name.c_str(), 0777) == 0 ? ::openat(fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  bool ok = true;
  if (!leaf.empty()) {
    int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ok = file >= 0 && ::write(file, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    if (file >= 0) ::close(file);
  }
  ::close(fd);
  return ok;
}

struct RunResult {
  int Exit = -1;  // the exit code, or 128 + the signal that ended it
  std::string Out, Err;
};

// Runs the program with args, input as its standard input, and collects its
// exit code and both outputs. inChild runs in the child before the program
// starts (to set its working directory, environment or limits).
inline RunResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& input = "",
                            const std::function<void()>& inChild = {}) {
  TempDir capture("velta-run");
  const fs::path inPath = capture.Path / "in", outPath = capture.Path / "out", errPath = capture.Path / "err";
  WriteHostFile(inPath, input);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(::open(inPath.c_str(), O_RDONLY), 0);
    ::dup2(::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    if (inChild) inChild();
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult r;
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.Out = ReadHostFile(outPath);
  r.Err = ReadHostFile(errPath);
  return r;
}

}  // namespace test_support
