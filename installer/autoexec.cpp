// The AUTOEXEC.BAT update: the user's file is kept as AUTOEXEC.OLD, and the
// new AUTOEXEC.BAT is its copy with the product's BIN directory added to the
// first PATH line (or a PATH line of its own) and VELTALIB set behind it.
#include <string>

#include "console/console.h"
#include "installer/installer.h"
#include "platform/dos.h"
#include "platform/runtime.h"

namespace installer {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view SkipBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

bool StartsPathCommand(std::string_view text) { return StartsWith(text, "PATH ") || StartsWith(text, "PATH="); }

// The next line of a text file into line, or false at its end; both the
// end test and the read are checked.
bool ReadNextLine(dos::TextFile& file, std::string& line, const std::string& path) {
  bool eof = false;
  rt::Check(dos::TextEof(file, eof), "read", path);
  if (eof) return false;
  rt::Check(dos::ReadLine(file, line), "read", path);
  return true;
}

}  // namespace

bool IsPathLine(std::string_view line) {
  std::string test(SkipBlanks(line));
  for (char& ch : test) ch = console::UpperCase(ch);
  if (StartsPathCommand(test)) return true;
  return StartsWith(test, "SET ") && StartsPathCommand(SkipBlanks(std::string_view(test).substr(4)));
}

void UpdateAutoexec(char drive, std::string_view dir) {
  const std::string root = std::string(1, drive) + ":\\";
  const std::string batPath = root + "AUTOEXEC.BAT";
  const std::string oldPath = root + "AUTOEXEC.OLD";

  // A drive without AUTOEXEC.BAT gets one of its own; an AUTOEXEC.OLD that
  // is there is then no copy of anything of this run, and stays untouched.
  uint8_t attributes = 0;
  const bool haveOld = dos::GetAttributes(batPath, attributes) != dos::errFileNotFound;

  if (haveOld) {
    LogProgress("Renaming AUTOEXEC.BAT to AUTOEXEC.OLD");
    dos::File previous;
    if (!dos::OpenRead(oldPath, previous)) {
      rt::Check(dos::Close(previous), "close", oldPath);
      rt::Check(dos::Delete(oldPath), "delete", oldPath);
    }
    rt::Check(dos::Rename(batPath, oldPath), "rename", batPath);
  }

  LogProgress("Creating new AUTOEXEC.BAT");
  dos::TextFile batch;
  if (dos::CreateText(batPath, batch)) FailInstall("Could not create new AUTOEXEC.BAT file.");

  dos::TextFile old;
  bool opened = false;
  if (haveOld) {
    LogProgress("Scanning old AUTOEXEC.BAT");
    opened = !dos::OpenTextRead(oldPath, old);
  }

  // The PATH line is written without its line end, so that the directory
  // continues it.
  bool found = false;
  std::string line;
  while (opened && !found && ReadNextLine(old, line, oldPath)) {
    rt::Check(dos::WriteText(batch, line), "write", batPath);
    found = IsPathLine(line);
    if (!found) rt::Check(dos::WriteLine(batch, ""), "write", batPath);
  }

  if (found) {
    LogProgress("Adding Velta BIN directory to PATH");
    rt::Check(dos::WriteLine(batch, ";" + JoinPath(dir, "BIN")), "write", batPath);
  } else {
    LogProgress("Adding PATH statement to AUTOEXEC.BAT");
    rt::Check(dos::WriteLine(batch, "PATH " + JoinPath(dir, "BIN")), "write", batPath);
  }
  LogProgress("Adding SET VELTALIB statement to AUTOEXEC.BAT");
  rt::Check(dos::WriteLine(batch, "SET VELTALIB=" + JoinPath(dir, "LIB")), "write", batPath);

  if (opened) {
    while (ReadNextLine(old, line, oldPath)) rt::Check(dos::WriteLine(batch, line), "write", batPath);
    rt::Check(dos::CloseText(old), "close", oldPath);
  }

  if (dos::CloseText(batch)) FailInstall("Could not close new AUTOEXEC.BAT file.");
}

}  // namespace installer
