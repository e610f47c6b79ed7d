// Distribution archives for tests: entries made into the archive stream and
// the stream cut into volume files at chosen places, so that a test can put
// a volume end inside a name, a size field or before the end marker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/host.h"

namespace test_support {

struct ArchiveEntry {
  std::string Name;  // as stored: "\" between parts
  std::string Data;
};

// One entry's bytes: name length, name, 4-byte little-endian size, data.
inline std::string EntryBytes(const std::string& name, const std::string& data) {
  std::string bytes(1, static_cast<char>(name.size()));
  bytes += name;
  const auto size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((size >> (8 * i)) & 0xFF);
  bytes += data;
  return bytes;
}

// The whole stream: every entry, then the end marker.
inline std::string ArchiveBytes(const std::vector<ArchiveEntry>& entries) {
  std::string stream;
  for (const ArchiveEntry& e : entries) stream += EntryBytes(e.Name, e.Data);
  stream += '\0';
  return stream;
}

// Writes dir/BASE.1, BASE.2, ...: the stream cut before each offset in cuts
// (ascending; an offset may repeat, which gives an empty volume). Returns
// the number of volumes.
inline int WriteVolumes(const std::filesystem::path& dir, const std::string& stream, const std::vector<std::size_t>& cuts,
                        const std::string& base = "VELTA") {
  std::filesystem::create_directories(dir);
  std::size_t from = 0;
  int volume = 0;
  auto put = [&](std::size_t to) {
    WriteHostFile(dir / (base + "." + std::to_string(++volume)), stream.substr(from, to - from));
    from = to;
  };
  for (std::size_t cut : cuts) put(cut);
  put(stream.size());
  return volume;
}

// Deterministic bytes of every value, different for each seed.
inline std::string PatternBytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

}  // namespace test_support
