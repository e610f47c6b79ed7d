// Archive entry extraction: one entry at a time, its directories created,
// its data copied through CopyBuffer, the coprocessor variants chosen.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/rt/runtime.h"

namespace installer {

namespace {

// The main program's variants: "BIN\VELTA" + code + ".EXE" (16 characters,
// the code at positions 10 to 12); the second program's: "BIN\TROV" + code
// + ".EXE" (15 characters, the code at 9 to 11). Only the prefix and the
// length are compared; "DIT" in the main family's code place is an ordinary
// file of that directory.
struct VariantFamily {
  std::string_view Prefix;
  std::size_t Length;
  std::string_view InstalledAs;
};
constexpr VariantFamily kMainProgram{"BIN\\VELTA", 16, "BIN\\VELTA.EXE"};
constexpr VariantFamily kSecondProgram{"BIN\\TROV", 15, "BIN\\TROV.EXE"};

bool IsFamilyMember(std::string_view name, const VariantFamily& family) {
  return name.size() == family.Length && name.substr(0, family.Prefix.size()) == family.Prefix;
}

// A ".." part of the name (between separators of either kind) would lead
// the file out of the target directory.
bool LeavesTarget(std::string_view name) {
  if (name.find("..") == std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && name[i] != '\\' && name[i] != '/') continue;
    if (i - start == 2 && name[start] == '.' && name[start + 1] == '.') return true;
    start = i + 1;
  }
  return false;
}

// The target path and the progress line of the entry being extracted,
// whose room is used again from entry to entry.
struct EntryTexts {
  std::string Target;
  BoundedText<255> Line;  // as the log takes it: cut there, never the target
};
EntryTexts Texts;

uint32_t LittleEndian32(const uint8_t* bytes) {
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 | static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

void JoinPathInto(std::string& path, std::string_view dir, std::string_view name) {
  const auto within = [&](std::string_view part) {
    return !part.empty() && std::less_equal<>()(path.data(), part.data()) &&
           std::less<>()(part.data(), path.data() + path.capacity());
  };
  if (within(dir) || within(name)) {  // a part of the path itself: copied first
    JoinPathInto(path, std::string(dir), std::string(name));
    return;
  }
  // Made in place, in the room the path already has (one path an entry).
  const std::size_t separator = dir.empty() || dir.back() != '\\' ? 1 : 0;
  path.resize(dir.size() + separator + name.size());
  char* const at = path.data();
  if (!dir.empty()) std::memmove(at, dir.data(), dir.size());
  if (separator != 0) at[dir.size()] = '\\';
  if (!name.empty()) std::memmove(at + dir.size() + separator, name.data(), name.size());
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path;
  JoinPathInto(path, dir, name);
  return path;
}

std::string TargetPath(std::string_view entryName) { return JoinPath(Installation.Settings.InstallDir, entryName); }

namespace {

// A "." or ".." part (between separators of either kind).
bool HasDotPart(std::string_view path) {
  if (path.find('.') == std::string_view::npos) return false;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    const std::size_t n = i - start;
    if ((n == 1 || n == 2) && path[start] == '.' && (n == 1 || path[start + 1] == '.')) return true;
    start = i + 1;
  }
  return false;
}

// Whether the directory already stands there, as a directory.
bool IsDirectory(std::string_view path) {
  uint8_t attributes = 0;
  return !dos::GetAttributes(path, attributes) && (attributes & dos::faDirectory) != 0;
}

}  // namespace

void MakeDirectories(std::string_view path) {
  ClaimDrive(DriveOfPath(path));
  // Just past the last "\" or ":".
  std::size_t end = 0;
  if (const void* last = memrchr(path.data(), '\\', path.size())) {
    end = static_cast<std::size_t>(static_cast<const char*>(last) - path.data()) + 1;
  }
  if (const void* colon = memrchr(path.data() + end, ':', path.size() - end)) {
    end = static_cast<std::size_t>(static_cast<const char*>(colon) - path.data()) + 1;
  }
  const std::string_view directory = path.substr(0, end);
  const std::size_t driveLength = directory.size() >= 2 && directory[1] == ':' ? 2 : 0;
  // The deepest directory of the path, without its closing "\". Where that
  // stands as a directory, so does every one above it (unless a "." or ".."
  // part leads back up): the walk from the top is needed only for a
  // directory to make, or for what is in the way.
  std::size_t deepest = directory.size();
  if (deepest > driveLength + 1 && directory[deepest - 1] == '\\') --deepest;
  if (deepest > driveLength + 1 && !HasDotPart(directory) && IsDirectory(directory.substr(0, deepest))) return;
  // Position 1 past the drive is never a directory of its own: a leading
  // "\" is the root.
  for (std::size_t i = driveLength + 1; i < directory.size(); ++i) {
    if (directory[i] != '\\') continue;
    const std::string_view candidate = directory.substr(0, i);
    uint8_t attributes = 0;
    const std::error_code ec = dos::GetAttributes(candidate, attributes);
    if (ec == dos::errFileNotFound || ec == dos::errPathNotFound) {
      LogProgress("Creating " + std::string(candidate) + "...");
      if (dos::MakeDir(candidate)) {
        FailInstall("The directory could not be created.\\The disk might be full or read-only.");
      }
    } else if (ec || (attributes & dos::faDirectory) == 0) {
      FailInstall("The directory could not be created since\\there is already a file with that name.");
    }
  }
}

bool ExtractEntry() {
  ReadArchive(1);
  const uint8_t nameLength = (*Installation.CopyBuffer)[0];
  if (nameLength == 0) return false;
  if (nameLength > kMaxEntryName) {
    FailInstall("The archive on the diskettes is damaged:\\an entry name is longer than 63 characters.");
  }
  ReadArchive(nameLength);
  BoundedText<kMaxEntryName> name(
      std::string_view(reinterpret_cast<const char*>(Installation.CopyBuffer->data()), nameLength));

  if (name.Length() >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) {
    name = name.View().substr(2);
  }
  if (LeavesTarget(name)) {
    // "\" breaks the lines of a message box: the name is shown with "/",
    // whole, on a line of its own.
    std::string shown = name.Str();
    std::replace(shown.begin(), shown.end(), '\\', '/');
    FailInstall("The archive holds an entry that would be written outside\\the target directory:\\" + shown);
  }

  bool skip = false;
  for (const VariantFamily* family : {&kMainProgram, &kSecondProgram}) {
    if (!IsFamilyMember(name, *family)) continue;
    const std::string_view code = name.View().substr(family->Prefix.size(), 3);
    if (family == &kMainProgram && code == "DIT") break;
    if (code == Installation.CoprocessorCode.View()) {
      name = family->InstalledAs;
    } else {
      skip = true;
    }
    break;
  }

  // Never cut: a shorter path would be some other file.
  std::string& target = Texts.Target;
  JoinPathInto(target, Installation.Settings.InstallDir.View(), name.View());
  Texts.Line = skip ? "Skipping " : "Loading ";
  Texts.Line.Append(target);
  if (!skip) MakeDirectories(target);
  LogProgress(Texts.Line);

  ReadArchive(4);
  const uint32_t size = LittleEndian32(Installation.CopyBuffer->data());
  if (size > kMaxEntrySize) {
    FailInstall("The archive on the diskettes is damaged:\\an entry size is 2 GB or more.");
  }

  dos::File file;
  std::error_code created;
  if (!skip) {
    // Whatever stood there before goes. A file that cannot be created shows
    // at the first write, as the reason the create gave (a read-only file
    // there is access denied, not a file that is merely not open), or, for
    // an empty file, at the close. The close of the probe and the delete
    // may fail without harm: the create then meets the cause and reports it.
    if (!dos::OpenRead(target, file)) {
      dos::Ignore(dos::Close(file));
      dos::Ignore(dos::Delete(target));
    }
    created = dos::Create(target, file);
  }

  auto remaining = static_cast<int32_t>(size);
  while (remaining > 0) {
    const auto chunk = static_cast<uint16_t>(
        remaining < static_cast<int32_t>(kCopyBufferSize) ? remaining : static_cast<int32_t>(kCopyBufferSize));
    ReadArchive(chunk);
    if (!skip) {
      std::size_t written = 0;
      if (created) rt::Check(created, "create", target);
      rt::Check(dos::Write(file, Installation.CopyBuffer->data(), chunk, written), "write", target);
      if (written < chunk) FailInstall("An error occurred while writing to\\the file.  The disk might be full.");
    }
    remaining -= chunk;
  }

  if (!skip && dos::Close(file)) {
    FailInstall("An error occurred while closing the\\file.  The disk might be full.");
  }
  return true;
}

}  // namespace installer
