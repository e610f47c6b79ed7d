// The installer: its installation sequence, the distribution volumes, the
// extraction of archive entries, the AUTOEXEC.BAT update, the progress log
// and the settings form.
//
// The product's archive is one byte stream cut into numbered volume files,
// one per diskette (A:VELTA.1, A:VELTA.2, ...). Each entry of the stream is
// a name length byte (0 ends the archive), the name, a 4-byte little-endian
// size and the data. Every file goes below the target directory; of the two
// programs that come in one variant per coprocessor only the variant of the
// chosen coprocessor is installed, under the program's plain name.
//
// Start-up order of the program (main.cpp): the platform start with the
// terminal (platform::StartWithConsole: the run time, the drives, the
// platform console), StartUserInterface, and RunInstallation ("VELTA").
//
// Nothing is passed upward as an error code: a fatal condition goes through
// FailInstall (a message box, exit code 1), a cancelled diskette prompt
// through CancelInstall (exit code 1), and the checked file operations end
// the program with "Runtime error N" and exit code N.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/bounded_text.h"
#include "archive/format.h"

namespace installer {

using console::BoundedText;

// The version that --version shows.
inline constexpr std::string_view kVersion = "1.0";

// "--help" or "--version" among the arguments: writes the usage (the
// switches, the drive variables, an unattended run) or the version to
// standard output and returns true, before anything of the screen starts;
// the program then ends with exit code 0. False for every other command
// line, which the installer takes as it is.
bool AnswerUsage(int argc, char** argv);

// ---------------------------------------------------------------------------
// The archive format (archive/format.h, shared with mkvolumes)
// ---------------------------------------------------------------------------

using archive::kCopyBufferSize;
using archive::kMaxEntryName;
using archive::kMaxEntrySize;

// ---------------------------------------------------------------------------
// Installation sequence
// ---------------------------------------------------------------------------

struct InstallSettings {
  BoundedText<1> InstallDisk = "A";
  BoundedText<255> InstallDir = "C:\\VELTAV";
  BoundedText<10> DeviceType = "epson9";
  BoundedText<4> DevicePort = "LPT1";
  bool ModifyAuto = true;
  BoundedText<1> AutoDrive = "C";
  BoundedText<6> Coprocessor = "80387";
};

// On a page boundary: the host copies into and out of memory at such a
// boundary several times as fast as into memory a few bytes off it.
struct alignas(4096) CopyBlock : std::array<uint8_t, kCopyBufferSize> {};

// What the installation sequence keeps for the whole run.
struct InstallationState {
  // The values the settings form gathers; its defaults until the form runs.
  InstallSettings Settings;
  // The variant code of the chosen coprocessor ("387", "287", "167"); set
  // from Settings.Coprocessor once the form is done.
  BoundedText<6> CoprocessorCode;
  // Allocated by RunInstallation before the first archive read and freed
  // after the last entry; the volume reader fills its start, the extractor
  // writes out of it.
  std::unique_ptr<CopyBlock> CopyBuffer;
  // The drives claimed so far (ClaimDrive), by letter A..Z.
  std::array<bool, 26> DrivesClaimed{};
};

extern InstallationState Installation;

// "80387" gives "387", "80287" "287", "WEITEK" "167" (exact comparisons);
// any other text is returned unchanged.
BoundedText<6> CoprocessorCodeOf(std::string_view coprocessor);

// The layers above the platform console, in the order they need: the screen
// (display mode, switches, cursor, exit procedure), the window stack, the
// keyboard, the help context, the menu stack and the form engine. Also what
// a test or fuzzer that drives the installer in-process starts with.
void StartUserInterface();

// The whole installation: the settings form, the extraction, the AUTOEXEC.BAT
// update, the printer configuration file and the completion prompt. Never
// returns; ends the program with 0, or 1 after Esc in the form, Esc at a
// diskette prompt or a FailInstall.
[[noreturn]] void RunInstallation(std::string_view baseName);

// Shows the message ("\" breaks lines) in a centred box, waits for Esc,
// closes the main window and ends the program with exit code 1.
[[noreturn]] void FailInstall(const BoundedText<255>& message);
// FailInstall with "The installation was cancelled by the user.".
[[noreturn]] void CancelInstall();

// One installation at a time on a drive: called before the first write to
// each drive. When another installation holds the drive, FailInstall says
// so; nothing has been written to it then.
void ClaimDrive(char drive);
// The drive letter of a DOS path (upper case), the current drive's when it
// names none.
char DriveOfPath(std::string_view path);

// The printer configuration file below InstallDir: LIB\VEPRINT.INI with the
// device type and the device port, each on a line of its own.
void WritePrinterConfiguration();
// Before the completion prompt: everything the installation wrote handed to
// the disk (dos::SyncWrites), so that a reset right after the prompt loses
// nothing. A failed flush is a checked operation, as a failed write is:
// "Runtime error 29 at C:\: write fault (flush)" and exit code 29.
void FlushInstalledFiles();

// ---------------------------------------------------------------------------
// Distribution volumes
// ---------------------------------------------------------------------------

// The volume reader for a new run: no volume open, volume number 0. The base
// name is the drive, ":", the archive name and "." (A:VELTA.); the drive
// letter is the one the diskette prompt names.
void ResetVolumeReader(const BoundedText<63>& baseName, char driveLetter);
// Advances to the next volume and opens it, prompting for every diskette
// after the first; returns only with a volume open.
void OpenNextVolume();
// Closes the open volume; nothing when none is open.
void CloseVolume();
// Reads exactly count (1..32768) bytes of the archive stream into the start
// of Installation.CopyBuffer, moving on to the next volume as each one ends.
void ReadArchive(uint16_t count);

int16_t VolumeNumber();
bool VolumeOpen();
// "Please insert VELTA diskette #N in drive X and press Enter." for the
// current base name, the given volume number and the drive letter.
BoundedText<127> DiskettePrompt(int16_t volume);

// ---------------------------------------------------------------------------
// Archive entry extraction
// ---------------------------------------------------------------------------

// Reads the next entry and installs or skips it; false, having read only the
// name length byte, at the end of the archive.
bool ExtractEntry();
// Creates every missing directory on the directory part of path (a file's
// path), outermost first, logging each.
void MakeDirectories(std::string_view path);
// dir and name joined by one "\" (a drive's root, C:\, already ends with it).
std::string JoinPath(std::string_view dir, std::string_view name);
// The same into path, whose room is used again.
void JoinPathInto(std::string& path, std::string_view dir, std::string_view name);
// InstallDir joined with the entry name.
std::string TargetPath(std::string_view entryName);

// ---------------------------------------------------------------------------
// AUTOEXEC.BAT update
// ---------------------------------------------------------------------------

// True for a line that sets the search path: after its leading blanks,
// "PATH " or "PATH=", or "SET ", any blanks, then one of those (letters in
// any case).
bool IsPathLine(std::string_view line);
// True for a line that sets VELTALIB: after its leading blanks, "SET ", any
// blanks, then "VELTALIB " or "VELTALIB=" (letters in any case).
bool IsVeltaLibLine(std::string_view line);
// True when the PATH line holds dir as one of its directories, compared as
// DOS compares names (letters in any case, a trailing "\" ignored).
bool PathLineHolds(std::string_view line, std::string_view dir);
// Keeps drive:\AUTOEXEC.BAT as AUTOEXEC.OLD and writes a new AUTOEXEC.BAT
// with dir\BIN on the search path and VELTALIB set to dir\LIB (a PATH line
// that holds dir\BIN already is kept, the old VELTALIB lines are left out).
// AUTOEXEC.BAT is at every moment the user's file or the whole new one; a
// new file that would be the old one byte for byte leaves both untouched.
void UpdateAutoexec(char drive, std::string_view dir);

// ---------------------------------------------------------------------------
// Progress log
// ---------------------------------------------------------------------------

inline constexpr std::size_t kLogLines = 12;
inline constexpr std::size_t kLogWidth = 63;
inline constexpr int16_t kLogFirstRow = 11;

// Empties the log: no line logged, every slot empty.
void ResetProgressLog();
// Adds text (cut to 63 characters) as the newest line and redraws the 12
// lines on rows firstRow to firstRow + 11 of the top window, in light grey
// on blue. The rows reach the video buffer when it is next used (a frame,
// any other write or read of the screen, the end): pc::HoldScreenWrite.
void LogProgress(const BoundedText<255>& text, int16_t firstRow = kLogFirstRow);

// ---------------------------------------------------------------------------
// Settings form
// ---------------------------------------------------------------------------

inline constexpr std::string_view kDeviceTypes =
    "epson9\\epson9hi\\epson24\\hp7470\\hp7475\\hp7550\\hp7585\\ibmpro\\ibmquiet\\lasertjet\\paintjet\\"
    "postscript\\toshiba";
inline constexpr std::string_view kDevicePorts = "LPT1\\LPT2\\COM1\\COM2";
inline constexpr std::string_view kCoprocessors = "80287\\80387\\WEITEK";

// The default diskette drive for the program's own path: its first letter
// upper-cased when that is A or B, otherwise A.
BoundedText<1> DefaultInstallDisk(std::string_view programPath);
// True when value is one of the "\"-separated items of list (its first
// occurrence must be a whole item; case-sensitive).
bool IsListItem(std::string_view value, std::string_view list);
// "/" to "\", then trailing "\" removed while longer than 3 characters.
void CleanInstallDir(BoundedText<255>& dir);
// The first failing check of the settings, 1 to 6, or 0 when all pass.
int FirstFailingCheck(const InstallSettings& settings);

// Opens the main window, draws the settings screen and runs the form until
// the values pass every check; Esc closes the window and ends the program
// with exit code 1. The main window stays open.
void RunSettingsForm();

}  // namespace installer
