// Find first and find next: masks, wildcards, names, changes during a search.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "dos_internal.h"
#include "tests/platform/dos/drive_fixture.h"

namespace {

// ----------------------------------------------------------------------- find

std::vector<std::string> FindNames(const std::string& pattern, uint8_t mask) {
  std::vector<std::string> names;
  dos::SearchRec rec;
  std::error_code ec = dos::FindFirst(pattern, mask, rec);
  while (!ec) {
    names.push_back(rec.Name);
    ec = dos::FindNext(rec);
  }
  EXPECT_EQ(ec, dos::errNoMoreFiles);
  std::sort(names.begin(), names.end());
  return names;
}

using Names = std::vector<std::string>;

TEST(DosFind, MaskSelectsEntries) {
  DriveTree t;
  t.File("c/ROOTFILE");
  t.File("c/V/A.TXT", "12345");
  t.File("c/V/RO.TXT");
  t.ReadOnly("c/V/RO.TXT");
  t.File("c/V/.HIDDEN");
  t.Dir("c/V/SUB");
  t.Link("A.TXT", "c/V/LINK");
  EXPECT_EQ(FindNames("C:\\V\\*.*", dos::faDirectory), (Names{".", "..", "A.TXT", "LINK", "RO.TXT", "SUB"}));
  EXPECT_EQ(FindNames("C:\\V\\*.*", 0), (Names{"A.TXT", "LINK", "RO.TXT"}));
  EXPECT_EQ(FindNames("C:\\V\\*.*", dos::faDirectory | dos::faHidden),
            (Names{".", "..", ".HIDDEN", "A.TXT", "LINK", "RO.TXT", "SUB"}));
  // No "." or ".." at a drive's root.
  EXPECT_EQ(FindNames("C:\\*.*", dos::faDirectory), (Names{"ROOTFILE", "V"}));
  EXPECT_EQ(FindNames("\\*.*", dos::faDirectory), (Names{"ROOTFILE", "V"}));

  dos::SearchRec rec;
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\a.txt", 0, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faArchive);
  EXPECT_EQ(rec.Size, 5u);
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\LINK", 0, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faArchive);
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\RO.TXT", 0, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faArchive | dos::faReadOnly);
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\SUB", dos::faDirectory, rec)), 0);
  EXPECT_EQ(rec.Attr, dos::faDirectory);
  EXPECT_EQ(rec.Size, 0u);
}

// "." and ".." have the attributes of the directories they stand for: the
// one searched and its parent.
TEST(DosFind, DotEntriesHaveTheirDirectorysAttributes) {
  DriveTree t;
  t.File("c/V/A.TXT");
  t.File("c/V/RO/IN/B.TXT");
  t.ReadOnly("c/V/RO");
  const struct Row {
    const char* Pattern;
    const char* Name;
    uint8_t Attr;
  } rows[] = {
      {"C:\\V\\*.*", ".", dos::faDirectory},
      {"C:\\V\\*.*", "..", dos::faDirectory},
      {"C:\\V\\RO\\*.*", ".", dos::faDirectory | dos::faReadOnly},
      {"C:\\V\\RO\\*.*", "..", dos::faDirectory},
      {"C:\\V\\RO\\IN\\*.*", ".", dos::faDirectory},
      {"C:\\V\\RO\\IN\\*.*", "..", dos::faDirectory | dos::faReadOnly},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Pattern) + " " + r.Name);
    int found = -1;
    dos::SearchRec rec;
    for (std::error_code ec = dos::FindFirst(r.Pattern, dos::faDirectory, rec); !ec; ec = dos::FindNext(rec)) {
      if (rec.Name == r.Name) found = rec.Attr;
    }
    EXPECT_EQ(found, r.Attr);
  }
}

TEST(DosFind, Wildcards) {
  DriveTree t;
  for (const char* n : {"NOEXT", "A.TXT", "AB.TXT", "ABC.TXT", "readme.txt", "X.DAT", "ARC.TAR.GZ"})
    t.File(std::string("c/W/") + n);
  struct Row {
    const char* Wildcard;
    Names Expected;
  } rows[] = {
      {"*.*", {"A.TXT", "AB.TXT", "ABC.TXT", "ARC.TAR.GZ", "NOEXT", "X.DAT", "readme.txt"}},
      {"*", {"NOEXT"}},
      {"*.", {"NOEXT"}},
      {"*.TXT", {"A.TXT", "AB.TXT", "ABC.TXT", "readme.txt"}},
      {"*.txt", {"A.TXT", "AB.TXT", "ABC.TXT", "readme.txt"}},
      {"A?.TXT", {"A.TXT", "AB.TXT"}},
      {"??.*", {"A.TXT", "AB.TXT", "X.DAT"}},
      {"A*.TXT", {"A.TXT", "AB.TXT", "ABC.TXT"}},
      {"*.GZ", {"ARC.TAR.GZ"}},
      {"X.D?T", {"X.DAT"}},
      {"NOEXT.*", {"NOEXT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Wildcard);
    EXPECT_EQ(FindNames(std::string("C:\\W\\") + r.Wildcard, 0), r.Expected);
  }
}

// Host names longer than 8.3 are matched whole: "*" covers a part of any
// length, "?" stands for one character, and the extension is what follows
// the last dot.
TEST(DosFind, HostNamesLongerThanDosNames) {
  DriveTree t;
  for (const char* n : {"LONGFILENAME.TXT", "SHORT.TXT", "NOTES.TEXT", "ABCDEFGHI"}) t.File(std::string("c/L/") + n);
  struct Row {
    const char* Wildcard;
    Names Expected;
  } rows[] = {
      {"*.*", {"ABCDEFGHI", "LONGFILENAME.TXT", "NOTES.TEXT", "SHORT.TXT"}},
      {"*.TXT", {"LONGFILENAME.TXT", "SHORT.TXT"}},
      {"*.TEX", {}},
      {"*.TEX?", {"NOTES.TEXT"}},
      {"????????.???", {"SHORT.TXT"}},
      {"????????.*", {"NOTES.TEXT", "SHORT.TXT"}},
      {"?????????", {"ABCDEFGHI"}},
      {"LONG*.*", {"LONGFILENAME.TXT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Wildcard);
    dos::SearchRec rec;
    std::error_code ec = dos::FindFirst(std::string("C:\\L\\") + r.Wildcard, 0, rec);
    Names names;
    for (; !ec; ec = dos::FindNext(rec)) names.push_back(rec.Name);
    EXPECT_EQ(ec, dos::errNoMoreFiles);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, r.Expected);
  }
}

// A host name that no DOS path can spell (a separator, a drive colon or a
// wildcard character in it) is never found: handed back as a path it would
// name another entry, and a tree walk would delete that one instead, even
// outside the tree it walks. Like a hidden entry, it keeps its directory
// from being removed.
TEST(DosFind, NamesNoDosPathCanSpellAreNotFound) {
  DriveTree t;
  t.File("c/KEEP.TXT", "keep");
  t.File("c/VELTA/SUB/KEEP.TXT", "keep too");
  for (const char* n : {"A\\..\\..\\KEEP.TXT", "SUB\\KEEP.TXT", "X*Y", "Q?", "C:KEEP.TXT"})
    t.File(std::string("c/VELTA/") + n);
  t.File("c/VELTA/PLAIN.TXT");
  EXPECT_EQ(FindNames("C:\\VELTA\\*.*", dos::faDirectory), (Names{".", "..", "PLAIN.TXT", "SUB"}));
  EXPECT_EQ(FindNames("C:\\VELTA\\*.*", dos::faDirectory | dos::faHidden), (Names{".", "..", "PLAIN.TXT", "SUB"}));
  // Walk and delete the files as the tree remover does.
  dos::SearchRec rec;
  for (std::error_code ec = dos::FindFirst("C:\\VELTA\\*.*", dos::faDirectory, rec); !ec; ec = dos::FindNext(rec)) {
    if ((rec.Attr & dos::faDirectory) == 0) {
      ASSERT_EQ(Code(dos::Delete("C:\\VELTA\\" + rec.Name)), 0);
    }
  }
  EXPECT_EQ(t.Read("c/KEEP.TXT"), "keep");
  EXPECT_EQ(t.Read("c/VELTA/SUB/KEEP.TXT"), "keep too");
  EXPECT_FALSE(t.Exists("c/VELTA/PLAIN.TXT"));
  EXPECT_EQ(dos::RemoveDir("C:\\VELTA"), dos::errAccessDenied);
}

TEST(DosFind, EntriesDeletedDuringTheSearch) {
  DriveTree t;
  for (int i = 0; i < 30; ++i) t.File("c/T/F" + std::to_string(i));
  t.File("c/T/SUB/INNER");
  // Removing each entry as it is found, as a tree walk does.
  dos::SearchRec rec;
  std::error_code ec = dos::FindFirst("C:\\T\\*.*", dos::faDirectory, rec);
  std::set<std::string> seen;
  while (!ec) {
    seen.insert(rec.Name);
    if (rec.Name == "SUB") {
      ASSERT_EQ(Code(dos::Delete("C:\\T\\SUB\\INNER")), 0);
      ASSERT_EQ(Code(dos::RemoveDir("C:\\T\\SUB")), 0);
    } else if ((rec.Attr & dos::faDirectory) == 0) {
      ASSERT_EQ(Code(dos::Delete("C:\\T\\" + rec.Name)), 0);
    }
    ec = dos::FindNext(rec);
  }
  EXPECT_EQ(ec, dos::errNoMoreFiles);
  EXPECT_EQ(seen.size(), 33u);  // 30 files, SUB, "." and ".."
  EXPECT_EQ(Code(dos::RemoveDir("C:\\T")), 0);

  // Entries deleted by someone else before their turn are passed over.
  for (int i = 0; i < 10; ++i) t.File("c/U/G" + std::to_string(i));
  ASSERT_EQ(Code(dos::FindFirst("C:\\U\\*.*", 0, rec)), 0);
  std::string first = rec.Name;
  for (int i = 0; i < 10; ++i)
    if ("G" + std::to_string(i) != first) fs::remove(t.P("c/U/G" + std::to_string(i)));
  EXPECT_EQ(dos::FindNext(rec), dos::errNoMoreFiles);
}

// A tree deeper than one host path can spell (4096 bytes) is searched,
// created and removed through the layer like any other.
TEST(DosFind, TreeDeeperThanAHostPath) {
  DriveTree t;
  const std::string name(200, 'D');
  const int levels = 25;  // over 5,000 bytes of path
  ASSERT_TRUE(test_support::MakeDeepDirs(t.P("c"), name, levels, "LEAF.TXT", "12345"));
  std::string deep = "C:";
  for (int i = 0; i < levels; ++i) deep += "\\" + name;
  dos::File f;
  ASSERT_EQ(Code(dos::Create(deep + "\\NEW.TXT", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, "ab", 2, n)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  ASSERT_EQ(Code(dos::MakeDir(deep + "\\SUB")), 0);
  dos::SearchRec rec;
  std::vector<std::pair<std::string, uint32_t>> found;
  for (std::error_code ec = dos::FindFirst(deep + "\\*.*", dos::faDirectory, rec); !ec; ec = dos::FindNext(rec))
    found.emplace_back(rec.Name, rec.Size);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::pair<std::string, uint32_t>>{
                       {".", 0}, {"..", 0}, {"LEAF.TXT", 5}, {"NEW.TXT", 2}, {"SUB", 0}}));
  EXPECT_EQ(Code(dos::RemoveDir(deep + "\\SUB")), 0);
  EXPECT_EQ(Code(dos::Delete(deep + "\\NEW.TXT")), 0);
  EXPECT_EQ(Code(dos::Delete(deep + "\\LEAF.TXT")), 0);
  for (int i = levels; i > 0; --i) {
    ASSERT_EQ(Code(dos::RemoveDir(deep)), 0) << i;
    deep.resize(deep.size() - name.size() - 1);
  }
  EXPECT_FALSE(t.Exists("c/" + name));
}

// The searched directory is swapped for a link to a directory outside the
// drive between find first and find next: nothing from outside is found.
// A search holds its directory and goes on in it; one beyond the searches
// that hold theirs reaches it again and finds it gone.
TEST(DosFind, DirectorySwappedForALinkDuringTheSearch) {
  DriveTree t;
  for (const char* n : {"A", "B", "C"}) t.File(std::string("outside/") + n, "outside, longer");
  std::vector<dos::SearchRec> others(16);
  for (int held = 0; held <= 1; ++held) {
    SCOPED_TRACE(held ? "held" : "reached again");
    for (const char* n : {"A", "B", "C"}) t.File(std::string("c/V/") + n, "in");
    std::size_t running = 0;
    if (!held) {
      for (std::size_t i = 0; i < others.size(); ++i) {
        t.File("c/OTHER" + std::to_string(i) + "/F");
        ASSERT_EQ(Code(dos::FindFirst("C:\\OTHER" + std::to_string(i) + "\\*.*", 0, others[i])), 0);
        ++running;
      }
    }
    dos::SearchRec rec;
    ASSERT_EQ(Code(dos::FindFirst("C:\\V\\*.*", 0, rec)), 0);
    EXPECT_EQ(rec.Size, 2u);
    fs::rename(t.P("c/V"), t.P("c/V.OLD"));
    t.Link(t.P("outside"), "c/V");
    std::error_code ec;
    int found = 0;
    for (ec = dos::FindNext(rec); !ec; ec = dos::FindNext(rec)) {
      EXPECT_EQ(rec.Size, 2u) << rec.Name;
      ++found;
    }
    EXPECT_EQ(ec, dos::errNoMoreFiles);
    EXPECT_EQ(found, held ? 2 : 0);
    for (std::size_t i = 0; i < running; ++i) others[i] = dos::SearchRec{};
    fs::remove(t.P("c/V"));
    fs::remove_all(t.P("c/V.OLD"));
  }
}

// A deletion while a search runs in the directory acts on what the path
// names now, also once another directory took the searched one's place.
TEST(DosFind, DeletionDuringASearchMeetsAReplacedDirectory) {
  DriveTree t;
  t.File("c/V/F", "old");
  t.File("c/V/G", "old");
  dos::SearchRec rec;
  ASSERT_EQ(Code(dos::FindFirst("C:\\V\\*.*", 0, rec)), 0);
  ASSERT_EQ(Code(dos::Delete("C:\\V\\" + rec.Name)), 0);
  const std::string kept = rec.Name == "F" ? "G" : "F";
  fs::rename(t.P("c/V"), t.P("c/V.OLD"));
  t.File("c/V/F", "new");
  t.File("c/V/G", "new");
  EXPECT_EQ(Code(dos::Delete("C:\\V\\F")), 0);
  EXPECT_EQ(Code(dos::Delete("C:\\V\\G")), 0);
  EXPECT_FALSE(t.Exists("c/V/F"));
  EXPECT_FALSE(t.Exists("c/V/G"));
  EXPECT_EQ(t.Read("c/V.OLD/" + kept), "old");
}

}  // namespace
