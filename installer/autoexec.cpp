// The AUTOEXEC.BAT update: the user's file is kept as AUTOEXEC.OLD, and the
// new AUTOEXEC.BAT is its copy with the product's BIN directory added to the
// first PATH line (or a PATH line of its own) and VELTALIB set behind it.
//
// The user's file is never left without a whole copy. The new file is
// written under a temporary name on the same drive and handed to the disk,
// the user's file copied the same way under a second one; then the copy
// takes AUTOEXEC.OLD's place and the new file AUTOEXEC.BAT's, each in one
// step (dos::Replace). A failure before that leaves AUTOEXEC.BAT as it was
// and removes the temporary files; those of a run that was killed go at
// the start of the next one. A file that the update would leave byte for
// byte as it is (installed again into the same directory) is not touched,
// so that AUTOEXEC.OLD keeps the user's earlier file.
#include <array>
#include <string>

#include "console/console.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/rt/runtime.h"

namespace installer {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string_view SkipBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper) ch = console::UpperCase(ch);
  return upper;
}

bool StartsPathCommand(std::string_view text) { return StartsWith(text, "PATH ") || StartsWith(text, "PATH="); }

// What follows "SET " and its blanks in a line already upper-cased and
// without its leading blanks; false for a line that is no SET line.
bool SetOperand(std::string_view test, std::string_view& operand) {
  if (!StartsWith(test, "SET ")) return false;
  operand = SkipBlanks(test.substr(4));
  return true;
}

// A directory of a PATH line as DOS compares it: letters in any case, a
// trailing "\" ignored, the blanks around it too.
std::string PathEntryKey(std::string_view entry) {
  entry = SkipBlanks(entry);
  while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
  if (entry.size() > 1 && entry.back() == '\\') entry.remove_suffix(1);
  return UpperCased(entry);
}

// The files of the update on its drive.
struct UpdateFiles {
  std::string Bat;      // D:\AUTOEXEC.BAT
  std::string Old;      // D:\AUTOEXEC.OLD
  std::string NewTemp;  // the new AUTOEXEC.BAT while it is written
  std::string OldTemp;  // the copy of the user's file while it is written
};
UpdateFiles Files;

// The temporary files go; what cannot go is removed by the next run.
void RemoveTemporaries() {
  dos::Ignore(dos::Delete(Files.NewTemp));
  dos::Ignore(dos::Delete(Files.OldTemp));
}

// A checked operation of the update: the temporary files go first.
void Checked(std::error_code ec, std::string_view operation, std::string_view path) {
  if (!ec) return;
  RemoveTemporaries();
  rt::Check(ec, operation, path);
}

[[noreturn]] void Fail(const BoundedText<255>& message) {
  RemoveTemporaries();
  FailInstall(message);
}

// The next line of a text file into line, or false at its end; both the
// end test and the read are checked.
bool ReadNextLine(dos::TextFile& file, std::string& line, const std::string& path) {
  bool eof = false;
  Checked(dos::TextEof(file, eof), "read", path);
  if (eof) return false;
  Checked(dos::ReadLine(file, line), "read", path);
  return true;
}

// Where the new file's bytes go: into the temporary file, logging each step,
// or, silently, into a comparison with the bytes of the user's file.
struct Output {
  dos::TextFile* Text = nullptr;
  dos::File* Compare = nullptr;
  std::array<char, 4096> Block{};
  std::size_t At = 0, End = 0;
  bool Differs = false;

  void Log(const BoundedText<255>& line) const {
    if (Text != nullptr) LogProgress(line);
  }
  // The next byte of the user's file, or false at its end.
  bool NextByte(char& byte) {
    if (At == End) {
      Checked(dos::Read(*Compare, Block.data(), Block.size(), End), "read", Files.Bat);
      At = 0;
      if (End == 0) return false;
    }
    byte = Block[At++];
    return true;
  }
  void Put(std::string_view bytes) {
    for (char want : bytes) {
      char got = 0;
      if (Differs) return;
      Differs = !NextByte(got) || got != want;
    }
  }
  void Emit(std::string_view text, bool lineEnd) {
    if (Text != nullptr) {
      Checked(lineEnd ? dos::WriteLine(*Text, text) : dos::WriteText(*Text, text), "write", Files.Bat);
      return;
    }
    Put(text);
    if (lineEnd) Put("\r\n");
  }
  // For a comparison: the user's file holds nothing more.
  bool SameAsOld() {
    char extra = 0;
    return !Differs && !NextByte(extra);
  }
};

// The new file's content from the old file (none: the two lines alone).
void WriteNewContent(dos::TextFile* old, std::string_view dir, Output& out) {
  const std::string bin = JoinPath(dir, "BIN");
  const std::string setLine = "SET VELTALIB=" + JoinPath(dir, "LIB");
  // A VELTALIB line of the old file gives way to the new one; one that is
  // the new line already goes without a word.
  auto dropped = [&](const std::string& text) {
    if (!IsVeltaLibLine(text)) return false;
    if (text != setLine) out.Log("Removing old SET VELTALIB statement");
    return true;
  };
  bool found = false;
  std::string line;
  // The PATH line is written without its line end, so that the directory
  // continues it.
  while (old != nullptr && !found && ReadNextLine(*old, line, Files.Bat)) {
    if (dropped(line)) continue;
    out.Emit(line, false);
    found = IsPathLine(line);
    if (!found) out.Emit("", true);
  }

  if (found && PathLineHolds(line, bin)) {
    out.Log("Skipping Velta BIN directory, already in PATH");
    out.Emit("", true);
  } else if (found) {
    out.Log("Adding Velta BIN directory to PATH");
    out.Emit(";" + bin, true);
  } else {
    out.Log("Adding PATH statement to AUTOEXEC.BAT");
    out.Emit("PATH " + bin, true);
  }
  out.Log("Adding SET VELTALIB statement to AUTOEXEC.BAT");
  out.Emit(setLine, true);

  while (old != nullptr && ReadNextLine(*old, line, Files.Bat)) {
    if (dropped(line)) continue;
    out.Emit(line, true);
  }
}

// True when the update would leave AUTOEXEC.BAT byte for byte as it is.
bool AlreadyUpToDate(std::string_view dir) {
  dos::TextFile old;
  Checked(dos::OpenTextRead(Files.Bat, old), "open", Files.Bat);
  Output out;
  dos::File bytes;
  Checked(dos::OpenRead(Files.Bat, bytes), "open", Files.Bat);
  out.Compare = &bytes;
  WriteNewContent(&old, dir, out);
  const bool same = out.SameAsOld();
  Checked(dos::Close(bytes), "close", Files.Bat);
  Checked(dos::CloseText(old), "close", Files.Bat);
  return same;
}

// The user's file, byte for byte, under the second temporary name, on the
// disk.
void CopyUsersFile() {
  dos::File from;
  dos::File to;
  Checked(dos::OpenRead(Files.Bat, from), "open", Files.Bat);
  Checked(dos::Create(Files.OldTemp, to), "create", Files.Old);
  std::array<char, 4096> block{};
  for (;;) {
    std::size_t got = 0;
    Checked(dos::Read(from, block.data(), block.size(), got), "read", Files.Bat);
    if (got == 0) break;
    std::size_t written = 0;
    Checked(dos::Write(to, block.data(), got, written), "write", Files.Old);
    if (written < got) Checked(dos::MakeError(rt::reDiskWrite), "write", Files.Old);
  }
  Checked(dos::Close(from), "close", Files.Bat);
  Checked(dos::Flush(to), "write", Files.Old);
  Checked(dos::Close(to), "close", Files.Old);
}

}  // namespace

bool IsPathLine(std::string_view line) {
  const std::string test = UpperCased(SkipBlanks(line));
  std::string_view operand;
  return StartsPathCommand(test) || (SetOperand(test, operand) && StartsPathCommand(operand));
}

bool IsVeltaLibLine(std::string_view line) {
  const std::string test = UpperCased(SkipBlanks(line));
  std::string_view operand;
  return SetOperand(test, operand) && (StartsWith(operand, "VELTALIB ") || StartsWith(operand, "VELTALIB="));
}

bool PathLineHolds(std::string_view line, std::string_view dir) {
  const std::string test = UpperCased(SkipBlanks(line));
  std::string_view command = test;
  std::string_view operand;
  if (SetOperand(test, operand)) command = operand;
  if (!StartsPathCommand(command)) return false;
  const std::string key = PathEntryKey(dir);
  std::string_view entries = command.substr(5);
  for (;;) {
    const std::size_t semicolon = entries.find(';');
    if (PathEntryKey(entries.substr(0, semicolon)) == key) return true;
    if (semicolon == std::string_view::npos) return false;
    entries.remove_prefix(semicolon + 1);
  }
}

void UpdateAutoexec(char drive, std::string_view dir) {
  ClaimDrive(drive);
  const std::string root = std::string(1, drive) + ":\\";
  Files = {root + "AUTOEXEC.BAT", root + "AUTOEXEC.OLD", root + "AUTOEXEC.NE$", root + "AUTOEXEC.OL$"};
  // Left by a run that was killed: no other installation runs on the
  // drive. One that cannot go shows where its name is created.
  RemoveTemporaries();

  // A drive without AUTOEXEC.BAT gets one of its own; an AUTOEXEC.OLD that
  // is there is then no copy of anything of this run, and stays untouched.
  // One that is there but cannot be read (a directory, a link on the host)
  // ends the update at its open, before anything is changed.
  uint8_t attributes = 0;
  const bool haveOld = dos::GetAttributes(Files.Bat, attributes) != dos::errFileNotFound;

  if (haveOld && AlreadyUpToDate(dir)) {
    LogProgress("Scanning old AUTOEXEC.BAT");
    LogProgress("Skipping AUTOEXEC.BAT, already up to date");
    return;
  }

  if (haveOld) {
    LogProgress("Renaming AUTOEXEC.BAT to AUTOEXEC.OLD");
    // What would keep the user's file from becoming AUTOEXEC.OLD shows
    // before anything is written.
    uint8_t oldAttributes = 0;
    if (!dos::GetAttributes(Files.Old, oldAttributes)) {
      if ((oldAttributes & dos::faDirectory) != 0) Checked(dos::MakeError(dos::errAccessDenied), "rename", Files.Bat);
      if ((oldAttributes & dos::faReadOnly) != 0) Checked(dos::MakeError(dos::errAccessDenied), "delete", Files.Old);
    }
  }

  LogProgress("Creating new AUTOEXEC.BAT");
  dos::TextFile batch;
  if (dos::CreateText(Files.NewTemp, batch)) Fail("Could not create new AUTOEXEC.BAT file.");

  dos::TextFile old;
  if (haveOld) {
    LogProgress("Scanning old AUTOEXEC.BAT");
    Checked(dos::OpenTextRead(Files.Bat, old), "open", Files.Bat);
  }
  Output out;
  out.Text = &batch;
  WriteNewContent(haveOld ? &old : nullptr, dir, out);
  if (haveOld) Checked(dos::CloseText(old), "close", Files.Bat);

  const std::error_code flushed = dos::FlushText(batch);
  const std::error_code closed = dos::CloseText(batch);
  if (flushed || closed) Fail("Could not close new AUTOEXEC.BAT file.");

  if (haveOld) {
    CopyUsersFile();
    Checked(dos::Replace(Files.OldTemp, Files.Old), "rename", Files.Bat);
  }
  Checked(dos::Replace(Files.NewTemp, Files.Bat), "rename", Files.Bat);
}

}  // namespace installer
