// mkvolumes' internals: what its operations (pack.cpp, list.cpp) share.
// Not for use outside mkvolumes/; mkvolumes.h states the program's
// interface. Every file with module state keeps it in one record of its own.
//
//   run.cpp     the data buffers, the texts of names and counts, stopping
//               from outside
//   source.cpp  the source tree as a set stores it; the volumes already in
//               an output directory
//   writer.cpp  writing a set beside the old one and putting it in its place
//   reader.cpp  reading a set as one stream, entry by entry
#pragma once

#include <sys/types.h>

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mkvolumes/mkvolumes.h"
#include "platform/fat/reader.h"

namespace mkv {

// ---------------------------------------------------------------------------
// run.cpp

// The one data buffer of every operation, and the second one that
// verifying reads the source files into.
std::array<unsigned char, kBufferSize>& DataBuffer();
std::array<unsigned char, kBufferSize>& SourceBuffer();

// A name as it can safely go to a terminal: bytes outside printable ASCII
// as \xNN.
std::string Shown(std::string_view name);
std::string Shown(const std::filesystem::path& p);
std::string Shown(const std::string& s);
// "mkvolumes: " and text on standard error.
void Complain(const std::string& text);
std::string ErrnoText(int e);

// The volume file of number: "VELTA.1"; the diskette image that holds it:
// "VELTA.1.IMG"; the one of the two that a packing run writes.
inline constexpr std::string_view kImageSuffix = ".IMG";
std::string VolumeName(const std::string& base, int number);
std::string ImageName(const std::string& base, int number);
std::string OutputName(const std::string& base, int number, bool image);
// "VELTA.1", or "VELTA.1 to VELTA.3": the volumes (or images) of a set of
// count.
std::string VolumeRange(const std::string& base, std::size_t count, bool image = false);
// True when name is the image of a volume of base (case-insensitive).
bool MatchImageName(std::string_view name, std::string_view base, int& number);
// A count with its noun: "1 file", "2 files".
std::string Count(std::uint64_t n, std::string_view one, std::string_view many);

// From CatchStopSignals on, SIGINT, SIGTERM and SIGHUP only ask the run to
// stop: StopRequested tells it at its next step, and EndBySignal ends the
// program by that signal once the run has removed what it wrote.
void CatchStopSignals();
bool StopRequested();
[[noreturn]] void EndBySignal();

// Holds the stopping signals back while the new set replaces the old one,
// so that the replacement is never left half done.
struct HeldSignals {
  sigset_t Before{};
  HeldSignals();
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
};

// ---------------------------------------------------------------------------
// source.cpp

struct SourceFile {
  std::string Name;            // archive name, "\" separators
  std::filesystem::path Path;  // host path
  std::uint64_t Size = 0;
};

// The source tree as a set holds it: every regular file, in byte order of
// the whole "\"-joined name, and a line for each problem that refuses the
// tree.
void ScanSource(const std::filesystem::path& src, std::vector<SourceFile>& files, std::vector<std::string>& problems);

// True when inner is outer or lies below it (both canonical).
bool IsInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Existing files in dir whose names DOS would take for volumes of base (or,
// with images, for the images of such volumes).
struct ExistingVolume {
  std::string FileName;
  int Number = 0;
};
bool FindExistingVolumes(const std::filesystem::path& dir, const std::string& base, bool images,
                         std::vector<ExistingVolume>& found, std::vector<std::string>& problems);

// ---------------------------------------------------------------------------
// writer.cpp

// The new set is written to hidden temporary files in the output directory
// first; only when every volume is written and flushed does it replace the
// old set (see CommitVolumes).
struct VolumeWriter {
  std::filesystem::path Dir;
  std::string Base;
  std::uint64_t VolumeSize = 0;
  int Number = 0;  // volume being written, 0 before the first
  int Fd = -1;
  std::uint64_t InVolume = 0;      // bytes in the current volume
  std::vector<std::string> Temps;  // temporary file of volume i + 1
  mode_t Mode = 0644;
  const DisketteFormat* Image = nullptr;  // the diskette each volume is an image of, or none
  std::uint32_t Serial = 0;               // the current image's serial number so far
};

// Each false return has been reported.
bool PutEntryHeader(VolumeWriter& w, const SourceFile& f);
bool PutFile(VolumeWriter& w, const SourceFile& f);
bool PutBytes(VolumeWriter& w, const unsigned char* p, std::size_t n);
bool FinishVolume(VolumeWriter& w);
bool FlushVolumes(VolumeWriter& w);
bool CommitVolumes(VolumeWriter& w, std::vector<ExistingVolume> old);
void DiscardTemps(VolumeWriter& w);

// One run at a time writes into an output directory: each holds the
// directory's lock (flock) from before it looks at the directory's volumes
// to its end. So the temporary volumes found there by the holder are stale,
// left by a run that was killed. Where the file system has no locks, a run
// goes on without one and leaves such files alone.
struct OutputLock {
  int Fd = -1;
  bool Held = false;
  OutputLock() = default;
  ~OutputLock();
  OutputLock(const OutputLock&) = delete;
  OutputLock& operator=(const OutputLock&) = delete;
};
bool TakeOutputLock(const std::filesystem::path& dir, OutputLock& lock);
void SweepStaleTemporaries(const std::filesystem::path& dir);

// The directories that creating dir makes, deepest first, and their
// removal after a failed run.
std::vector<std::filesystem::path> MissingDirectories(const std::filesystem::path& dir);
bool RemoveMadeDirectories(const std::vector<std::filesystem::path>& made);

// ---------------------------------------------------------------------------
// reader.cpp

struct VolumeReader {
  std::filesystem::path Dir;
  std::string Base;
  bool Images = false;               // Files are the volumes' diskette images
  std::vector<std::string> Files;    // file name of volume i + 1 (or of its image)
  std::vector<std::uint64_t> Bytes;  // bytes read so far from volume i + 1
  int Number = 0;                    // volume open or last opened, 0 before the first
  int Fd = -1;
  std::uint64_t InVolume = 0;  // bytes consumed from the open volume
  std::uint64_t Offset = 0;    // bytes consumed from the stream
  bool Failed = false;         // a volume could not be read (reported)
  // With images: the open image's size and geometry, and where the volume
  // file lies in it.
  std::uint64_t ImageBytes = 0;
  dos::fat::FatVolume Vol;
  std::vector<dos::fat::ClusterRun> Runs;
  std::uint64_t VolumeBytes = 0;
};

// Finds the set of base in output for reading; false when there is none
// whole (reported).
bool CollectVolumes(const std::string& output, const std::string& base, bool wantImages, VolumeReader& r);
void CloseReader(VolumeReader& r);
std::string ReaderVolumePath(const VolumeReader& r);
std::string ShownVolume(const VolumeReader& r, std::size_t v);
// Up to n bytes of the stream, across volume boundaries; firstVolume gets
// the volume that yielded the first byte.
std::size_t GetBytes(VolumeReader& r, unsigned char* p, std::size_t n, int* firstVolume = nullptr);

// The head of one archive entry, as read from a set.
struct EntryHead {
  std::string Name;  // as stored (raw bytes)
  std::uint64_t Size = 0;
  std::uint64_t Offset = 0;  // of its length byte in the stream
  std::uint64_t Length = 0;  // stream bytes of the whole entry
  std::string Where;         // "BASE.N byte K", for messages
};
enum class HeadRead { Entry, End, Damaged };
// Reads the next entry's head, or the end marker. Damaged: problem says
// what is wrong (left empty when a read failure was reported already).
HeadRead ReadEntryHead(VolumeReader& r, EntryHead& e, std::string& problem);
bool CheckSetEnd(VolumeReader& r, std::string& problem);

}  // namespace mkv
