// A temporary host tree with drive C (Host/c) and drive D (Host/d) mapped
// and a directory outside both (Host/outside), the working directory at
// C's root. Every other drive is unmapped.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/host.h"

namespace fs = std::filesystem;

// How the layer keeps its listings current: the change notification seen
// through a completion ring (where the kernel gives one) or through a host
// call per lookup, or the directories' status. Takes effect at the next
// dos::InitDrives; Notified through the ring is the default.
enum class Upkeep { Notified, NotifiedPolled, StatusChecked };

inline void UseUpkeep(Upkeep u) {
  dos::UseChangeNotification(u != Upkeep::StatusChecked);
  dos::UseCompletionRing(u == Upkeep::Notified);
}

inline const char* UpkeepName(const ::testing::TestParamInfo<Upkeep>& info) {
  switch (info.param) {
    case Upkeep::Notified: return "Notified";
    case Upkeep::NotifiedPolled: return "NotifiedPolled";
    case Upkeep::StatusChecked: return "StatusChecked";
  }
  return "Unknown";
}

// A test run under each way of keeping the listings current, the default
// way put back after it.
class UnderEachUpkeep : public ::testing::TestWithParam<Upkeep> {
 protected:
  void SetUp() override { UseUpkeep(GetParam()); }
  void TearDown() override { UseUpkeep(Upkeep::Notified); }
};

// The descriptors of this process that lead to dir or into it, sorted: what
// the layer holds on a drive between calls.
inline std::vector<std::string> DescriptorsInto(const std::string& dir) {
  std::vector<std::string> found;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return {"cannot list /proc/self/fd"};
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string t(target, static_cast<std::size_t>(n));
    if (t == dir || t.rfind(dir + "/", 0) == 0) found.push_back(t);
  }
  closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

class DriveTree {
 public:
  std::string Host;  // the temporary directory

  DriveTree() {
    char tmpl[] = "/tmp/velta-dos-XXXXXX";
    char* made = mkdtemp(tmpl);
    if (made == nullptr) std::abort();
    Host = fs::canonical(made).string();
    fs::create_directories(Host + "/c");
    fs::create_directories(Host + "/d");
    fs::create_directories(Host + "/outside");
    char cwd[PATH_MAX];
    OldCwd = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "/";
    for (char x = 'A'; x <= 'Z'; ++x) unsetenv((std::string("DOS_DRIVE_") + x).c_str());
    setenv("DOS_DRIVE_C", (Host + "/c").c_str(), 1);
    setenv("DOS_DRIVE_D", (Host + "/d").c_str(), 1);
    Chdir("c");
    dos::ClearFaults();
  }
  ~DriveTree() {
    if (chdir(OldCwd.c_str()) != 0) std::abort();
    dos::ClearFaults();
    test_support::RemoveHostTree(Host);
    dos::InitDrives();
  }
  DriveTree(const DriveTree&) = delete;
  DriveTree& operator=(const DriveTree&) = delete;

  std::string P(const std::string& rel) const { return Host + "/" + rel; }

  // Changes the host working directory (relative to Host) and reads the
  // drives again.
  void Chdir(const std::string& rel) {
    if (chdir(P(rel).c_str()) != 0) std::abort();
    dos::InitDrives();
  }
  void File(const std::string& rel, const std::string& content = "x") const {
    fs::create_directories(fs::path(P(rel)).parent_path());
    std::ofstream(P(rel), std::ios::binary) << content;
  }
  void Dir(const std::string& rel) const { fs::create_directories(P(rel)); }
  void ReadOnly(const std::string& rel) const {
    fs::permissions(P(rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  void Link(const std::string& target, const std::string& rel) const { fs::create_symlink(target, P(rel)); }
  bool Exists(const std::string& rel) const { return fs::exists(fs::symlink_status(P(rel))); }
  std::string Read(const std::string& rel) const {
    std::ifstream in(P(rel), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string OldCwd;
};

inline int Code(std::error_code ec) { return ec.value(); }
