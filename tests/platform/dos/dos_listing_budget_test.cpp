// The listings of directories a program has left are dropped once all of
// them hold more names than the layer keeps (a few thousand), and a name in
// a directory being searched is looked up through the search's own lookup:
// whatever is dropped, kept or remembered, every answer is the host's as it
// stands, with the change notification seen through the ring or polled, or
// the status checks alone.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/platform/dos/drive_fixture.h"

namespace {

class DosListingBudget : public UnderEachUpkeep {};

void CreateFiles(const std::string& dir, int count) {
  dos::File f;
  for (int i = 0; i < count; ++i) {
    const std::string name = dir + "\\F" + std::to_string(i) + ".DAT";
    ASSERT_EQ(Code(dos::Create(name, f)), 0) << name;
    ASSERT_EQ(Code(dos::Close(f)), 0);
  }
}

std::set<std::string> Found(const std::string& pattern) {
  std::set<std::string> names;
  dos::SearchRec rec;
  for (std::error_code ec = dos::FindFirst(pattern, dos::faDirectory, rec); !ec; ec = dos::FindNext(rec))
    if (rec.Name != "." && rec.Name != "..") names.insert(rec.Name);
  return names;
}

// Six directories of 1,000 new files each, one after the other (the first
// ones' listings dropped on the way), then another program's changes in
// the first, in the last and above both.
TEST_P(DosListingBudget, DirectoriesLeftAndCurrentFollowTheHost) {
  DriveTree t;
  dos::InitDrives();
  t.File("c/TOP/D0/SUB/KEEP.TXT");
  uint8_t attr = 0;
  ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\D0\\SUB\\KEEP.TXT", attr)), 0);
  for (int d = 0; d < 6; ++d) {
    ASSERT_EQ(Code(dos::MakeDir("C:\\TOP\\D" + std::to_string(d))), d == 0 ? dos::errAccessDenied : 0);
    CreateFiles("C:\\TOP\\D" + std::to_string(d), 1000);
  }
  // In a directory left long ago: a file gone, one new, the subdirectory
  // replaced.
  fs::remove(t.P("c/TOP/D0/F7.DAT"));
  t.File("c/TOP/D0/THEIRS.TXT");
  fs::rename(t.P("c/TOP/D0/SUB"), t.P("c/TOP/D0/SUB.OLD"));
  t.File("c/TOP/D0/SUB/NEW.TXT");
  EXPECT_EQ(dos::GetAttributes("C:\\TOP\\D0\\F7.DAT", attr), dos::errFileNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\TOP\\D0\\F8.DAT", attr)), 0);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\TOP\\D0\\THEIRS.TXT", attr)), 0);
  EXPECT_EQ(dos::GetAttributes("C:\\TOP\\D0\\SUB\\KEEP.TXT", attr), dos::errFileNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\TOP\\D0\\SUB\\NEW.TXT", attr)), 0);
  std::set<std::string> d0 = Found("C:\\TOP\\D0\\*.*");
  EXPECT_EQ(d0.size(), 1000u + 2u);  // 999 of ours, THEIRS.TXT, SUB and SUB.OLD
  EXPECT_EQ(d0.count("F7.DAT"), 0u);
  EXPECT_EQ(d0.count("SUB.OLD"), 1u);
  // The directory in use: another program's new file and deletion.
  t.File("c/TOP/D5/LAST.TXT");
  fs::remove(t.P("c/TOP/D5/F999.DAT"));
  EXPECT_EQ(Code(dos::GetAttributes("C:\\TOP\\D5\\LAST.TXT", attr)), 0);
  EXPECT_EQ(dos::GetAttributes("C:\\TOP\\D5\\F999.DAT", attr), dos::errFileNotFound);
  // Everything above both replaced by another tree of the same name.
  fs::rename(t.P("c/TOP"), t.P("c/TOP.OLD"));
  t.File("c/TOP/D5/OTHER.TXT");
  EXPECT_EQ(dos::GetAttributes("C:\\TOP\\D5\\F1.DAT", attr), dos::errFileNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\TOP\\D5\\OTHER.TXT", attr)), 0);
  EXPECT_EQ(dos::GetAttributes("C:\\TOP\\D0\\F8.DAT", attr), dos::errPathNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\TOP.OLD\\D0\\F8.DAT", attr)), 0);
}

// One directory holding more names than all listings together keep: it is
// the one in use, so it stays whole, and goes on following the host.
TEST_P(DosListingBudget, DirectoryLargerThanTheBudget) {
  DriveTree t;
  dos::InitDrives();
  ASSERT_EQ(Code(dos::MakeDir("C:\\BIG")), 0);
  CreateFiles("C:\\BIG", 6000);
  t.File("c/BIG/THEIRS.TXT");
  fs::remove(t.P("c/BIG/F3.DAT"));
  uint8_t attr = 0;
  EXPECT_EQ(Code(dos::GetAttributes("C:\\BIG\\THEIRS.TXT", attr)), 0);
  EXPECT_EQ(dos::GetAttributes("C:\\BIG\\F3.DAT", attr), dos::errFileNotFound);
  EXPECT_EQ(Code(dos::GetAttributes("C:\\BIG\\F5999.DAT", attr)), 0);
  EXPECT_EQ(Found("C:\\BIG\\*.*").size(), 6000u);
}

// A tree walk's deletions in the directory it searches, with another
// program's changes between them: a name gone, a name come in another case,
// a file become a directory, and the directory itself replaced.
TEST_P(DosListingBudget, DeletionsInTheSearchedDirectoryFollowTheHost) {
  DriveTree t;
  dos::InitDrives();
  std::vector<std::string> names{"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"};
  for (const std::string& name : names) t.File("c/W/" + name, "old");
  dos::SearchRec rec;
  ASSERT_EQ(Code(dos::FindFirst("C:\\W\\*.*", 0, rec)), 0);
  ASSERT_EQ(Code(dos::Delete("C:\\W\\" + rec.Name)), 0);
  names.erase(std::find(names.begin(), names.end(), rec.Name));
  const std::string gone = names[0], other = names[1], last = names[2];
  fs::remove(t.P("c/W/" + gone));
  EXPECT_EQ(dos::Delete("C:\\W\\" + gone), dos::errFileNotFound);
  t.File("c/W/new.dat");
  EXPECT_EQ(Code(dos::Delete("C:\\W\\NEW.DAT")), 0);
  EXPECT_FALSE(t.Exists("c/W/new.dat"));
  fs::remove(t.P("c/W/" + other));
  t.Dir("c/W/" + other);
  EXPECT_EQ(dos::Delete("C:\\W\\" + other), dos::errAccessDenied);
  fs::rename(t.P("c/W"), t.P("c/W.OLD"));
  t.File("c/W/" + last, "new");
  EXPECT_EQ(Code(dos::Delete("C:\\W\\" + last)), 0);
  EXPECT_FALSE(t.Exists("c/W/" + last));
  EXPECT_EQ(t.Read("c/W.OLD/" + last), "old");
  EXPECT_EQ(dos::Delete("C:\\W\\" + names[3]), dos::errFileNotFound);
}

INSTANTIATE_TEST_SUITE_P(Listings, DosListingBudget,
                         ::testing::Values(Upkeep::Notified, Upkeep::NotifiedPolled, Upkeep::StatusChecked), UpkeepName);

}  // namespace
