// Binary and text files, and fault injection.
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

// --------------------------------------------------------------- binary files

TEST(DosFiles, WriteReadRoundTrip) {
  DriveTree t;
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\BIN.DAT", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, data.data(), data.size(), n)), 0);
  EXPECT_EQ(n, data.size());
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/BIN.DAT"), data);

  ASSERT_EQ(Code(dos::OpenRead("C:\\BIN.DAT", f)), 0);
  std::string back(32768, '\0');
  std::string all;
  bool eof = false;
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  for (;;) {
    ASSERT_EQ(Code(dos::Read(f, back.data(), back.size(), n)), 0);
    if (n == 0) break;
    all.append(back, 0, n);
  }
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(all, data);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_FALSE(f.IsOpen());

  // Create truncates; delete removes.
  ASSERT_EQ(Code(dos::Create("C:\\BIN.DAT", f)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/BIN.DAT"), "");
  ASSERT_EQ(Code(dos::Delete("C:\\BIN.DAT")), 0);
  EXPECT_FALSE(t.Exists("c/BIN.DAT"));
}

// A create over a name whose file has other links replaces the name: the
// other links, inside the drive or outside it, keep their content.
// The end of a file another program grows or cuts while it is open for
// reading: each answer follows the file's size at that moment.
TEST(DosFiles, EndOfFileFollowsAnotherProgramsChanges) {
  DriveTree t;
  t.File("c/GROW.DAT", "0123456789");
  dos::File f;
  ASSERT_EQ(Code(dos::OpenRead("C:\\GROW.DAT", f)), 0);
  char buf[16];
  std::size_t n = 0;
  bool eof = false;
  ASSERT_EQ(Code(dos::Read(f, buf, 10, n)), 0);
  ASSERT_EQ(n, 10u);
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  { std::ofstream(t.P("c/GROW.DAT"), std::ios::app | std::ios::binary) << "abcde"; }
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  ASSERT_EQ(Code(dos::Read(f, buf, 3, n)), 0);
  EXPECT_EQ(std::string(buf, n), "abc");
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  fs::resize_file(t.P("c/GROW.DAT"), 12);  // behind the position (13)
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  fs::resize_file(t.P("c/GROW.DAT"), 14);
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_FALSE(eof);
  ASSERT_EQ(Code(dos::Read(f, buf, sizeof buf, n)), 0);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(Code(dos::AtEof(f, eof)), 0);
  EXPECT_TRUE(eof);
  ASSERT_EQ(Code(dos::Close(f)), 0);
}

TEST(DosFiles, CreateOverAHardLinkedNameReplacesTheName) {
  DriveTree t;
  t.File("outside/SHARED", "outside");
  ASSERT_EQ(link(t.P("outside/SHARED").c_str(), t.P("c/IN").c_str()), 0);
  ASSERT_EQ(link(t.P("outside/SHARED").c_str(), t.P("c/ALSO").c_str()), 0);
  fs::permissions(t.P("c/IN"), fs::perms::owner_exec, fs::perm_options::add);
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\IN", f)), 0);
  std::size_t n = 0;
  ASSERT_EQ(Code(dos::Write(f, "new", 3, n)), 0);
  ASSERT_EQ(Code(dos::Close(f)), 0);
  EXPECT_EQ(t.Read("c/IN"), "new");
  EXPECT_EQ(t.Read("outside/SHARED"), "outside");
  EXPECT_EQ(t.Read("c/ALSO"), "outside");
  EXPECT_EQ(fs::hard_link_count(t.P("c/IN")), 1u);
  EXPECT_NE(fs::status(t.P("c/IN")).permissions() & fs::perms::owner_exec, fs::perms::none);
  // The drive's directory holds nothing else afterwards.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.P("c"))) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"ALSO", "IN"}));
  // A read-only one is still refused, its content kept.
  t.ReadOnly("c/ALSO");
  EXPECT_EQ(dos::Create("C:\\ALSO", f), dos::errAccessDenied);
  EXPECT_EQ(t.Read("outside/SHARED"), "outside");
}

// Gives directory dir a default ACL (the minimal one: owner, group, others)
// whose owner entry has ownerPerms; false where the host takes none.
bool SetDefaultAcl(const std::string& dir, uint16_t ownerPerms) {
  struct Entry {
    uint16_t Tag, Perm;
    uint32_t Id;
  };
  struct {
    uint32_t Version = 2;
    Entry Entries[3];
  } acl{2, {{0x01, ownerPerms, 0xFFFFFFFFu}, {0x04, 7, 0xFFFFFFFFu}, {0x20, 7, 0xFFFFFFFFu}}};
  return setxattr(dir.c_str(), "system.posix_acl_default", &acl, sizeof acl, 0) == 0;
}

// A new file that the host makes without the owner write bit (for the
// umask, or for a default ACL of its directory, which the host takes
// instead of the umask) is refused as a read-only one is; a directory's ACL
// set after its listing was read counts from the next create on.
TEST(DosFiles, NewFileWithoutOwnerWriteIsRefused) {
  struct Row {
    mode_t Umask;
    int AclOwner;  // the default ACL's owner permissions; -1 none
    int Want;
  };
  const Row rows[] = {{022, -1, 0}, {0277, -1, 5}, {022, 05, 5}, {0277, 07, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE("umask " + std::to_string(r.Umask) + ", ACL " + std::to_string(r.AclOwner));
    DriveTree t;
    t.Dir("c/D");
    if (r.AclOwner >= 0 && !SetDefaultAcl(t.P("c/D"), static_cast<uint16_t>(r.AclOwner))) {
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
    const mode_t old = umask(r.Umask);
    dos::InitDrives();
    for (const char* name : {"C:\\D\\ONE", "C:\\D\\TWO"}) {
      dos::File f;
      EXPECT_EQ(Code(dos::Create(name, f)), r.Want) << name;
      if (f.IsOpen()) {
        EXPECT_EQ(Code(dos::Close(f)), 0);
      }
    }
    if (r.Want == 0 && r.AclOwner < 0 && SetDefaultAcl(t.P("c/D"), 05)) {
      dos::File f;
      EXPECT_EQ(Code(dos::Create("C:\\D\\THREE", f)), 5);
    }
    umask(old);
  }
}

// A default ACL set by another program on a directory whose listing said it
// had none counts from the next create on: on the drive's root, on a
// directory below it, and on one whose parent was read again since (a
// rename in it) while its own listing stayed.
TEST(DosFiles, DefaultAclSetLaterCountsFromTheNextCreate) {
  struct Row {
    const char* Dir;     // below Host
    const char* DosDir;  // with its trailing separator
    bool RenameAbove;
  } rows[] = {{"c", "C:\\", false}, {"c/TOP/D", "C:\\TOP\\D\\", false}, {"c/TOP/D", "C:\\TOP\\D\\", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.Dir) + (r.RenameAbove ? ", a rename above it" : ""));
    DriveTree t;
    t.Dir(r.Dir);
    t.File("c/TOP/X");
    const std::string dir = r.DosDir;
    dos::File f;
    ASSERT_EQ(Code(dos::Create(dir + "ONE", f)), 0);
    ASSERT_EQ(Code(dos::Close(f)), 0);
    if (r.RenameAbove) {
      fs::rename(t.P("c/TOP/X"), t.P("c/TOP/Y"));
      uint8_t attr = 0;
      ASSERT_EQ(Code(dos::GetAttributes("C:\\TOP\\Y", attr)), 0);
    }
    if (!SetDefaultAcl(t.P(r.Dir), 05)) GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    EXPECT_EQ(Code(dos::Create(dir + "TWO", f)), 5);
  }
}

TEST(DosFiles, PipeInTheTreeIsRefusedNotWaitedFor) {
  DriveTree t;
  ASSERT_EQ(mkfifo(t.P("c/PIPE").c_str(), 0666), 0);
  dos::File f;
  EXPECT_EQ(dos::OpenRead("C:\\PIPE", f), dos::errAccessDenied);
  EXPECT_EQ(dos::Create("C:\\PIPE", f), dos::errAccessDenied);
}

// ----------------------------------------------------------------- text files

std::vector<std::string> ReadLines(const std::string& dosPath, bool useEof = true) {
  dos::TextFile text;
  EXPECT_EQ(Code(dos::OpenTextRead(dosPath, text)), 0);
  std::vector<std::string> lines;
  std::string line;
  for (;;) {
    bool eof = false;
    EXPECT_EQ(Code(dos::TextEof(text, eof)), 0);
    if (eof || !useEof) break;
    EXPECT_EQ(Code(dos::ReadLine(text, line)), 0);
    lines.push_back(line);
  }
  EXPECT_EQ(Code(dos::CloseText(text)), 0);
  return lines;
}

TEST(DosText, WritesCrLf) {
  DriveTree t;
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\OUT.TXT", text)), 0);
  ASSERT_EQ(Code(dos::WriteText(text, "path c:\\dos")), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, ";C:\\VELTAV\\BIN")), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, "")), 0);
  ASSERT_EQ(Code(dos::WriteLine(text, "SET VELTALIB=C:\\VELTAV\\LIB")), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
  EXPECT_EQ(t.Read("c/OUT.TXT"), "path c:\\dos;C:\\VELTAV\\BIN\r\n\r\nSET VELTALIB=C:\\VELTAV\\LIB\r\n");
}

TEST(DosText, ReadsLineEndsAndCtrlZ) {
  DriveTree t;
  std::string longLine(100003, 'L');
  // The CR of a CR LF pair right at the first buffer's end.
  std::string edge(8191, 'E');
  struct Row {
    const char* What;
    std::string Bytes;
    std::vector<std::string> Lines;
  } rows[] = {
      {"empty", "", {}},
      {"crlf", "A\r\nB\r\n", {"A", "B"}},
      {"lone lf", "A\nB\n", {"A", "B"}},
      {"no end on the last line", "A\r\nB", {"A", "B"}},
      {"empty lines", "\r\n\n\r\n", {"", "", ""}},
      {"ctrl-z ends the file",
       "A\r\nB\x1a"
       "C\r\nD\r\n",
       {"A", "B"}},
      {"ctrl-z at a line start", "A\r\n\x1a\r\nX\r\n", {"A"}},
      {"lone cr stays in the line", "A\rB\r\n", {"A\rB"}},
      {"long line", longLine + "\r\nshort\r\n", {longLine, "short"}},
      {"cr lf across the buffer end", edge + "\r\nNEXT", {edge, "NEXT"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.What);
    t.File("c/IN.TXT", r.Bytes);
    EXPECT_EQ(ReadLines("C:\\IN.TXT"), r.Lines);
  }
  // Reading on at the end gives empty lines.
  t.File("c/IN.TXT", "A");
  dos::TextFile text;
  ASSERT_EQ(Code(dos::OpenTextRead("C:\\IN.TXT", text)), 0);
  std::string line;
  ASSERT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "A");
  ASSERT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "");
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
}

TEST(DosText, LongLinesRoundTrip) {
  DriveTree t;
  std::vector<std::string> lines;
  for (int i = 0; i < 50; ++i)
    lines.push_back(std::string(static_cast<std::size_t>(i) * 997, static_cast<char>('a' + i % 26)));
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\LONG.TXT", text)), 0);
  for (const auto& l : lines) ASSERT_EQ(Code(dos::WriteLine(text, l)), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
  EXPECT_EQ(ReadLines("C:\\LONG.TXT"), lines);
}

// ------------------------------------------------------------ fault injection

TEST(DosFaults, NthCallFailsOrComesShort) {
  DriveTree t;
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\F.DAT", f)), 0);
  dos::InjectFault(dos::FaultOp::Write, 2, dos::errWriteFault);
  dos::InjectFault(dos::FaultOp::Write, 3, 0, 2);
  std::size_t n = 0;
  EXPECT_EQ(Code(dos::Write(f, "aaaa", 4, n)), 0);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(dos::Write(f, "bbbb", 4, n), dos::errWriteFault);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(Code(dos::Write(f, "cccc", 4, n)), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Code(dos::Write(f, "dddd", 4, n)), 0);
  EXPECT_EQ(n, 4u);
  dos::InjectFault(dos::FaultOp::Close, 1, dos::errWriteFault);
  EXPECT_EQ(dos::Close(f), dos::errWriteFault);
  EXPECT_FALSE(f.IsOpen());  // closed all the same
  EXPECT_EQ(t.Read("c/F.DAT"), "aaaaccdddd");

  ASSERT_EQ(Code(dos::OpenRead("C:\\F.DAT", f)), 0);
  dos::InjectFault(dos::FaultOp::Read, 1, 0, 3);
  dos::InjectFault(dos::FaultOp::Read, 2, dos::errReadFault);
  char buf[32];
  EXPECT_EQ(Code(dos::Read(f, buf, sizeof buf, n)), 0);
  EXPECT_EQ(std::string(buf, n), "aaa");
  EXPECT_EQ(dos::Read(f, buf, sizeof buf, n), dos::errReadFault);
  EXPECT_EQ(Code(dos::Read(f, buf, sizeof buf, n)), 0);
  EXPECT_EQ(std::string(buf, n), "accdddd");
  EXPECT_EQ(Code(dos::Close(f)), 0);
}

TEST(DosFaults, TextCallsCountAsOneEach) {
  DriveTree t;
  dos::TextFile text;
  ASSERT_EQ(Code(dos::CreateText("C:\\T.TXT", text)), 0);
  dos::InjectFault(dos::FaultOp::Write, 2, 0);
  dos::InjectFault(dos::FaultOp::Write, 3, dos::errAccessDenied);
  EXPECT_EQ(Code(dos::WriteLine(text, "one")), 0);
  EXPECT_EQ(dos::WriteText(text, "two"), rt::reDiskWrite);
  EXPECT_EQ(dos::WriteLine(text, "three"), dos::errAccessDenied);
  EXPECT_EQ(Code(dos::WriteLine(text, "four")), 0);
  ASSERT_EQ(Code(dos::CloseText(text)), 0);
  EXPECT_EQ(t.Read("c/T.TXT"), "one\r\nfour\r\n");

  ASSERT_EQ(Code(dos::OpenTextRead("C:\\T.TXT", text)), 0);
  dos::InjectFault(dos::FaultOp::Read, 1, dos::errReadFault);
  dos::InjectFault(dos::FaultOp::Close, 1, dos::errGeneralFailure);
  std::string line;
  EXPECT_EQ(dos::ReadLine(text, line), dos::errReadFault);
  EXPECT_EQ(Code(dos::ReadLine(text, line)), 0);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(dos::CloseText(text), dos::errGeneralFailure);
  EXPECT_FALSE(text.Handle.IsOpen());
}

TEST(DosFaults, FromTheEnvironment) {
  DriveTree t;
  setenv("DOS_FAULT", "write:2:0:1,close:1:29,bogus:1", 1);
  dos::InitFaultsFromEnvironment();
  unsetenv("DOS_FAULT");
  dos::File f;
  ASSERT_EQ(Code(dos::Create("C:\\E.DAT", f)), 0);
  std::size_t n = 0;
  EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), 0);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(dos::Close(f), dos::errWriteFault);
  EXPECT_EQ(t.Read("c/E.DAT"), "xyx");
}

// Codes go up to 255, the most an exit code can carry.
TEST(DosFaults, CodesUpTo255) {
  struct Row {
    const char* Item;
    bool Taken;
  } rows[] = {{"write:1:255", true}, {"write:1:256", false}, {"write:1:1000", false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Item);
    DriveTree t;
    setenv("DOS_FAULT", r.Item, 1);
    testing::internal::CaptureStderr();
    dos::InitFaultsFromEnvironment();
    std::string report = testing::internal::GetCapturedStderr();
    unsetenv("DOS_FAULT");
    EXPECT_EQ(report.find("DOS_FAULT: ignoring") != std::string::npos, !r.Taken) << report;
    dos::File f;
    ASSERT_EQ(Code(dos::Create("C:\\E.DAT", f)), 0);
    std::size_t n = 0;
    EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), r.Taken ? 255 : 0);
    EXPECT_EQ(Code(dos::Close(f)), 0);
  }
}

// An item that does not read whole as op:nth[:code[:short]] is ignored, not
// taken for a different fault.
TEST(DosFaults, MalformedItemsAreIgnored) {
  for (const char* item : {"write:1x", "write:1x:29", "write:0", "write:1:-5", "write:1:29:abc", "write:1:0:4:9",
                           "write:1:0:-1", "write", "write::29", "write:1:29 ", "Write:1"}) {
    SCOPED_TRACE(item);
    DriveTree t;
    setenv("DOS_FAULT", item, 1);
    testing::internal::CaptureStderr();
    dos::InitFaultsFromEnvironment();
    std::string report = testing::internal::GetCapturedStderr();
    unsetenv("DOS_FAULT");
    EXPECT_NE(report.find("DOS_FAULT: ignoring"), std::string::npos) << report;
    dos::File f;
    ASSERT_EQ(Code(dos::Create("C:\\E.DAT", f)), 0);
    std::size_t n = 0;
    EXPECT_EQ(Code(dos::Write(f, "xy", 2, n)), 0);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(Code(dos::Close(f)), 0);
  }
}

}  // namespace
