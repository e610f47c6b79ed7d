// mkvolumes: the source tree as a set stores it, and the volumes of a
// set already in an output directory.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "archive/format.h"
#include "mkvolumes/internal.h"
#include "platform/rt/ascii.h"

namespace fs = std::filesystem;

namespace mkv {

// A component of a host name as it may stand in an archive name: printable
// ASCII, and neither "\" nor ":", which are path syntax to DOS and would
// change where the installer puts the file.
static bool IsStorableComponent(const std::string& c, std::string& why) {
  for (unsigned char ch : c) {
    if (ch < 0x20 || ch > 0x7E) {
      why = "its name is not printable ASCII";
      return false;
    }
    if (ch == '\\' || ch == ':') {
      why = std::string("its name holds \"") + static_cast<char>(ch) + "\", which is path syntax to DOS";
      return false;
    }
  }
  return true;
}

// Walks dir (archive prefix prefix) without following any symbolic link;
// adds regular files to files and one line per problem to problems.
static void ScanTree(const fs::path& dir, const std::string& prefix, std::vector<SourceFile>& files,
                     std::vector<std::string>& problems) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) {
    problems.push_back("cannot read directory " + Shown(dir) + ": " + ec.message());
    return;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path p = it->path();
    const std::string component = p.filename().native();
    std::error_code sec;
    const fs::file_status st = fs::symlink_status(p, sec);
    if (sec) {
      problems.push_back("cannot examine " + Shown(p) + ": " + sec.message());
      continue;
    }
    std::string why;
    if (fs::is_symlink(st)) {
      problems.push_back(Shown(p) + " is a symbolic link; links are not followed, put the file itself in the tree");
      continue;
    }
    if (!fs::is_directory(st) && !fs::is_regular_file(st)) {
      problems.push_back(Shown(p) + " is neither a regular file nor a directory");
      continue;
    }
    if (!IsStorableComponent(component, why)) {
      problems.push_back(Shown(p) + " cannot be stored: " + why);
      continue;
    }
    const std::string name = prefix.empty() ? component : prefix + "\\" + component;
    if (fs::is_directory(st)) {
      ScanTree(p, name, files, problems);
      continue;
    }
    if (name.size() > archive::kMaxEntryName) {
      problems.push_back(Shown(p) + " cannot be stored: its name " + name + " has " + std::to_string(name.size()) +
                         " characters, more than " + std::to_string(archive::kMaxEntryName));
      continue;
    }
    std::error_code zec;
    const std::uintmax_t size = fs::file_size(p, zec);
    if (zec) {
      problems.push_back("cannot examine " + Shown(p) + ": " + zec.message());
      continue;
    }
    if (size > archive::kMaxEntrySize) {
      problems.push_back(Shown(p) + " cannot be stored: its size " + std::to_string(size) + " is not below 2^31 bytes");
      continue;
    }
    files.push_back({name, p, size});
  }
  if (ec) problems.push_back("cannot read directory " + Shown(dir) + ": " + ec.message());
}

static void CheckCaseClashes(const std::vector<SourceFile>& files, std::vector<std::string>& problems);

// The source tree as a set holds it: every regular file, in byte order of
// the whole "\"-joined name (stable whatever order the host lists
// directories in), and a line for each problem that refuses the tree.
void ScanSource(const fs::path& src, std::vector<SourceFile>& files, std::vector<std::string>& problems) {
  ScanTree(src, "", files, problems);
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) { return a.Name < b.Name; });
  CheckCaseClashes(files, problems);
}

// DOS names are case-insensitive: two names that differ only in case would
// be one file on the target disk, and a file whose name is also used as a
// directory could not be installed. Both are refused here.
static void CheckCaseClashes(const std::vector<SourceFile>& files, std::vector<std::string>& problems) {
  std::map<std::string, std::string> fileByUpper;
  std::map<std::string, std::string> dirByUpper;
  for (const SourceFile& f : files) {
    const std::string up = ascii::Upper(f.Name);
    auto [pos, fresh] = fileByUpper.emplace(up, f.Name);
    if (!fresh) problems.push_back(f.Name + " and " + pos->second + " differ only in case: they are one file to DOS");
    for (std::size_t i = 0; i < f.Name.size(); ++i)
      if (f.Name[i] == '\\') dirByUpper.emplace(up.substr(0, i), f.Name.substr(0, i));
  }
  for (const auto& [up, name] : fileByUpper) {
    auto d = dirByUpper.find(up);
    if (d != dirByUpper.end())
      problems.push_back(name + " is a file, but " + d->second + " is also a directory: they are one name to DOS");
  }
}

bool IsInside(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool FindExistingVolumes(const fs::path& dir, const std::string& base, bool images, std::vector<ExistingVolume>& found,
                         std::vector<std::string>& problems) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return true;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    int number = 0;
    if (!(images ? MatchImageName(name, base, number) : MatchVolumeName(name, base, number))) continue;
    std::error_code sec;
    const fs::file_status st = fs::symlink_status(it->path(), sec);
    if (sec || fs::is_directory(st)) {
      problems.push_back(Shown(it->path()) + " is in the way of the new set and is not a file; remove it first");
      continue;
    }
    found.push_back({name, number});
  }
  if (ec) {
    problems.push_back("cannot read directory " + Shown(dir) + ": " + ec.message());
    return false;
  }
  return true;
}

}  // namespace mkv
