// The change queue: another program's changes in a watched directory are
// seen at the next call, also where they reach the layer together with the
// notices of its own changes, and where nothing on this side enters the
// host between the other program's change and the call.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"

namespace {

class DosChanges : public UnderEachUpkeep {};

// Another program creates and deletes a file in a watched directory while
// this one waits for it in a loop that makes no host call; the next call
// must see the change already. The two take turns through shared memory.
TEST_P(DosChanges, AnotherProgramsChangeSeenWithNoHostCallBetween) {
  DriveTree t;
  dos::InitDrives();
  t.Dir("c/DIR");
  t.File("c/DIR/KEEP");
  uint8_t attr = 0;
  ASSERT_EQ(dos::GetAttributes("C:\\DIR\\F", attr), dos::errFileNotFound);
  void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* turn = new (shared) std::atomic<int>(0);
  constexpr int kTurns = 1000;
  const std::string file = t.P("c/DIR/F");
  const pid_t pid = fork();
  if (pid == 0) {
    // Odd turns: the file is made; even ones: it goes.
    for (int i = 1; i <= kTurns; ++i) {
      while (turn->load() != 2 * i - 1) {
      }
      if (i % 2 == 1) {
        const int fd = open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
        if (fd < 0) _exit(1);
        close(fd);
      } else if (unlink(file.c_str()) != 0) {
        _exit(1);
      }
      turn->store(2 * i);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  int missed = 0;
  for (int i = 1; i <= kTurns; ++i) {
    turn->store(2 * i - 1);
    while (turn->load() != 2 * i) {
    }
    const std::error_code ec = dos::GetAttributes("C:\\DIR\\F", attr);
    if (i % 2 == 1 ? ec.value() != 0 : ec != dos::errFileNotFound) ++missed;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  munmap(shared, sizeof(std::atomic<int>));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(missed, 0);
}

// This program changes a name in a watched directory and, before its next
// call, another program changes the same directory: both notices reach the
// layer in the same read, the program's own first. What the next calls see
// is the host's tree.
TEST_P(DosChanges, AnotherProgramsChangeInTheSameReadAsTheProgramsOwn) {
  enum class Mine { Create, CreateTwo, Delete, Rename };
  struct Row {
    const char* What;
    Mine Own;
    std::function<void(const DriveTree&)> Theirs;
    // Names in C:\DIR and what is seen there: 2 (not found), 0 (a file) or
    // faDirectory.
    std::vector<std::pair<const char*, int>> Seen;
  };
  const auto gone = [](const char* rel) { return [rel](const DriveTree& t) { fs::remove(t.P(rel)); }; };
  const std::vector<Row> rows = {
      {"own create, their delete", Mine::Create, gone("c/DIR/NEW"), {{"NEW", 2}, {"OLD", 0}}},
      {"own create, their delete and a directory in its place",
       Mine::Create,
       [](const DriveTree& t) {
         fs::remove(t.P("c/DIR/NEW"));
         t.Dir("c/DIR/NEW");
       },
       {{"NEW", dos::faDirectory}}},
      {"own create, their delete and create again",
       Mine::Create,
       [](const DriveTree& t) {
         fs::remove(t.P("c/DIR/NEW"));
         t.File("c/DIR/NEW");
       },
       {{"NEW", 0}}},
      {"own create, their rename of it",
       Mine::Create,
       [](const DriveTree& t) { fs::rename(t.P("c/DIR/NEW"), t.P("c/DIR/MOVED")); },
       {{"NEW", 2}, {"MOVED", 0}}},
      {"own create, their create of another",
       Mine::Create,
       [](const DriveTree& t) { t.File("c/DIR/OTHER"); },
       {{"NEW", 0}, {"OTHER", 0}}},
      {"own create, their delete of another", Mine::Create, gone("c/DIR/OLD"), {{"NEW", 0}, {"OLD", 2}}},
      {"two own creates, their delete of the last", Mine::CreateTwo, gone("c/DIR/NEW"), {{"NEW", 2}, {"NEW2", 0}}},
      {"two own creates, their delete of the one before", Mine::CreateTwo, gone("c/DIR/NEW2"), {{"NEW", 0}, {"NEW2", 2}}},
      {"own delete, their create again", Mine::Delete, [](const DriveTree& t) { t.File("c/DIR/OLD"); }, {{"OLD", 0}}},
      {"own delete, their directory of the name",
       Mine::Delete,
       [](const DriveTree& t) { t.Dir("c/DIR/OLD"); },
       {{"OLD", dos::faDirectory}}},
      {"own rename, their delete of the new name", Mine::Rename, gone("c/DIR/NEW"), {{"NEW", 2}, {"OLD", 2}}},
      {"own rename, their create of the old name",
       Mine::Rename,
       [](const DriveTree& t) { t.File("c/DIR/OLD"); },
       {{"NEW", 0}, {"OLD", 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.What);
    DriveTree t;
    t.File("c/DIR/OLD");
    dos::InitDrives();
    uint8_t attr = 0;
    // The listing read and watched, the names to come known absent.
    ASSERT_EQ(Code(dos::GetAttributes("C:\\DIR\\OLD", attr)), 0);
    ASSERT_EQ(dos::GetAttributes("C:\\DIR\\NEW", attr), dos::errFileNotFound);
    dos::File f;
    switch (row.Own) {
      case Mine::CreateTwo:
        ASSERT_EQ(Code(dos::Create("C:\\DIR\\NEW2", f)), 0);
        ASSERT_EQ(Code(dos::Close(f)), 0);
        [[fallthrough]];
      case Mine::Create:
        ASSERT_EQ(Code(dos::Create("C:\\DIR\\NEW", f)), 0);
        ASSERT_EQ(Code(dos::Close(f)), 0);
        break;
      case Mine::Delete: ASSERT_EQ(Code(dos::Delete("C:\\DIR\\OLD")), 0); break;
      case Mine::Rename: ASSERT_EQ(Code(dos::Rename("C:\\DIR\\OLD", "C:\\DIR\\NEW")), 0); break;
    }
    row.Theirs(t);
    for (const auto& [name, want] : row.Seen) {
      SCOPED_TRACE(name);
      const std::error_code ec = dos::GetAttributes(std::string("C:\\DIR\\") + name, attr);
      if (want == 2) {
        EXPECT_EQ(ec, dos::errFileNotFound);
      } else {
        ASSERT_EQ(Code(ec), 0);
        EXPECT_EQ(attr & dos::faDirectory, want);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, DosChanges,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

}  // namespace
