// The distribution archive's format, as the installer reads it and the
// volume program mkvolumes (mkvolumes/) writes it.
//
// The archive is one byte stream cut into numbered volume files. Each entry
// of the stream is a name length byte (0 ends the archive), the name ("\"
// between its parts), a 4-byte little-endian size and the data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace archive {

// The longest entry name; a longer name length marks a damaged archive.
inline constexpr std::size_t kMaxEntryName = 63;
// Sizes are below 2^31; a size with the top bit set marks a damaged archive.
inline constexpr uint32_t kMaxEntrySize = 0x7FFFFFFF;
// The installer's one copy block: all file data passes through it, and it
// is the largest block read from a volume or written to a target file at
// once.
inline constexpr std::size_t kCopyBufferSize = 32768;

}  // namespace archive
