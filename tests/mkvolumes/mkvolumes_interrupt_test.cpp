// mkvolumes stopped at any moment, or run twice at once: no temporary stays
// behind and the set is whole.
#include "tests/mkvolumes/mkvolumes_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Interrupted runs

// mkvolumes started in the background, its outputs going to files.
struct Background {
  pid_t Pid = -1;
  TempDir Capture{"mkvolumes-bg"};
  std::string Err() const { return ReadFile(Capture.Path / "err"); }
};

void Start(Background& b, const std::vector<std::string>& args) {
  const fs::path out = b.Capture.Path / "out", err = b.Capture.Path / "err";
  b.Pid = ::fork();
  if (b.Pid == 0) {
    // A group of its own: a stopped child in the test's group would be sent
    // SIGHUP and SIGCONT when another process's exit leaves that group
    // orphaned (the test runner's groups often are).
    ::setpgid(0, 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    std::vector<std::string> words{MKVOLUMES_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(MKVOLUMES_PATH, argv.data());
    ::_exit(127);
  }
}

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().native());
  std::sort(v.begin(), v.end());
  return v;
}

bool IsTemporary(const std::string& name) { return name.rfind(".mkvolumes-", 0) == 0; }

std::vector<std::string> Temporaries(const fs::path& dir) {
  std::vector<std::string> v;
  for (const auto& e : fs::directory_iterator(dir))
    if (IsTemporary(e.path().filename().native())) v.push_back(e.path().filename().native());
  std::sort(v.begin(), v.end());
  return v;
}

// Starts mkvolumes on args and stops it (SIGSTOP) as soon as it has made
// its nth temporary volume in dir; false when it ended before.
bool StartAndStopAt(Background& b, const std::vector<std::string>& args, const fs::path& dir, int nth) {
  const int in = ::inotify_init1(IN_CLOEXEC);
  if (in < 0 || ::inotify_add_watch(in, dir.c_str(), IN_CREATE) < 0) return false;
  Start(b, args);
  int seen = 0;
  alignas(inotify_event) char buf[4096];
  while (seen < nth) {
    pollfd p{in, POLLIN, 0};
    if (::poll(&p, 1, 100) == 0) {
      int status = 0;
      if (::waitpid(b.Pid, &status, WNOHANG) == b.Pid) break;
      continue;
    }
    const ssize_t n = ::read(in, buf, sizeof buf);
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      if (e->len > 0 && IsTemporary(e->name) && ++seen == nth) ::kill(b.Pid, SIGSTOP);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  ::close(in);
  if (seen < nth) return false;
  int status = 0;
  return ::waitpid(b.Pid, &status, WUNTRACED) == b.Pid && WIFSTOPPED(status);
}

// A tree of about 32 MB (sparse, so it costs little disk), 24 volumes of a
// 1.44M diskette, and an older set of 3 volumes in out.
void MakeLargeTreeAndOldSet(const fs::path& src, const fs::path& out) {
  kTrees.at("one")(src);
  ASSERT_EQ(RunTool({"--size", "10", src.native(), out.native()}).Exit, 0);
  WriteFile(src / "BIG.DAT", "");
  fs::resize_file(src / "BIG.DAT", 32u << 20);
}

TEST(PackInterrupt, TemporariesGoOnEveryWayOut) {
  struct Case {
    int Signal;
    int StopAt;  // the temporary volume being written when the signal comes
  } cases[] = {{SIGINT, 1}, {SIGTERM, 1}, {SIGHUP, 1}, {SIGINT, 24}, {SIGTERM, 24}};
  // At the last volume the run may be replacing the old set already: it
  // then finishes that first, and the new set is whole.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "signal " << c.Signal << " at volume " << c.StopAt);
    TempDir t;
    const fs::path src = t.Path / "src", out = t.Path / "out";
    MakeLargeTreeAndOldSet(src, out);
    const auto before = Snapshot(out);
    Background b;
    ASSERT_TRUE(StartAndStopAt(b, {src.native(), out.native()}, out, c.StopAt)) << b.Err();
    EXPECT_FALSE(Temporaries(out).empty());
    ::kill(b.Pid, c.Signal);
    ::kill(b.Pid, SIGCONT);
    int status = 0;
    ASSERT_EQ(::waitpid(b.Pid, &status, 0), b.Pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.Signal) << status << " " << b.Err();
    EXPECT_NE(b.Err().find("interrupted"), std::string::npos) << b.Err();
    if (b.Err().find("already in place") != std::string::npos) {
      EXPECT_EQ(c.StopAt, 24);
      EXPECT_TRUE(Temporaries(out).empty());
      EXPECT_EQ(ReadSet(out, "VELTA", 24).size(), 2u);
    } else {
      EXPECT_TRUE(Snapshot(out) == before) << testing::PrintToString(Names(out));
    }
  }
}

// A run that could not clean up (killed) leaves its temporaries; the next
// run into that directory removes them, and only them.
TEST(PackInterrupt, StaleTemporariesGoWithTheNextRun) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  MakeLargeTreeAndOldSet(src, out);
  Background b;
  ASSERT_TRUE(StartAndStopAt(b, {src.native(), out.native()}, out, 3));
  ::kill(b.Pid, SIGKILL);
  int status = 0;
  ::waitpid(b.Pid, &status, 0);
  // The stop comes as the third volume is seen; under load the run may have
  // begun a fourth by then.
  ASSERT_GE(Temporaries(out).size(), 3u);
  WriteFile(out / ".mkvolumes-DEMO-a1B2c3", "another base's, as stale");
  WriteFile(out / ".mkvolumes-notes", "not a temporary volume");
  WriteFile(out / ".mkvolumes-VELTA-abc", "not a temporary volume");
  fs::create_directories(out / ".mkvolumes-VELTA-dir123");

  fs::remove(src / "BIG.DAT");
  const RunResult r = RunTool({src.native(), out.native()});
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_NE(r.Err.find("stale"), std::string::npos) << r.Err;
  EXPECT_EQ(Temporaries(out),
            (std::vector<std::string>{".mkvolumes-VELTA-abc", ".mkvolumes-VELTA-dir123", ".mkvolumes-notes"}));
  EXPECT_EQ(ReadSet(out, "VELTA", 1).size(), 1u);
}

// The temporaries of a run that is still going are not stale: a second run
// into the same directory waits for the first to end before it sweeps.
TEST(PackInterrupt, ARunWaitsForTheOneBefore) {
  TempDir t;
  const fs::path src = t.Path / "src", out = t.Path / "out";
  kTrees.at("one")(src);
  fs::create_directories(out);
  WriteFile(out / ".mkvolumes-VELTA-Xy12Z9", "a running run's");
  const int held = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Background b;
  Start(b, {src.native(), out.native()});
  for (int i = 0; i < 1000 && b.Err().find("waiting") == std::string::npos; ++i) ::usleep(10000);
  EXPECT_NE(b.Err().find("waiting"), std::string::npos) << b.Err();
  EXPECT_TRUE(fs::exists(out / ".mkvolumes-VELTA-Xy12Z9"));
  EXPECT_FALSE(fs::exists(out / "VELTA.1"));
  ::close(held);
  int status = 0;
  ASSERT_EQ(::waitpid(b.Pid, &status, 0), b.Pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << b.Err();
  EXPECT_TRUE(Temporaries(out).empty());
  EXPECT_EQ(ReadSet(out, "VELTA", 1).size(), 1u);
}

}  // namespace
