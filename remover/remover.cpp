#include "remover/remover.h"

#include "platform/dos/dos.h"
#include "platform/rt/runtime.h"

namespace remover {

void RemoveTree(const std::string& path) {
  const std::string p = (path == "/" || path == "\\") ? std::string() : path;

  // The directory attribute alone: plain files (read-only ones too) and
  // subdirectories with their "." and "..", never hidden or system entries.
  // A symbolic link is found as a plain file, so it is deleted, never
  // followed. The search tells the kinds of entries alone: whether a file
  // is read-only its deletion looks at.
  dos::SearchRec rec;
  std::error_code found = dos::FindFirst(p + "\\*.*", dos::faDirectory, rec, dos::FindWhat::Kinds);
  std::string child = p + "\\";
  const std::size_t stem = child.size();
  while (!found) {
    child.resize(stem);
    child += rec.Name;
    if ((rec.Attr & dos::faDirectory) != 0) {
      if (rec.Name != "." && rec.Name != "..") RemoveTree(child);
    } else {
      rt::Check(dos::Delete(child), "delete", child);
    }
    found = dos::FindNext(rec);
  }

  if (!p.empty()) rt::Check(dos::RemoveDir(p), "remove directory", p);
}

}  // namespace remover
