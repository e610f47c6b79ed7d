// The product the installer's end-to-end tests install, and what its
// installation leaves: both programs in three variants and a few other files,
// drive C afterwards, the progress log, and the product over five volumes with
// the diskette prompts on the way.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/installer/e2e_support.h"
#include "tests/support/archive.h"

namespace installer_e2e {

using test_support::ArchiveBytes;
using test_support::ArchiveEntry;
using test_support::EntryBytes;
using test_support::PatternBytes;
using test_support::WriteVolumes;

// --- The product and what its installation leaves -------------------------

// Both programs in all three variants, an ordinary file beside them whose
// name looks like one, a file of two copy blocks, an empty file.
inline const std::vector<ArchiveEntry> kProduct = {
    {".\\BIN\\VELTA387.EXE", PatternBytes(40000, 1)},
    {"BIN\\VELTA287.EXE", PatternBytes(3000, 2)},
    {"BIN\\VELTA167.EXE", PatternBytes(3000, 3)},
    {"BIN\\VELTADIT.EXE", PatternBytes(500, 4)},
    {"BIN\\TROV387.EXE", PatternBytes(2000, 5)},
    {"BIN\\TROV287.EXE", PatternBytes(2000, 6)},
    {"BIN\\TROV167.EXE", PatternBytes(2000, 7)},
    {"LIB\\FONTS\\ROMAN.FNT", PatternBytes(5000, 8)},
    {"LIB\\EMPTY.DAT", ""},
    {"README.TXT", "VELTA\r\n"},
};

inline const std::string& ProductData(const std::string& name) {
  for (const ArchiveEntry& e : kProduct) {
    if (e.Name == name || e.Name == ".\\" + name) return e.Data;
  }
  static const std::string none;
  ADD_FAILURE() << "no entry " << name;
  return none;
}

// Drive C after an installation with the defaults and the given variant code.
inline Tree Installed(const std::string& code) {
  return {
      {"AUTOEXEC.BAT", kNewAutoexec},
      {"AUTOEXEC.OLD", kUserAutoexec},
      {"VELTAV/", ""},
      {"VELTAV/BIN/", ""},
      {"VELTAV/BIN/VELTA.EXE", ProductData("BIN\\VELTA" + code + ".EXE")},
      {"VELTAV/BIN/VELTADIT.EXE", ProductData("BIN\\VELTADIT.EXE")},
      {"VELTAV/BIN/TROV.EXE", ProductData("BIN\\TROV" + code + ".EXE")},
      {"VELTAV/LIB/", ""},
      {"VELTAV/LIB/FONTS/", ""},
      {"VELTAV/LIB/FONTS/ROMAN.FNT", ProductData("LIB\\FONTS\\ROMAN.FNT")},
      {"VELTAV/LIB/EMPTY.DAT", ""},
      {"VELTAV/LIB/VEPRINT.INI", kPrinterFile},
      {"VELTAV/README.TXT", "VELTA\r\n"},
  };
}

// The progress log of an installation of the product with the defaults.
inline const std::vector<std::string> kDefaultLog = {
    "Creating C:\\VELTAV...",
    "Creating C:\\VELTAV\\BIN...",
    "Loading C:\\VELTAV\\BIN\\VELTA.EXE",
    "Skipping C:\\VELTAV\\BIN\\VELTA287.EXE",
    "Skipping C:\\VELTAV\\BIN\\VELTA167.EXE",
    "Loading C:\\VELTAV\\BIN\\VELTADIT.EXE",
    "Loading C:\\VELTAV\\BIN\\TROV.EXE",
    "Skipping C:\\VELTAV\\BIN\\TROV287.EXE",
    "Skipping C:\\VELTAV\\BIN\\TROV167.EXE",
    "Creating C:\\VELTAV\\LIB...",
    "Creating C:\\VELTAV\\LIB\\FONTS...",
    "Loading C:\\VELTAV\\LIB\\FONTS\\ROMAN.FNT",
    "Loading C:\\VELTAV\\LIB\\EMPTY.DAT",
    "Loading C:\\VELTAV\\README.TXT",
    "Renaming AUTOEXEC.BAT to AUTOEXEC.OLD",
    "Creating new AUTOEXEC.BAT",
    "Scanning old AUTOEXEC.BAT",
    "Adding Velta BIN directory to PATH",
    "Adding SET VELTALIB statement to AUTOEXEC.BAT",
    "Writing C:\\VELTAV\\LIB\\VEPRINT.INI",
};

// Where entry i of the product begins in the stream.
inline std::size_t ProductOffset(std::size_t i) {
  std::size_t at = 0;
  for (std::size_t j = 0; j < i; ++j) at += EntryBytes(kProduct[j].Name, kProduct[j].Data).size();
  return at;
}

// The product over five volumes: cut inside the first file's data (in the
// middle of one copy block), inside the next entry's name, inside the size
// field of the font and just before the end marker. For each diskette
// prompt: the volume asked for and the lines logged by then.
struct DiskettePrompt {
  int Volume;
  std::size_t Logged;
};
inline const std::vector<DiskettePrompt> kProductPrompts = {{2, 3}, {3, 3}, {4, 12}, {5, 14}};

inline void WriteProductVolumes(const fs::path& a) {
  const std::string stream = ArchiveBytes(kProduct);
  const std::vector<std::size_t> cuts = {
      ProductOffset(0) + 1 + kProduct[0].Name.size() + 4 + 20000,
      ProductOffset(1) + 1 + 7,
      ProductOffset(7) + 1 + kProduct[7].Name.size() + 2,
      stream.size() - 1,
  };
  ASSERT_EQ(WriteVolumes(a, stream, cuts), 5);
}

inline std::string Padded(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

}  // namespace installer_e2e
