// A search of entries' kinds alone (FindWhat::Kinds), which the directory's
// listing answers where the change notification keeps it current: another
// program's change between find first and find next is told as a search of
// everything tells it, with the change notification seen through the ring
// or polled, or the status checks alone, whether the search holds its
// directory or reaches it again; and a file made read-only through another
// of its names (which raises no notice in the searched directory) is still
// refused by the deletion that follows.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"
#include "tests/support/host.h"

namespace {

class DosFindKinds : public ::testing::TestWithParam<Upkeep> {
 protected:
  // What a test mounts is mounted in a mount namespace of the test's own,
  // entered before the drives are first read, so that the layer watches
  // the mount table the test changes.
  static void SetUpTestSuite() { test_support::OwnMountNamespace(); }
  void SetUp() override { UseUpkeep(GetParam()); }
  void TearDown() override { UseUpkeep(Upkeep::Notified); }
};

struct Found {
  uint8_t Attr = 0;
  uint32_t Size = 0;
  bool operator==(const Found& o) const { return Attr == o.Attr && Size == o.Size; }
};
using Entries = std::map<std::string, Found>;

// c/V with plain files, a directory and a file that has a second name
// outside the drive.
void MakeTree(const DriveTree& t) {
  for (const char* n : {"A", "B", "C", "E", "F", "G"}) t.File(std::string("c/V/") + n, "12345");
  t.Dir("c/V/D");
  t.File("c/V/D/IN");
  fs::create_hard_link(t.P("c/V/A"), t.P("outside/A"));
}

// Another program's change, made after find first gave its first entry.
struct Change {
  const char* What;
  void (*Make)(const DriveTree& t);
};

const Change kChanges[] = {
    {"nothing", [](const DriveTree&) {}},
    {"a file gone", [](const DriveTree& t) { fs::remove(t.P("c/V/B")); }},
    {"a file become a directory",
     [](const DriveTree& t) {
       fs::remove(t.P("c/V/C"));
       t.Dir("c/V/C");
     }},
    {"a directory become a file",
     [](const DriveTree& t) {
       fs::remove_all(t.P("c/V/D"));
       t.File("c/V/D", "1");
     }},
    {"a file become a link to a directory outside",
     [](const DriveTree& t) {
       fs::remove(t.P("c/V/E"));
       t.Link(t.P("outside"), "c/V/E");
     }},
    {"a name come back in lower case",
     [](const DriveTree& t) {
       fs::remove(t.P("c/V/F"));
       t.File("c/V/f");
     }},
    {"a file renamed in the directory", [](const DriveTree& t) { fs::rename(t.P("c/V/G"), t.P("c/V/G2")); }},
    {"a file system mounted on the subdirectory and another file bound over a file",
     [](const DriveTree& t) {
       // Where this may mount (root, in a mount namespace of its own).
       if (!test_support::OwnMountNamespace()) return;
       t.File("outside/BIG", "123456789");
       EXPECT_EQ(mount("tmpfs", t.P("c/V/D").c_str(), "tmpfs", 0, "size=64k"), 0);
       EXPECT_EQ(mount(t.P("outside/BIG").c_str(), t.P("c/V/C").c_str(), nullptr, MS_BIND, nullptr), 0);
     }},
    {"made read-only through its name outside",
     [](const DriveTree& t) { fs::permissions(t.P("outside/A"), fs::perms::owner_read); }},
    {"the directory moved away and another in its place, looked up since",
     [](const DriveTree& t) {
       fs::rename(t.P("c/V"), t.P("c/V.OLD"));
       t.Dir("c/V/A");
       t.File("c/V/D");
       t.File("c/V/NEW");
       uint8_t attr = 0;
       EXPECT_EQ(Code(dos::GetAttributes("C:\\V\\NEW", attr)), 0);
     }},
};

// The entries a search of C:\V\*.* finds, change made after its first.
Entries Search(dos::FindWhat what, const Change& change, const DriveTree& t) {
  Entries found;
  dos::SearchRec rec;
  std::error_code ec = dos::FindFirst("C:\\V\\*.*", dos::faDirectory, rec, what);
  EXPECT_EQ(Code(ec), 0);
  EXPECT_EQ(rec.Name, ".");
  change.Make(t);
  for (; !ec; ec = dos::FindNext(rec)) found[rec.Name] = Found{rec.Attr, rec.Size};
  EXPECT_EQ(ec, dos::errNoMoreFiles);
  return found;
}

TEST_P(DosFindKinds, AnotherProgramsChangeIsToldAsASearchOfEverythingTellsIt) {
  std::vector<dos::SearchRec> others(16);
  for (const Change& change : kChanges) {
    for (int held = 0; held <= 1; ++held) {
      SCOPED_TRACE(std::string(change.What) + (held ? ", held" : ", reached again"));
      Entries of[2];
      for (int k = 0; k < 2; ++k) {
        DriveTree t;
        MakeTree(t);
        dos::InitDrives();
        if (!held) {
          for (std::size_t i = 0; i < others.size(); ++i) {
            t.File("c/OTHER" + std::to_string(i) + "/F");
            ASSERT_EQ(Code(dos::FindFirst("C:\\OTHER" + std::to_string(i) + "\\*.*", 0, others[i])), 0);
          }
        }
        of[k] = Search(k == 0 ? dos::FindWhat::Everything : dos::FindWhat::Kinds, change, t);
        for (const char* mounted : {"c/V/C", "c/V/D"}) umount2(t.P(mounted).c_str(), MNT_DETACH);
        for (dos::SearchRec& r : others) r = dos::SearchRec{};
      }
      const Entries& everything = of[0];
      const Entries& kinds = of[1];
      Entries expected = everything;
      for (auto& [name, f] : expected) {
        f.Attr &= static_cast<uint8_t>(~dos::faReadOnly);
        f.Size = 0;
      }
      EXPECT_EQ(kinds, expected);
      // What each change leaves for the kinds, spelled out. A search that
      // holds its directory goes on in it when it moves; one that reaches it
      // again meets the other directory in its place, where of the first
      // one's names A is a directory now and D a file.
      const std::string what = change.What;
      const bool elsewhere = !held && what.rfind("the directory moved", 0) == 0;
      auto attr = [&](const std::string& name) { return kinds.count(name) ? kinds.at(name).Attr : -1; };
      auto plain = [&](bool gone) { return gone || elsewhere ? -1 : dos::faArchive; };
      EXPECT_EQ(attr("B"), plain(what == "a file gone"));
      EXPECT_EQ(attr("C"), what == "a file become a directory" ? dos::faDirectory : plain(false));
      EXPECT_EQ(attr("D"), what == "a directory become a file" || elsewhere ? dos::faArchive : dos::faDirectory);
      EXPECT_EQ(attr("E"), plain(false));
      EXPECT_EQ(attr("F"), plain(what == "a name come back in lower case"));
      EXPECT_EQ(attr("f"), -1);  // never in the snapshot
      EXPECT_EQ(attr("G"), plain(what == "a file renamed in the directory"));
      EXPECT_EQ(attr("NEW"), -1);  // not in the snapshot either
      const bool readOnly = what == "made read-only through its name outside";
      EXPECT_EQ(everything.at("A").Attr, elsewhere  ? dos::faDirectory
                                         : readOnly ? dos::faArchive | dos::faReadOnly
                                                    : dos::faArchive);
      EXPECT_EQ(everything.at("A").Size, elsewhere ? 0u : 5u);
      EXPECT_EQ(attr("A"), elsewhere ? dos::faDirectory : dos::faArchive);
      if (what.rfind("a file system mounted", 0) == 0 && test_support::OwnMountNamespace()) {
        EXPECT_EQ(everything.at("C").Size, 9u);  // the file bound over it
      }
    }
  }
}

// The remover's steps, a file found and then deleted, with its other name
// outside the drive made read-only in between, before find next or after
// it: the deletion looks at the file itself and refuses it, in the
// searched directory and through its remembered lookup alike.
TEST_P(DosFindKinds, ReadOnlyThroughAnotherNameIsRefusedByTheDeletion) {
  for (int when = 0; when < 2; ++when) {
    SCOPED_TRACE(when == 0 ? "before find next" : "after find next");
    DriveTree t;
    MakeTree(t);
    dos::InitDrives();
    dos::SearchRec rec;
    ASSERT_EQ(Code(dos::FindFirst("C:\\V\\*.*", dos::faDirectory, rec, dos::FindWhat::Kinds)), 0);
    ASSERT_EQ(rec.Name, ".");
    if (when == 0) fs::permissions(t.P("outside/A"), fs::perms::owner_read);
    bool refused = false;
    for (std::error_code ec = dos::FindNext(rec); !ec; ec = dos::FindNext(rec)) {
      if ((rec.Attr & dos::faDirectory) != 0) continue;
      EXPECT_EQ(rec.Attr, dos::faArchive) << rec.Name;
      if (rec.Name == "A" && when == 1) fs::permissions(t.P("outside/A"), fs::perms::owner_read);
      const std::error_code deleted = dos::Delete("C:\\V\\" + rec.Name);
      if (rec.Name == "A") {
        EXPECT_EQ(deleted, dos::errAccessDenied);
        refused = true;
      } else {
        EXPECT_EQ(Code(deleted), 0) << rec.Name;
      }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(t.Exists("c/V/A"));
    EXPECT_FALSE(t.Exists("c/V/B"));
  }
}

INSTANTIATE_TEST_SUITE_P(Listings, DosFindKinds,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

}  // namespace
