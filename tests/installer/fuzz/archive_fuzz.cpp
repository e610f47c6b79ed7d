// libFuzzer target: the installer's own extraction (ExtractEntry with its
// ReadArchive and MakeDirectories, then the printer configuration file) on
// an arbitrary archive stream cut into diskette volumes where the input
// says, with drive A and drive C on fresh scratch directories and the
// console on the headless backend. Diskette prompts are answered with
// Enter (one of them, if the input says so, with Esc) and message boxes
// with Esc; however the run ends, the next input starts afresh.
//
// Input: a flags byte, a fault byte, a cut count byte, two bytes (little-
// endian) per cut, then the stream. Flags: bits 0-1 the coprocessor ("387",
// "287", "167", "387"); bit 2 a target directory that exists already,
// holding a link to a directory outside the drive, a directory spelled
// "Lib", a file and a read-only file; bit 3 the printer configuration file
// after the last entry; bits 4-7 the number of the diskette prompt answered
// with Esc (0: none). Fault: bits 0-1 none, a read, a write or a close that
// fails; bit 2 the write is cut short instead (a full disk); bits 3-6 which
// one (the first to the 16th); bit 7 the target is C:\ instead of
// C:\VELTAV. Each cut is taken modulo the stream's length + 1; equal cuts
// give empty volumes.
//
// After every input, checked here (a break aborts, so the fuzzer keeps the
// input): nothing outside the target changed (every host path below the
// scratch root, both drives and the link's target included, compared
// before and after); every entry that ExtractEntry finished is, where no
// later entry wrote the same file, byte for byte the data the stream held;
// every other file of the target as it was, and none added; a window stack
// back at the base after FailInstall; and at most a bounded number of
// platform calls (file services and key reads) for the input's length.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "tests/installer/fuzz/fuzz_support.h"
#include "tests/support/archive.h"
#include "tests/support/host.h"

namespace {

namespace fs = std::filesystem;
using installer_fuzz::Broken;
using installer_fuzz::ProgramEnd;

constexpr const char* kCodes[] = {"387", "287", "167", "387"};
// The target: C:\VELTAV, unless the input asks for the root of C.
constexpr const char* kTargetName = "VELTAV";
constexpr const char* kPrinterFile = "LIB\\VEPRINT.INI";
constexpr const char* kPrinterData = "epson9\r\nLPT1\r\n";

struct Scratch {
  fs::path Root, A, C, Outside;
  fs::path Target;     // C's root or C/VELTAV
  std::string Prefix;  // what precedes an entry's name below C's root: "VELTAV\\" or nothing
};
Scratch S;

// ---------------------------------------------------------------- input

struct Input {
  unsigned Code = 0;
  bool Decoys = false;
  bool Printer = false;
  int EscPrompt = 0;
  int FaultOp = 0;  // 0 none, else 1 + dos::FaultOp
  bool FaultShort = false;
  int FaultNth = 1;
  bool RootTarget = false;
  std::string Stream;
  std::vector<std::size_t> Cuts;
};

Input ReadInput(const uint8_t* data, std::size_t size) {
  Input in;
  const uint8_t flags = size > 0 ? data[0] : 0;
  in.Code = flags & 3;
  in.Decoys = (flags & 4) != 0;
  in.Printer = (flags & 8) != 0;
  in.EscPrompt = flags >> 4;
  const uint8_t fault = size > 1 ? data[1] : 0;
  in.FaultOp = fault & 3;
  in.FaultShort = (fault & 4) != 0;
  in.FaultNth = ((fault >> 3) & 15) + 1;
  in.RootTarget = (fault & 128) != 0;
  const std::size_t cuts = size > 2 ? data[2] & 15 : 0;
  std::size_t at = std::min<std::size_t>(size, 3 + 2 * cuts);
  in.Stream.assign(reinterpret_cast<const char*>(data) + at, size - at);
  for (std::size_t i = 0; i < cuts && 4 + 2 * i < size; ++i) {
    const std::size_t raw = data[3 + 2 * i] | std::size_t{data[4 + 2 * i]} << 8;
    in.Cuts.push_back(raw % (in.Stream.size() + 1));
  }
  std::sort(in.Cuts.begin(), in.Cuts.end());
  return in;
}

// ---------------------------------------------------------------- the host side

struct HostEntry {
  char Kind = '?';      // f file, d directory, l link, o other
  std::string Content;  // a file's bytes or a link's target
  mode_t Mode = 0;
  bool operator==(const HostEntry&) const = default;
};
using Listing = std::map<std::string, HostEntry>;

// Every path below root as it stands, but those in the tree skipped.
Listing ListTree(const fs::path& root, const fs::path& skipped = {}) {
  Listing listing;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (p == skipped) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    HostEntry e;
    e.Mode = st.st_mode;
    if (S_ISREG(st.st_mode)) {
      e.Kind = 'f';
      e.Content = test_support::ReadHostFile(p);
    } else if (S_ISDIR(st.st_mode)) {
      e.Kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.Kind = 'l';
      e.Content = fs::read_symlink(p, ec).native();
    } else {
      e.Kind = 'o';
    }
    listing[p.native()] = e;
  }
  return listing;
}

std::string Upper(std::string s) {
  for (char& c : s) c = console::UpperCase(c);
  return s;
}

// The host entry a DOS name stands for in a directory: the exact spelling,
// else of the spellings that differ only in case the first in byte order.
std::optional<std::string> FindHostName(const fs::path& dir, const std::string& name) {
  std::error_code ec;
  std::optional<std::string> best;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const std::string host = e.path().filename().native();
    if (host == name) return host;
    if (Upper(host) == Upper(name) && (!best || host < *best)) best = host;
  }
  return best;
}

// The host path of a DOS path below C's root ("\" or "/" between parts,
// "." and ".." taken out as the DOS layer does), or nothing when a part on
// the way is missing or no real directory.
std::optional<fs::path> HostPathOf(const std::string& dosPath) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i <= dosPath.size()) {
    std::size_t j = dosPath.find_first_of("\\/", i);
    if (j == std::string::npos) j = dosPath.size();
    const std::string part = dosPath.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  if (parts.empty()) return std::nullopt;
  fs::path host = S.C;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0 && (fs::is_symlink(host) || !fs::is_directory(host))) return std::nullopt;
    const std::optional<std::string> name = FindHostName(host, parts[k]);
    if (!name) return std::nullopt;
    host /= *name;
  }
  return host;
}

void MakeScratch() {
  for (const fs::path& p : {S.A, S.C, S.Outside}) test_support::RemoveHostTree(p);
  fs::create_directories(S.A);
  fs::create_directories(S.Outside);
  test_support::WriteHostFile(S.Outside / "SECRET.TXT", "outside the drive\r\n");
  test_support::WriteHostFile(S.C / "AUTOEXEC.BAT", "PATH=C:\\DOS\r\n");
  test_support::WriteHostFile(S.C / "VELTA" / "KEEP.TXT", "a neighbour of the target\r\n");
  test_support::WriteHostFile(S.C / "VELTAV.TXT", "named like the target\r\n");
}

void MakeDecoys() {
  fs::create_directories(S.Target / "Lib");
  test_support::WriteHostFile(S.Target / "OLD.TXT", "old\r\n");
  test_support::WriteHostFile(S.Target / "RO.TXT", "read-only\r\n");
  fs::permissions(S.Target / "RO.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::create_directory_symlink(S.Outside, S.Target / "LINK");
}

// ---------------------------------------------------------------- the stream as the format defines it

struct ModelEntry {
  bool Whole = false;  // the stream holds all of it
  bool End = false;    // the end marker
  bool Skip = false;   // a variant of another coprocessor
  std::string Target;  // DOS path below C's root
  std::string Data;
};

std::vector<ModelEntry> ParseStream(const std::string& s, const std::string& code) {
  std::vector<ModelEntry> entries;
  std::size_t at = 0;
  while (at < s.size()) {
    ModelEntry e;
    const auto length = static_cast<uint8_t>(s[at]);
    if (length == 0) {
      e.End = e.Whole = true;
      entries.push_back(e);
      break;
    }
    if (length > installer::kMaxEntryName || at + 1 + length + 4 > s.size()) {
      entries.push_back(e);
      break;
    }
    std::string name = s.substr(at + 1, length);
    at += 1 + length;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= uint32_t{static_cast<uint8_t>(s[at + i])} << (8 * i);
    at += 4;
    if (name.size() >= 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) name.erase(0, 2);
    const bool main = name.size() == 16 && name.compare(0, 9, "BIN\\VELTA") == 0 && name.compare(9, 3, "DIT") != 0;
    const bool second = name.size() == 15 && name.compare(0, 8, "BIN\\TROV") == 0;
    if (main || second) {
      if (name.compare(main ? 9 : 8, 3, code) == 0) {
        name = main ? "BIN\\VELTA.EXE" : "BIN\\TROV.EXE";
      } else {
        e.Skip = true;
      }
    }
    e.Target = S.Prefix + name;
    if (size > installer::kMaxEntrySize || size > s.size() - at) {
      entries.push_back(e);
      break;
    }
    e.Data = s.substr(at, size);
    e.Whole = true;
    at += size;
    entries.push_back(e);
  }
  return entries;
}

// ---------------------------------------------------------------- the run

// Platform calls allowed per stream byte, per volume and per answer given
// (a name of 63 characters makes up to 32 directories, a byte alone on a
// volume costs a read, an end-of-file test, a close, a prompt and an open;
// a diskette that is not there a prompt, an open and a message box), and
// answers given at most before the keys run out.
constexpr std::size_t kCallsPerByte = 8;
constexpr std::size_t kCallsPerVolume = 8;
constexpr std::size_t kCallsPerAnswer = 8;
constexpr int kMaxAnswers = 256;

struct Run {
  std::size_t Calls = 0;
  std::size_t CallBound = 0;  // without the answers
  int Prompts = 0;
  int EnterBudget = 0;
  int EscPrompt = 0;
  int Answers = 0;
};
Run R;

// Every platform call polls the run time, which calls this: it counts the
// calls, and answers a dialog that waits for a key.
void OnPlatformCall() {
  const std::size_t bound = R.CallBound + kCallsPerAnswer * static_cast<std::size_t>(R.Answers);
  if (++R.Calls > bound) Broken("more than %zu platform calls", bound);
  if (pc::headless::PendingKeys() != 0 || installer_fuzz::OpenWindows() < 2 || R.Answers >= kMaxAnswers) return;
  ++R.Answers;
  if (console::TopWindow().Height != 1) {  // a message box
    pc::headless::PushChar(console::kcEsc);
    return;
  }
  ++R.Prompts;  // a diskette prompt
  const bool enter = R.Prompts != R.EscPrompt && R.Prompts <= R.EnterBudget;
  pc::headless::PushChar(enter ? console::kcEnter : console::kcEsc);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static test_support::TempDir root("velta-archive-fuzz");
  S.Root = root.Path;
  S.A = S.Root / "a";
  S.C = S.Root / "c";
  S.Outside = S.Root / "outside";
  for (char x = 'A'; x <= 'Z'; ++x) unsetenv((std::string("DOS_DRIVE_") + x).c_str());
  setenv("DOS_DRIVE_A", S.A.c_str(), 1);
  setenv("DOS_DRIVE_C", S.C.c_str(), 1);
  // Closing a change-notification descriptor costs milliseconds, and every
  // input starts the drives afresh: the listings are checked against the
  // directories' status instead.
  dos::UseChangeNotification(false);
  // The working directory lies outside both drives: the current drive is
  // C, at its root.
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Input in = ReadInput(data, size);
  S.Target = in.RootTarget ? S.C : S.C / kTargetName;
  S.Prefix = in.RootTarget ? "" : std::string(kTargetName) + "\\";
  MakeScratch();
  if (in.Decoys) MakeDecoys();
  const int volumes = test_support::WriteVolumes(S.A, in.Stream, in.Cuts);
  const Listing outsideBefore = ListTree(S.Root, S.Target);
  const Listing targetBefore = ListTree(S.Target);

  if (!installer_fuzz::StartInstaller()) return 0;
  dos::ClearFaults();
  if (in.FaultOp != 0) {
    const auto op = static_cast<dos::FaultOp>(in.FaultOp - 1);
    const bool cut = in.FaultShort && op == dos::FaultOp::Write;
    dos::InjectFault(op, in.FaultNth, cut ? 0 : op == dos::FaultOp::Read ? dos::errReadFault : dos::errWriteFault, 1);
  }
  installer::Installation.Settings = installer::InstallSettings{};
  if (in.RootTarget) installer::Installation.Settings.InstallDir = "C:\\";
  installer::Installation.CoprocessorCode = kCodes[in.Code];
  installer::ResetVolumeReader("A:VELTA.", 'A');
  installer::ResetProgressLog();
  installer::Installation.CopyBuffer = std::make_unique<installer::CopyBlock>();
  console::OpenWindow(9, 2, 63, 22, 15, 1);

  R = Run{};
  R.CallBound = kCallsPerByte * (in.Stream.size() + 1) + kCallsPerVolume * static_cast<std::size_t>(volumes);
  R.EnterBudget = volumes + 2;
  R.EscPrompt = in.EscPrompt;
  rt::SetTickHook(OnPlatformCall);

  std::size_t finished = 0;  // entries ExtractEntry went through
  bool archiveEnded = false, allDone = false;
  std::optional<ProgramEnd> end;
  try {
    while (installer::ExtractEntry()) ++finished;
    archiveEnded = true;
    installer::Installation.CopyBuffer.reset();
    installer::CloseVolume();
    if (in.Printer) installer::WritePrinterConfiguration();
    allDone = true;
  } catch (const ProgramEnd& e) {
    end = e;
  }
  rt::SetTickHook(nullptr);
  installer::Installation.CopyBuffer.reset();
  installer::ResetVolumeReader("A:VELTA.", 'A');  // gives back a volume still open

  // Nothing outside the target changed.
  const Listing outsideAfter = ListTree(S.Root, S.Target);
  if (outsideAfter != outsideBefore) {
    for (const auto& [path, entry] : outsideAfter) {
      auto it = outsideBefore.find(path);
      if (it == outsideBefore.end() || !(it->second == entry)) {
        Broken("outside the target: %s created or changed", path.c_str());
      }
    }
    for (const auto& [path, entry] : outsideBefore) {
      if (outsideAfter.find(path) == outsideAfter.end()) Broken("outside the target: %s removed", path.c_str());
    }
  }

  if (end && end->Code == 1 && !end->RunError && installer_fuzz::OpenWindows() != 0) {
    Broken("FailInstall left %d windows open", installer_fuzz::OpenWindows());
  }

  // The entries finished are whole in the stream, and the archive ended at
  // its end marker.
  const std::vector<ModelEntry> model = ParseStream(in.Stream, kCodes[in.Code]);
  if (finished > model.size() || (finished > 0 && !model[finished - 1].Whole) ||
      (archiveEnded && (finished == model.size() || !model[finished].End))) {
    Broken("%zu entries extracted, the stream holds %zu (archive ended: %d)", finished, model.size(), archiveEnded);
  }

  // What each file of the target should hold: the last entry finished that
  // wrote it; nothing for the file of an entry that was cut short.
  std::map<fs::path, std::optional<std::string>> expected;
  for (std::size_t i = 0; i < finished; ++i) {
    if (model[i].Skip) continue;
    const std::optional<fs::path> host = HostPathOf(model[i].Target);
    if (!host) Broken("entry %zu (%s) was extracted but is not there", i, model[i].Target.c_str());
    expected[*host] = model[i].Data;
  }
  const std::string printer = S.Prefix + kPrinterFile;
  const bool printerStarted = archiveEnded && in.Printer;
  std::optional<fs::path> cutShort;
  if (!archiveEnded && finished < model.size()) cutShort = HostPathOf(model[finished].Target);
  if (printerStarted) cutShort = HostPathOf(printer);
  if (cutShort) expected[*cutShort] = std::nullopt;
  if (allDone && in.Printer) {
    const std::optional<fs::path> host = HostPathOf(printer);
    if (!host) Broken("the printer configuration file is not there");
    expected[*host] = std::string(kPrinterData);
  }

  for (const auto& [host, data] : expected) {
    if (!data) continue;
    if (fs::is_symlink(host) || !fs::is_regular_file(host)) Broken("%s is no file", host.c_str());
    if (test_support::ReadHostFile(host) != *data) Broken("%s does not hold what the stream held", host.c_str());
  }
  // Every other path of the target as it was, and no other added (but the
  // directories made on the way).
  const Listing targetAfter = ListTree(S.Target);
  for (const auto& [path, entry] : targetAfter) {
    if (expected.count(path) != 0) continue;
    auto it = targetBefore.find(path);
    if (it == targetBefore.end() ? entry.Kind != 'd' : !(it->second == entry)) {
      Broken("%s in the target: no entry wrote it", path.c_str());
    }
  }
  for (const auto& [path, entry] : targetBefore) {
    if (expected.count(path) == 0 && targetAfter.count(path) == 0) Broken("%s in the target removed", path.c_str());
  }
  return 0;
}
