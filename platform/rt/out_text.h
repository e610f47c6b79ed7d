// Texts that the programs write to standard output and standard error.
//
// Whatever a text holds that did not come from the program itself (an
// archive name read from a diskette, a host path, an argument typed by the
// user) may carry bytes that a terminal takes for commands: ESC begins a
// sequence that can retitle or clear the terminal, BEL rings it. Every
// line the installer, the remover and mkvolumes write goes through Line or
// Lines here, which show such bytes as \xNN: bytes below 32, 127, the C1
// controls (U+0080 to U+009F, which some terminals obey in UTF-8 too) and
// every byte that is not part of a well-formed UTF-8 character.
//
// Header and one source file of procedures without state; below the run
// time, shared with the host-side tools.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace out {

// text with the bytes above escaped as \xNN (two upper-case hex digits);
// with asciiOnly every byte outside printable ASCII is. A text of printable
// ASCII and well-formed UTF-8 comes back as it stands, so that a text shown
// once and shown again does not change.
std::string Shown(std::string_view text, bool asciiOnly = false);

// Writes Shown(text) and a line feed to the stream.
void Line(std::FILE* to, std::string_view text);

// Writes a text of several lines, each ended by a line feed, line by line
// through Line (a last line without a line feed gets one).
void Lines(std::FILE* to, std::string_view text);

}  // namespace out
