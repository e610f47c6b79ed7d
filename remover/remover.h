// The tree remover: deletes a directory tree of the current drive, the
// files of each directory first, then the directory itself, deepest first.
#pragma once

#include <string>
#include <string_view>

namespace remover {

// The version that "remover --version" shows.
inline constexpr std::string_view kVersion = "1.0";

// Deletes the tree at path (a DOS path). "\" or "/" stands for the current
// drive's root: its contents go, the root itself stays. Every deletion is a
// checked operation: a failure ends the program with exit code N and the
// line "Runtime error N at <full DOS path>: <meaning> (<operation>)". Paths
// are not cut to a length: a deep tree is removed whole, and nothing but an
// entry that the directory search yielded is deleted.
void RemoveTree(const std::string& path);

}  // namespace remover
