// libFuzzer target for the key decoder: the input's bytes decoded whole (one
// final call), byte by byte and in chunks of sizes taken from the input; ASan
// and UBSan watch every access. Aborts when a call leaves bytes neither
// decoded nor held, holds more than the decoder's stated bound or bytes that
// are not the last ones given, gives a malformed key, or when the split
// changes the keys where the decoder says it does not. Input: a byte of
// settings, a byte choosing the chunk sizes, the terminal description's
// sequences where the settings ask for them, then the bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "pc_keys.h"

namespace {

using pc::detail::KeyDecoder;
using pc::detail::KeyQueue;
using pc::detail::NamedKey;

// Terminal descriptions as terminfo gives them: an xterm-like one with the
// modified cursor keys, and the Linux console's (its Shift-Tab is Esc Tab).
const std::pair<const char*, const char*> kXterm[] = {
    {"kcuu1", "\033OA"},    {"kcud1", "\033OB"},    {"kcub1", "\033OD"},    {"kcuf1", "\033OC"},    {"khome", "\033OH"},
    {"kend", "\033OF"},     {"kpp", "\033[5~"},     {"knp", "\033[6~"},     {"kich1", "\033[2~"},   {"kdch1", "\033[3~"},
    {"kcbt", "\033[Z"},     {"kent", "\033OM"},     {"kf1", "\033OP"},      {"kf2", "\033OQ"},      {"kf3", "\033OR"},
    {"kf4", "\033OS"},      {"kf5", "\033[15~"},    {"kf10", "\033[21~"},   {"kf12", "\033[24~"},   {"kbeg", "\033OE"},
    {"kUP", "\033[1;2A"},   {"kUP5", "\033[1;5A"},  {"kRIT5", "\033[1;5C"}, {"kLFT3", "\033[1;3D"}, {"kDC5", "\033[3;5~"},
    {"kNXT6", "\033[6;6~"}, {"kHOM7", "\033[1;7H"}, {nullptr, nullptr}};
const std::pair<const char*, const char*> kLinux[] = {
    {"kcuu1", "\033[A"},  {"kcud1", "\033[B"},  {"kcub1", "\033[D"},  {"kcuf1", "\033[C"},
    {"khome", "\033[1~"}, {"kend", "\033[4~"},  {"kpp", "\033[5~"},   {"knp", "\033[6~"},
    {"kich1", "\033[2~"}, {"kdch1", "\033[3~"}, {"kcbt", "\033\t"},   {"kf1", "\033[[A"},
    {"kf5", "\033[[E"},   {"kf6", "\033[17~"},  {"kf12", "\033[24~"}, {nullptr, nullptr}};

const std::pair<const char*, const char*>* Description = nullptr;

const char* Lookup(const char* name) {
  for (auto* d = Description; d != nullptr && d->first != nullptr; ++d) {
    if (std::strcmp(d->first, name) == 0) return d->second;
  }
  return nullptr;
}

[[noreturn]] void Fail(const char* what, std::string_view bytes) {
  std::fprintf(stderr, "%s; bytes:", what);
  for (unsigned char c : bytes) std::fprintf(stderr, " %02x", c);
  std::fprintf(stderr, "\n");
  std::abort();
}

struct Run {
  KeyDecoder dec;
  KeyQueue keys;
  bool ctrlBreak = false;
  bool splitMatters = false;  // a split the decoder says tells keys apart
  std::size_t given = 0;      // bytes given so far
};

void Feed(Run& run, std::string_view all, std::size_t n, bool final) {
  const std::string_view bytes = all.substr(run.given, n);
  if (run.dec.AltPrefix && !bytes.empty()) {
    if (run.dec.Held == "\x1b") run.splitMatters = true;  // an Esc held alone is Esc
    if (run.given > 0 && all[run.given - 1] == '\r' && bytes[0] == '\n') run.splitMatters = true;
  }
  if (pc::detail::DecodeKeys(run.dec, bytes, final, run.keys)) run.ctrlBreak = true;
  run.given += n;
  const std::string& held = run.dec.Held;
  if (final && !held.empty()) Fail("bytes held after the final call", all);
  if (held.size() > pc::detail::MostHeld(run.dec)) Fail("more held than the decoder's bound", all);
  if (held.size() > run.given || all.substr(run.given - held.size(), held.size()) != held) {
    Fail("held bytes are not the last ones given", all);
  }
}

void CheckKeys(const Run& run, std::string_view all) {
  for (uint16_t k : run.keys) {
    const bool extended = (k & 0xFF) == 0;
    if (extended ? (k >> 8) == 0 : (k >> 8) != 0) Fail("a malformed key", all);
  }
}

void Setup(KeyDecoder& dec, uint8_t settings, std::string_view own) {
  dec.AltPrefix = (settings & 1) != 0;
  pc::detail::SetEraseCharacter(dec, (settings & 2) != 0 ? 8 : 127);
  switch ((settings >> 2) & 3) {
    case 1: Description = kXterm; break;
    case 2: Description = kLinux; break;
    default: Description = nullptr; break;
  }
  pc::detail::AddDescriptionKeys(dec, Lookup);
  // Sequences of the input: a length byte, the bytes, a key byte, a modifiers byte.
  for (std::size_t i = 0; i < own.size();) {
    const std::size_t len = static_cast<uint8_t>(own[i]) % 12;
    if (i + 1 + len + 2 > own.size()) break;
    const auto key = static_cast<NamedKey>(static_cast<uint8_t>(own[i + 1 + len]) % 26);
    pc::detail::AddKeySequence(dec, own.substr(i + 1, len), key, static_cast<uint8_t>(own[i + 2 + len]) & 15);
    i += 1 + len + 2;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto settings = static_cast<uint8_t>(input[0]);
  uint32_t chunks = static_cast<uint8_t>(input[1]) * 2654435761u + 1;
  std::string_view rest = input.substr(2);
  std::string_view own;
  if (((settings >> 2) & 3) == 3 && !rest.empty()) {
    const std::size_t ownBytes = std::min<std::size_t>(static_cast<uint8_t>(rest[0]), rest.size() - 1);
    own = rest.substr(1, ownBytes);
    rest = rest.substr(1 + ownBytes);
  }

  Run whole, single, chunked;
  for (Run* run : {&whole, &single, &chunked}) Setup(run->dec, settings, own);
  Feed(whole, rest, rest.size(), true);
  for (std::size_t i = 0; i < rest.size(); ++i) Feed(single, rest, 1, false);
  Feed(single, rest, 0, true);
  while (chunked.given < rest.size()) {
    chunks = chunks * 1103515245u + 12345u;
    Feed(chunked, rest, std::min<std::size_t>(1 + (chunks >> 16) % 8, rest.size() - chunked.given), false);
  }
  Feed(chunked, rest, 0, true);

  for (const Run* run : {&whole, &single, &chunked}) {
    CheckKeys(*run, rest);
    // Ctrl-C is Ctrl-Break wherever it stands, unless a sequence of the
    // description holds it.
    if (own.find('\x03') == std::string_view::npos && run->ctrlBreak != (rest.find('\x03') != std::string_view::npos)) {
      Fail("Ctrl-Break lost or made up", rest);
    }
    if (!run->splitMatters && run->keys != whole.keys) Fail("the split changed the keys", rest);
  }
  return 0;
}
