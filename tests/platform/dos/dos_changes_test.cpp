// The change queue: another program's changes in a watched directory are
// seen at the next call, also where they reach the layer together with the
// notices of its own changes, and where nothing on this side enters the
// host between the other program's change and the call.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "tests/platform/dos/drive_fixture.h"

namespace {

class DosChanges : public ::testing::TestWithParam<Upkeep> {
 protected:
  void SetUp() override { UseUpkeep(GetParam()); }
  void TearDown() override { UseUpkeep(Upkeep::Notified); }
};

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

INSTANTIATE_TEST_SUITE_P(Listings, DosChanges,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

}  // namespace
