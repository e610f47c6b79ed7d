// DOS file services over host directories.
//
// Drive X is the host directory named by the environment variable
// DOS_DRIVE_X. Paths use DOS syntax ("C:\VELTA\BIN\X.EXE", "\", "/", ".",
// "..", relative to the drive's current directory) and never resolve outside
// the mapped directory. Names are case-insensitive; new names are created in
// upper case. Every failure is an std::error_code in DosCategory() whose value
// is the code MS-DOS gives in that case.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace dos {

enum DosError : int {
  errNone = 0,
  errInvalidFunction = 1,
  errFileNotFound = 2,
  errPathNotFound = 3,
  errTooManyOpenFiles = 4,
  errAccessDenied = 5,
  errInvalidHandle = 6,
  errInsufficientMemory = 8,
  errInvalidAccess = 12,
  errInvalidDrive = 15,
  errCurrentDirectory = 16,
  errNotSameDevice = 17,
  errNoMoreFiles = 18,
  errWriteProtect = 19,
  errWriteFault = 29,
  errReadFault = 30,
  errGeneralFailure = 31,
};

const std::error_category& DosCategory();
std::error_code MakeError(DosError e);

// File attributes.
inline constexpr uint8_t faReadOnly = 0x01;
inline constexpr uint8_t faHidden = 0x02;
inline constexpr uint8_t faSystem = 0x04;
inline constexpr uint8_t faVolumeId = 0x08;
inline constexpr uint8_t faDirectory = 0x10;
inline constexpr uint8_t faArchive = 0x20;

// Forgets the drive mappings and current directories and reads them again
// from the environment and the host working directory. Called by the first
// file service on its own; tests call it after changing the environment.
void InitDrives();

// The current drive letter ('A'..'Z').
char CurrentDrive();
// Host path of a DOS path, after resolution (no lookup of existing names'
// case beyond what exists); empty with an error for an invalid drive.
std::error_code ResolvePath(std::string_view dosPath, std::string& hostPath);
// DOS path ("C:\TOOLS\INSTALL") of a host path inside a mapped drive; false
// when it lies in none.
bool HostToDosPath(const std::string& hostPath, std::string& dosPath);

// An open file. Move-only; the destructor closes a file still open without
// reporting (use Close to see a close error).
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool IsOpen() const { return fd_ >= 0; }
  bool ForWriting() const { return writing_; }
  int Fd() const { return fd_; }

 private:
  friend std::error_code OpenRead(std::string_view, File&);
  friend std::error_code Create(std::string_view, File&);
  friend std::error_code Close(File&);
  int fd_ = -1;
  bool writing_ = false;
};

// Opens an existing file for reading.
std::error_code OpenRead(std::string_view dosPath, File& file);
// Creates a file, or truncates an existing one, for writing.
std::error_code Create(std::string_view dosPath, File& file);
// Reads up to count bytes; got receives what came (0 at end of file).
std::error_code Read(File& file, void* buffer, std::size_t count, std::size_t& got);
// Writes count bytes. A host refusal for lack of space gives a short
// written count and no error, as MS-DOS does.
std::error_code Write(File& file, const void* buffer, std::size_t count, std::size_t& written);
// True when the read position is at the end of the file.
std::error_code AtEof(File& file, bool& eof);
std::error_code Close(File& file);

std::error_code Delete(std::string_view dosPath);
std::error_code Rename(std::string_view fromDosPath, std::string_view toDosPath);
std::error_code GetAttributes(std::string_view dosPath, uint8_t& attributes);
std::error_code MakeDir(std::string_view dosPath);
std::error_code RemoveDir(std::string_view dosPath);

// Find first / find next. The last part of the path is a DOS wildcard
// ("*.*" matches every name). With faDirectory in the mask, directories and
// "." and ".." (below a drive's root) are found as well; hidden, system and
// volume entries never are. A symbolic link is reported as a plain file.
struct SearchRec {
  uint8_t Attr = 0;
  uint32_t Size = 0;
  std::string Name;  // the entry's name as stored on the host
  // search state
  std::string HostDir;
  std::string Wildcard;
  uint8_t Mask = 0;
  std::size_t Next = 0;
  uint64_t Token = 0;
};
std::error_code FindFirst(std::string_view dosPattern, uint8_t mask, SearchRec& rec);
std::error_code FindNext(SearchRec& rec);

// Line-oriented text files: lines are written with CR LF; read lines end at
// CR LF or a lone LF; Ctrl-Z (26) ends the file. Lines of any length.
class TextFile {
 public:
  File Handle;
  std::string Buffer;
  std::size_t Pos = 0;
  bool SawEnd = false;  // Ctrl-Z seen or host end reached with an empty buffer
};
std::error_code OpenTextRead(std::string_view dosPath, TextFile& text);
std::error_code CreateText(std::string_view dosPath, TextFile& text);
// Reads the next line without its end; at end of file gives the empty text.
std::error_code ReadLine(TextFile& text, std::string& line);
std::error_code TextEof(TextFile& text, bool& eof);
// Writes text with no line end / with CR LF. Output is buffered; a short
// host write (disk full) is an error with the run-time code rt::reDiskWrite
// (101), at the write that hit it or at CloseText. The error codes of this
// layer carry DOS codes and, where no DOS code applies, run-time codes.
std::error_code WriteText(TextFile& text, std::string_view s);
std::error_code WriteLine(TextFile& text, std::string_view s);
std::error_code CloseText(TextFile& text);

// Test-only fault injection: the nth (1-based, counted from this call) read,
// write or close through this layer fails with the given DOS/run-time code,
// or, with code 0, a read or write returns shortCount bytes instead. The
// environment variable DOS_FAULT="write:3:0:10" (op:nth:code:short) sets one
// fault at start-up, for end-to-end tests of the programs.
enum class FaultOp { Read, Write, Close };
void InjectFault(FaultOp op, int nth, int code, std::size_t shortCount = 0);
void ClearFaults();

}  // namespace dos
