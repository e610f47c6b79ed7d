// mkvolumes: packing a tree into a set of volumes.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "mkvolumes/internal.h"
#include "platform/rt/out_text.h"

namespace fs = std::filesystem;

namespace mkv {

// Runs in stages: check everything and collect the problems, lock the output directory, write the
// whole new set through the VolumeWriter, and only then let CommitVolumes replace the old one.
int PackVolumes(const std::string& source, const std::string& output, std::uint64_t volumeSize, const std::string& base,
                const DisketteFormat* image) {
  if (image != nullptr && volumeSize != image->UsableBytes) {
    Complain("internal error: volumes of " + Count(volumeSize, "byte", "bytes") + " on " + std::string(image->Label) +
             " diskette images");
    return exFailed;
  }
  const bool images = image != nullptr;
  // From here on a stop is acted on where StopRequested is asked, after any clean-up. The code
  // after each EndBySignal call relies on that call not returning.
  CatchStopSignals();
  std::error_code ec;
  const fs::path src(source), out(output);
  if (!fs::is_directory(src, ec)) {
    Complain(Shown(src) + " is not a directory");
    return exFailed;
  }
  if (fs::exists(out, ec) && !fs::is_directory(out, ec)) {
    Complain(Shown(out) + " exists and is not a directory");
    return exFailed;
  }
  // The weak form is used because the output directory need not exist yet. Resolving both paths
  // keeps a link or ".." from hiding that one lies inside the other.
  const fs::path srcReal = fs::weakly_canonical(src, ec);
  // Skipped when the first call failed, since a second one would overwrite its error in ec.
  const fs::path outReal = ec ? fs::path() : fs::weakly_canonical(out, ec);
  if (ec) {
    Complain("cannot resolve " + Shown(out) + ": " + ec.message());
    return exFailed;
  }
  if (IsInside(outReal, srcReal)) {
    Complain(Shown(out) + " lies inside " + Shown(src) + "; the set would end up in its own source");
    return exFailed;
  }

  std::vector<SourceFile> files;
  std::vector<std::string> problems;
  // Problems are gathered, not returned at once, so that one run reports those of the tree, the
  // volume count and the output directory together.
  ScanSource(src, files, problems);

  std::uint64_t total = 1;  // the end marker
  std::uint64_t data = 0;
  for (const SourceFile& f : files) {
    // Must match what is written per entry: length byte, name, four size bytes, data. A 100-byte
    // file A.TXT takes 1 + 5 + 4 + 100 = 110 bytes, and alone makes a stream of 111.
    total += 1 + f.Name.size() + 4 + f.Size;
    data += f.Size;
  }
  // Rounds up: 1457665 bytes in volumes of 1457664 need 2. The end marker keeps total at 1 or
  // more, so an empty tree still gets one volume. volumeSize must not be 0, which ParseVolumeSize
  // refuses.
  const std::uint64_t count = (total + volumeSize - 1) / volumeSize;
  if (count > static_cast<std::uint64_t>(kMaxVolumes))
    problems.push_back("the set would need " + std::to_string(count) + " volumes of " + Count(volumeSize, "byte", "bytes") +
                       "; at most " + std::to_string(kMaxVolumes) + " are possible");

  std::vector<ExistingVolume> old;
  FindExistingVolumes(out, base, images, old, problems);
  if (!problems.empty()) {
    for (const std::string& p : problems) Complain(p);
    Complain("nothing was written");
    return exFailed;
  }
  for (const SourceFile& f : files)
    if (const std::string spelt = DosSpellingWarning(f.Name); !spelt.empty()) Complain("warning: " + spelt);
  for (const std::string& dir : EmptyDirectories(src)) Complain("note: " + dir + " is an empty directory: not stored");
  if (StopRequested()) {
    Complain("interrupted; nothing was written");
    EndBySignal();
  }

  // Has to be taken before create_directories, after which nothing tells the new directories from
  // those that were there.
  const std::vector<fs::path> made = MissingDirectories(out);
  // What a failure leaves: the directory as it was, or none when this run
  // made it.
  auto leftAsItWas = [&] {
    // Building this text also removes the directories this run made, so temporaries must be
    // discarded before it is called.
    if (made.empty()) return Shown(out) + " is as it was";
    return Shown(out) + ", which this run made, " + (RemoveMadeDirectories(made) ? "is removed again" : "is left in place");
  };
  fs::create_directories(out, ec);
  if (ec) {
    Complain("cannot create directory " + Shown(out) + ": " + ec.message());
    RemoveMadeDirectories(made);
    return exFailed;
  }
  OutputLock lock;
  if (!TakeOutputLock(out, lock)) {
    Complain("interrupted; nothing was written; " + leftAsItWas());
    EndBySignal();
  }
  if (lock.Held) {
    SweepStaleTemporaries(out);
    // Another run may have replaced the set while this one waited.
    old.clear();
    // problems was empty up to here, so whatever it holds now comes from this second look.
    FindExistingVolumes(out, base, images, old, problems);
    if (!problems.empty()) {
      for (const std::string& p : problems) Complain(p);
      Complain("nothing was written");
      return exFailed;
    }
  }

  VolumeWriter w;
  w.Dir = out;
  w.Base = base;
  w.VolumeSize = volumeSize;
  w.Image = image;
  // umask can only be read by setting it, hence the restore right after. A mask of 022 gives the
  // volumes mode 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  w.Mode = 0666 & ~mask;

  bool ok = true;
  for (const SourceFile& f : files) {
    ok = PutEntryHeader(w, f) && PutFile(w, f);
    if (!ok) break;
  }
  if (ok) {
    const unsigned char marker = 0;
    // The last volume is finished and the set flushed before any old volume is touched.
    ok = PutBytes(w, &marker, 1) && FinishVolume(w) && FlushVolumes(w);
  }
  // Compares with the count that was checked against kMaxVolumes, before the new set can replace
  // anything.
  if (ok && static_cast<std::uint64_t>(w.Number) != count) {
    Complain("internal error: " + std::to_string(w.Number) + " volumes written, " + std::to_string(count) + " expected");
    ok = false;
  }
  if (!ok) {
    DiscardTemps(w);
    if (StopRequested()) {
      Complain("interrupted; no set was written; " + leftAsItWas());
      EndBySignal();
    }
    Complain("no set was written; " + leftAsItWas());
    return exFailed;
  }
  bool committed = false;
  {
    // The block limits held to the commit and its clean-up; the stop request is looked at only
    // after held is gone.
    const HeldSignals held;
    committed = CommitVolumes(w, old);
    if (!committed) DiscardTemps(w);
  }
  if (StopRequested()) {
    Complain(committed ? "interrupted; the new set was already in place" : "interrupted");
    EndBySignal();
  }
  if (!committed) return exFailed;
  // The image size differs from the volume size in the same line: 1474560 against 1457664 for
  // 1.44M.
  const std::string onImages =
      images ? ", on " + std::string(image->Label) + " diskette images of " + Count(image->RawBytes, "byte", "bytes") : "";
  out::Line(stdout, VolumeRange(base, static_cast<std::size_t>(w.Number), images) + " in " + Shown(out) + ": " +
                        Count(files.size(), "file", "files") + ", " + Count(data, "byte", "bytes") + " of data, " +
                        Count(total, "byte", "bytes") + " in " +
                        Count(static_cast<std::uint64_t>(w.Number), "volume", "volumes") + " of " +
                        Count(volumeSize, "byte", "bytes") + onImages);
  return exOk;
}

}  // namespace mkv
