// mkvolumes command line:
//   mkvolumes [-i] [-s SIZE] [-b NAME] SOURCE_DIR OUTPUT_DIR
//   mkvolumes -l [-i] [-b NAME] OUTPUT_DIR
//   mkvolumes -d [-i] [-b NAME] SOURCE_DIR OUTPUT_DIR
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "mkvolumes/mkvolumes.h"
#include "platform/rt/out_text.h"

namespace {

void PrintUsage(std::FILE* to) {
  out::Lines(to,
             "usage: mkvolumes [-i] [-s SIZE] [-b NAME] SOURCE_DIR OUTPUT_DIR   pack a tree into a set\n"
             "       mkvolumes -l [-i] [-b NAME] OUTPUT_DIR                     list a set\n"
             "       mkvolumes -d [-i] [-b NAME] SOURCE_DIR OUTPUT_DIR          compare a set with its tree\n"
             "  -s, --size SIZE   bytes per volume: 360K, 720K, 1.2M, 1.44M (default) or 2.88M for\n"
             "                    a formatted diskette, or a byte count such as 1000000, 1440K, 2M\n"
             "                    (K and KB are 1024 bytes, M and MB 1048576)\n"
             "  -i, --images      write each volume as a formatted FAT12 diskette image of SIZE\n"
             "                    (a diskette: 360K ... 2.88M), NAME.1.IMG holding NAME.1 and so on;\n"
             "                    each volume is what fits in the image's data area (clusters times\n"
             "                    cluster size), not the raw diskette size; with -l or -d, read the\n"
             "                    volumes from such images even where plain volumes are there too\n"
             "  -b, --base NAME   volume base name, 1 to 8 letters, digits, \"_\" or \"-\" (default VELTA)\n"
             "  -l, --list        list the set in OUTPUT_DIR: its volumes NAME.1 ..., or the images\n"
             "                    NAME.1.IMG ... when it holds no plain volumes of NAME\n"
             "  -d, --verify      report every file of SOURCE_DIR that differs from the set in OUTPUT_DIR\n"
             "                    (the volumes or their images, as --list finds them)\n"
             "  -h, --help        show this text\n"
             "  -V, --version     show the version\n");
}

// A bad command line: its one line, and where the whole usage is.
int UsageError(const std::string& text) {
  out::Line(stderr, "mkvolumes: " + text);
  out::Line(stderr, "Try 'mkvolumes --help'.");
  return mkv::exUsage;
}

// The operands that a mode takes: too few name what is missing, too many
// say so.
int OperandError(std::size_t given, std::size_t wanted, const std::string& missing) {
  // Callers have already found given unequal to wanted: 3 operands for 2 are "too many operands",
  // 1 for 2 gives the text in missing.
  return UsageError(given > wanted ? "too many operands" : missing);
}

}  // namespace

// Collects all options and operands first, then checks how they go together and hands over to one
// operation, whose result is the exit status. Options may therefore stand in any order, also after
// operands.
int main(int argc, char** argv) {
  bool list = false;
  bool verify = false;
  bool images = false;
  // Kept as text until packing: the default goes through the same parsing as a given size, and
  // --images looks up the label itself.
  std::string sizeText(mkv::kDefaultSize);
  bool sizeGiven = false;
  std::string base(mkv::kDefaultBase);
  std::vector<std::string> operands;
  bool optionsEnd = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument count as operands, as does everything after "--".
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    // The option's name, and its value when attached ("--size=1440K", "-s1440K").
    std::string_view name = arg;
    std::string_view attached;
    bool hasAttached = false;
    if (arg.starts_with("--")) {
      // Only the first "=" separates; any later one belongs to the value. Short options have no
      // separator, so "-s=360K" has the value "=360K".
      const std::size_t eq = arg.find('=');
      if (eq != std::string_view::npos) {
        name = arg.substr(0, eq);
        attached = arg.substr(eq + 1);
        hasAttached = true;
      }
    } else if (arg.size() > 2) {
      name = arg.substr(0, 2);
      attached = arg.substr(2);
      hasAttached = true;
    }
    const bool isSize = name == "--size" || name == "-s";
    const bool isBase = name == "--base" || name == "-b";
    if (isSize || isBase) {
      std::string value;
      // hasAttached, not the length of attached, decides: "--base=" gives an empty name, which is
      // refused below, rather than taking the next argument.
      if (hasAttached) {
        value = attached;
      } else if (i + 1 < argc) {
        // The next argument is taken whatever it looks like: in "-b -l" the base name is "-l" and
        // no listing is asked for. A repeated option replaces the earlier value.
        value = argv[++i];
      } else {
        return UsageError(std::string(name) + " needs a value");
      }
      if (isSize) {
        sizeText = value;
        sizeGiven = true;
      } else {
        base = value;
      }
      continue;
    }
    // The options from here on take no value, so "--list=x" is refused, and so are joined short
    // options: "-li" is split into "-l" and "i".
    if (hasAttached) return UsageError("unknown option " + std::string(arg));
    // Help and version act at once: arguments after them are not looked at, but a bad option
    // before them has already ended the run.
    if (name == "--help" || name == "-h") {
      PrintUsage(stdout);
      return mkv::exOk;
    }
    if (name == "--version" || name == "-V") {
      out::Line(stdout, "mkvolumes " + std::string(mkv::kVersion));
      return mkv::exOk;
    }
    if (name == "--list" || name == "-l") {
      list = true;
      continue;
    }
    if (name == "--verify" || name == "-d") {
      verify = true;
      continue;
    }
    if (name == "--images" || name == "-i") {
      images = true;
      continue;
    }
    return UsageError("unknown option " + std::string(arg));
  }

  // Checked for all three modes, since each builds or matches file names with it; a "/" or "."
  // cannot get in.
  if (!mkv::IsValidBaseName(base))
    return UsageError("base name \"" + base + "\" is not 1 to 8 letters, digits, \"_\" or \"-\"");

  if (list && verify) return UsageError("--list and --verify do not go together");
  if (verify) {
    // sizeGiven is needed because sizeText holds the default even when no size was given.
    if (sizeGiven) return UsageError("--size does not go with --verify");
    if (operands.size() != 2) return OperandError(operands.size(), 2, "--verify takes SOURCE_DIR and OUTPUT_DIR");
    return mkv::VerifyVolumes(operands[0], operands[1], base, images);
  }
  if (list) {
    if (sizeGiven) return UsageError("--size does not go with --list");
    if (operands.size() != 1) return OperandError(operands.size(), 1, "--list takes one directory");
    return mkv::ListVolumes(operands[0], base, images);
  }

  std::uint64_t size = 0;
  // A diskette label gives the bytes usable on that diskette; other texts are multiplied out,
  // "1440K" to 1440 * 1024 = 1474560.
  if (!mkv::ParseVolumeSize(sizeText, size))
    return UsageError("volume size \"" + sizeText + "\" is neither a byte count of at least 1 nor a diskette size");
  if (operands.size() != 2) return OperandError(operands.size(), 2, "SOURCE_DIR and OUTPUT_DIR are needed");
  const mkv::DisketteFormat* image = nullptr;
  if (images) {
    // The label must match, not the byte count: "1440K" is a valid size but not a label, so it is
    // refused with --images. As size came from the same label, it is the usable size that
    // PackVolumes insists on for images.
    image = mkv::FindDisketteFormat(sizeText);
    if (image == nullptr)
      return UsageError("--images needs a diskette size, 360K, 720K, 1.2M, 1.44M or 2.88M, not \"" + sizeText + "\"");
  } else {
    // Only a note, given when size equals a diskette's raw capacity; packing goes on with the size
    // as asked.
    const std::string note = mkv::DisketteNote(sizeText, size);
    if (!note.empty()) out::Line(stderr, "mkvolumes: note: " + note);
  }
  // A null image means plain volumes.
  return mkv::PackVolumes(operands[0], operands[1], size, base, image);
}
