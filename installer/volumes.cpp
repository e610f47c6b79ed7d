// The volume reader: names the volume files, asks for each diskette after
// the first, and serves exact byte counts of the archive stream wherever one
// volume ends and the next begins.
#include <string>

#include "dialogs/dialogs.h"
#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/dos/host_causes.h"

namespace installer {

namespace {

struct VolumeReaderState {
  BoundedText<63> BaseName;  // A:VELTA.
  int16_t Number = 0;        // the volume last opened; 0 before the first
  char DriveLetter = 'A';
  bool Open = false;
  dos::File File;
};

VolumeReaderState Reader;

constexpr std::string_view kNotADiskette =
    "This diskette is not a Velta diskette, or is out of sequence, incorrectly\\inserted, or defective.  "
    "Please correct the problem before proceeding.";

}  // namespace

void ResetVolumeReader(const BoundedText<63>& baseName, char driveLetter) {
  Reader = VolumeReaderState{};
  Reader.BaseName = baseName;
  Reader.DriveLetter = driveLetter;
}

int16_t VolumeNumber() { return Reader.Number; }
bool VolumeOpen() { return Reader.Open; }

BoundedText<127> DiskettePrompt(int16_t volume) {
  // The product name: the base name without the drive and colon in front
  // and the full stop behind.
  std::string_view base = Reader.BaseName;
  std::string_view product = base.size() >= 3 ? base.substr(2, base.size() - 3) : std::string_view();
  BoundedText<127> prompt = "Please insert ";
  prompt.Append(product);
  prompt.Append(" diskette #");
  prompt.Append(std::to_string(volume));
  prompt.Append(" in drive ");
  prompt.Append(Reader.DriveLetter);
  prompt.Append(" and press Enter.");
  return prompt;
}

void OpenNextVolume() {
  ++Reader.Number;
  std::string name(Reader.BaseName.View());
  name += std::to_string(Reader.Number);
  const BoundedText<127> prompt = DiskettePrompt(Reader.Number);
  const auto column = static_cast<int16_t>((82 - static_cast<int>(prompt.Length())) / 2 - 2);
  for (;;) {
    // The first diskette is the one in the drive at the start: never asked for.
    if (Reader.Number != 1 && !dialogs::AskEnterEsc(column, 3, prompt)) CancelInstall();
    const std::error_code opened = dos::OpenRead(name, Reader.File);
    if (!opened) break;
    // The host folder it was looked for in is named once the run ends.
    if (opened == dos::errFileNotFound) dos::ExplainMissing(name);
    dialogs::ShowMessage(kNotADiskette);
  }
  Reader.Open = true;
}

void CloseVolume() {
  if (!Reader.Open) return;
  Reader.Open = false;
  if (dos::Close(Reader.File)) FailInstall("An error occurred while closing the archive input file.");
}

void ReadArchive(uint16_t count) {
  if (!Reader.Open) OpenNextVolume();
  uint8_t* const destination = Installation.CopyBuffer->data();
  std::size_t total = 0;
  for (;;) {
    std::size_t got = 0;
    if (dos::Read(Reader.File, destination + total, count - total, got)) {
      FailInstall("An error occurred while reading from the diskette.");
    }
    total += got;
    if (total >= count) break;
    CloseVolume();
    OpenNextVolume();
  }
  // A volume is given back as soon as its last byte is taken, so that the
  // next diskette is asked for only when a byte of it is needed.
  bool atEnd = false;
  if (!dos::AtEof(Reader.File, atEnd) && atEnd) CloseVolume();
}

}  // namespace installer
