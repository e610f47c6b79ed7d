// mkvolumes command line:
//   mkvolumes [--size SIZE] [--base NAME] SOURCE_DIR OUTPUT_DIR
//   mkvolumes --list OUTPUT_DIR [--base NAME]
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/mkvolumes/mkvolumes.h"

namespace {

// Turns the command line into one call of mkv::ListVolumes or mkv::PackVolumes, whose result
// becomes the exit status. The scan only collects options and operands, so they may come in any
// order before "--". Values and operand counts are checked after it, and a refusal returns before
// either call is made.
void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: mkvolumes [--size SIZE] [--base NAME] SOURCE_DIR OUTPUT_DIR\n"
               "       mkvolumes --list OUTPUT_DIR [--base NAME]\n"
               "SIZE: bytes per volume, or 360K, 720K, 1.2M, 1.44M (default), 2.88M\n"
               "NAME: volume base name, 1 to 8 letters, digits, \"_\" or \"-\" (default VELTA)\n");
}

int UsageError(const std::string& text) {
  std::fprintf(stderr, "mkvolumes: %s\n", text.c_str());
  PrintUsage(stderr);
  return mkv::exUsage;
}

}  // namespace

int main(int argc, char** argv) {
  bool list = false;
  std::string sizeText(mkv::kDefaultSize);
  // sizeText starts out with the default, so only this flag tells a size that was asked for;
  // --list needs to know.
  bool sizeGiven = false;
  std::string base(mkv::kDefaultBase);
  std::vector<std::string> operands;
  bool optionsEnd = false;

  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // An empty argument and a lone "-" count as operands; after "--" so does "--list".
    if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnd = true;
    } else if (arg == "--help" || arg == "-h") {
      // Ends the scan before values are checked: "--size 12X --help" still returns exOk.
      PrintUsage(stdout);
      return mkv::exOk;
    } else if (arg == "--list") {
      list = true;
    } else if (arg == "--size" || arg == "--base") {
      if (i + 1 >= argc) return UsageError(std::string(arg) + " needs a value");
      (arg == "--size" ? sizeText : base) = argv[++i];
      if (arg == "--size") sizeGiven = true;
    } else if (arg.starts_with("--size=")) {
      // "--size=" is 7 characters, so "--size=720K" leaves "720K".
      sizeText = arg.substr(7);
      sizeGiven = true;
    } else if (arg.starts_with("--base=")) {
      base = arg.substr(7);
    } else {
      return UsageError("unknown option " + std::string(arg));
    }
  }

  if (!mkv::IsValidBaseName(base))
    return UsageError("base name \"" + base + "\" is not 1 to 8 letters, digits, \"_\" or \"-\"");

  if (list) {
    if (sizeGiven) return UsageError("--size does not go with --list");
    if (operands.size() != 1) return UsageError("--list takes one directory");
    return mkv::ListVolumes(operands[0], base);
  }

  std::uint64_t size = 0;
  if (!mkv::ParseVolumeSize(sizeText, size))
    return UsageError("volume size \"" + sizeText + "\" is neither a byte count of at least 1 nor a diskette size");
  if (operands.size() != 2) return UsageError("SOURCE_DIR and OUTPUT_DIR are needed");
  return mkv::PackVolumes(operands[0], operands[1], size, base);
}
