// Internal interface of the drives mapped onto diskette image files
// (image_drive.cpp), which the file services hand a call on such a
// drive to. They read the images through the FAT reader
// (platform/fat/reader.h), whose codes (30, 31) they pass on.
#pragma once

#ifndef VELTA_DOS_INTERNAL
#error "platform/dos/internal/ belongs to the DOS layer: link platform_dos_internal to reach it"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "dos_internal.h"
#include "platform/dos/dos.h"
#include "platform/fat/reader.h"

namespace dos::detail {

static_assert(fat::kAttrVolumeId == faVolumeId && fat::kAttrDirectory == faDirectory);

// ------------------------------------------------------ the image drives

// Forgets the image drives (with InitDrives).
void ResetImageDrives();
// Takes drive index (0 = A) as an image drive when value names one or more
// images: the whole value names a regular file, or it holds ":" and does not
// name a directory (then it is a list, split at every ":"). False: the
// drive is a directory drive, or, when value names nothing yet, it is decided
// at the first call that finds something there.
bool MapImageDrive(std::size_t index, const std::string& value);
// True when dosPath lies on an image drive (its own letter, or the current
// drive without one).
bool OnImageDrive(std::string_view dosPath);

// The services on an image drive.
std::error_code ImageOpenRead(std::string_view dosPath, int& fd);
std::error_code ImageGetAttributes(std::string_view dosPath, uint8_t& attributes);
std::error_code ImageFindFirst(std::string_view dosPattern, uint8_t mask, SearchRec& rec);
// True when rec holds a search on an image drive.
bool ImageSearch(const SearchRec& rec);
std::error_code ImageFindNext(SearchRec& rec);

// Reads from a file's descriptor: the image reader for a file opened on an
// image drive, else the host's read. -1 with the host's error (EIO for
// the image reader's) on failure.
Hosted<long> ReadFileFd(int fd, char* p, std::size_t count);
// For a file opened on an image drive: true, with eof set.
bool ImageAtEof(int fd, bool& eof);
// The descriptor fd of a file is about to be closed.
void ForgetImageFile(int fd);

}  // namespace dos::detail
