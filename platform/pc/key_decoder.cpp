// The key decoder: the bytes a terminal sends, as the PC's keys.
#include "pc_keys.h"

#include <algorithm>
#include <array>

#include "pc_internal.h"

namespace pc::detail {
namespace {

// What a complete sequence stands for: an extended key with modifiers, or
// a character (the keypad's digits and operators in application mode).
struct Hit {
  NamedKey Key = NamedKey::None;
  uint8_t Mods = 0;
  char Char = 0;
};

enum class Parse { Complete, Incomplete, NoSequence };

struct Result {
  Parse Status = Parse::NoSequence;
  std::size_t Length = 0;
  Hit Found;
};

Result Incomplete() { return {Parse::Incomplete, 0, {}}; }

// The PC's scan codes per key: plain, with Shift, with Ctrl, with Alt.
struct Scans {
  uint8_t Plain, Shift, Ctrl, Alt;
};
constexpr std::array<Scans, 25> kScans = {{
    {0, 0, 0, 0},          // None
    {72, 72, 141, 152},    // Up
    {80, 80, 145, 160},    // Down
    {75, 75, 115, 155},    // Left
    {77, 77, 116, 157},    // Right
    {71, 71, 119, 151},    // Home
    {79, 79, 117, 159},    // End
    {73, 73, 132, 153},    // PgUp
    {81, 81, 118, 161},    // PgDn
    {82, 82, 146, 162},    // Ins
    {83, 83, 147, 163},    // Del
    {59, 84, 94, 104},     // F1
    {60, 85, 95, 105},     // F2
    {61, 86, 96, 106},     // F3
    {62, 87, 97, 107},     // F4
    {63, 88, 98, 108},     // F5
    {64, 89, 99, 109},     // F6
    {65, 90, 100, 110},    // F7
    {66, 91, 101, 111},    // F8
    {67, 92, 102, 112},    // F9
    {68, 93, 103, 113},    // F10
    {133, 135, 137, 139},  // F11
    {134, 136, 138, 140},  // F12
    {15, 15, 15, 15},      // BackTab
    {0, 0, 0, 0},          // KeypadEnter (a character)
}};

NamedKey FunctionKey(int n) { return static_cast<NamedKey>(static_cast<int>(NamedKey::F1) + n - 1); }

// The modifiers of an xterm parameter N (1 + the modifier bits); 0 for none.
uint8_t ModsOf(int param) { return param >= 2 && param <= 16 ? static_cast<uint8_t>(param - 1) : 0; }

// "CSI n ~" and rxvt's "CSI n $ ^ @": the key of n, with the Shift that
// the vt220 family's numbers 25 to 34 carry (Shift-F3 to Shift-F10).
Hit TildeKey(int n) {
  switch (n) {
    case 1:
    case 7: return {NamedKey::Home};
    case 2: return {NamedKey::Ins};
    case 3: return {NamedKey::Del};
    case 4:
    case 8: return {NamedKey::End};
    case 5: return {NamedKey::PgUp};
    case 6: return {NamedKey::PgDn};
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return {FunctionKey(n - 10)};
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return {FunctionKey(n - 11)};
    case 23:
    case 24: return {FunctionKey(n - 12)};
    case 25:
    case 26: return {FunctionKey(n - 22), kModShift};
    case 28:
    case 29: return {FunctionKey(n - 23), kModShift};
    case 31:
    case 32:
    case 33:
    case 34: return {FunctionKey(n - 24), kModShift};
    default: return {};
  }
}

// The final letter of "CSI X", "CSI 1;N X", "SS3 X" and "SS3 N X".
NamedKey LetterKey(uint8_t f) {
  switch (f) {
    case 'A': return NamedKey::Up;
    case 'B': return NamedKey::Down;
    case 'C': return NamedKey::Right;
    case 'D': return NamedKey::Left;
    case 'H': return NamedKey::Home;
    case 'F': return NamedKey::End;
    case 'P': return NamedKey::F1;
    case 'Q': return NamedKey::F2;
    case 'R': return NamedKey::F3;
    case 'S': return NamedKey::F4;
    case 'Z': return NamedKey::BackTab;
    case 'E': return NamedKey::Center;
    default: return NamedKey::None;
  }
}

// rxvt's lower-case arrows: "CSI a" with Shift, "SS3 a" with Ctrl.
NamedKey RxvtArrow(uint8_t f) {
  switch (f) {
    case 'a': return NamedKey::Up;
    case 'b': return NamedKey::Down;
    case 'c': return NamedKey::Right;
    case 'd': return NamedKey::Left;
    default: return NamedKey::None;
  }
}

// Numeric parameters separated by ";", an empty one as 0; false when
// anything else is among them (private markers, sub-parameters).
bool ReadParams(std::string_view p, std::array<int, 4>& out, int& count) {
  out = {};
  count = 0;
  if (p.empty()) return true;
  int value = 0;
  for (char c : p) {
    if (c == ';') {
      if (count < 4) out[static_cast<std::size_t>(count)] = value;
      ++count;
      value = 0;
    } else if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (value > 1000) value = 1000;
    } else {
      return false;
    }
  }
  if (count < 4) out[static_cast<std::size_t>(count)] = value;
  ++count;
  return true;
}

// "ESC [ ...": CSI sequences of xterm-like terminals, rxvt and the Linux
// console. s begins with ESC [.
Result ParseCsi(std::string_view s) {
  Result r;
  if (s.size() >= 3 && s[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
    if (s.size() < 4) return Incomplete();
    if (s[3] >= 'A' && s[3] <= 'E') return {Parse::Complete, 4, {FunctionKey(s[3] - 'A' + 1)}};
    return {};
  }
  std::size_t i = 2;
  while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x30 && static_cast<uint8_t>(s[i]) <= 0x3F) ++i;
  if (i - 2 > kMaxSequenceBody) return {};
  if (i >= s.size()) return Incomplete();
  std::string_view params = s.substr(2, i - 2);
  auto f = static_cast<uint8_t>(s[i]);
  bool intermediates = false;
  if (f != '$' && f >= 0x20 && f <= 0x2F) {  // intermediate bytes, then the final one
    intermediates = true;
    while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x20 && static_cast<uint8_t>(s[i]) <= 0x2F) ++i;
    if (i - 2 > kMaxSequenceBody) return {};
    if (i >= s.size()) return Incomplete();
    f = static_cast<uint8_t>(s[i]);
  }
  if (f != '$' && (f < 0x40 || f > 0x7E)) return {};  // not a sequence after all
  r.Status = Parse::Complete;
  r.Length = i + 1;  // unknown sequences are swallowed whole
  std::array<int, 4> p{};
  int count = 0;
  if (intermediates || !ReadParams(params, p, count)) return r;
  switch (f) {
    case '~':
    case '$':
    case '^':
    case '@': {
      if (count == 0) return r;
      r.Found = TildeKey(p[0]);
      if (f == '~' && count >= 2) r.Found.Mods |= ModsOf(p[1]);
      if (f == '$') r.Found.Mods |= kModShift;
      if (f == '^') r.Found.Mods |= kModCtrl;
      if (f == '@') r.Found.Mods |= kModCtrl | kModShift;
      return r;
    }
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      if (count == 0) r.Found = {RxvtArrow(f), kModShift};
      return r;
    default: break;
  }
  NamedKey key = LetterKey(f);
  if (key == NamedKey::None || count > 2) return r;
  // "CSI 1;N X", or the modifier alone: "CSI N X"
  r.Found = {key, count == 2 ? ModsOf(p[1]) : count == 1 ? ModsOf(p[0]) : uint8_t{0}};
  return r;
}

// "ESC O ...": SS3 sequences: cursor and function keys, the keypad in
// application mode, rxvt's Ctrl- arrows. s begins with ESC O.
Result ParseSs3(std::string_view s) {
  std::size_t i = 2;
  while (i < s.size() && static_cast<uint8_t>(s[i]) >= 0x30 && static_cast<uint8_t>(s[i]) <= 0x3F) ++i;
  if (i - 2 > kMaxSequenceBody) return {};
  if (i >= s.size()) return Incomplete();
  const auto f = static_cast<uint8_t>(s[i]);
  if (f < 0x40 || f > 0x7E) return {};
  Result r{Parse::Complete, i + 1, {}};
  std::array<int, 4> p{};
  int count = 0;
  if (!ReadParams(s.substr(2, i - 2), p, count) || count > 2) return r;
  uint8_t mods = count == 2 ? ModsOf(p[1]) : count == 1 ? ModsOf(p[0]) : 0;
  if (f == 'M') {
    r.Found = {NamedKey::KeypadEnter, mods};
  } else if (f >= 'j' && f <= 'y') {
    r.Found.Char = "*+,-./0123456789"[f - 'j'];
  } else if (f == 'X') {
    r.Found.Char = '=';
  } else if (NamedKey arrow = RxvtArrow(f); arrow != NamedKey::None) {
    r.Found = {arrow, static_cast<uint8_t>(kModCtrl | mods)};
  } else {
    r.Found = {LetterKey(f), mods};
  }
  return r;
}

// The sequences of the terminal's own description: the longest that the
// bytes begin with; incomplete while the bytes could still become a longer one.
Result MatchOwn(const KeyDecoder& dec, std::string_view s, bool final) {
  const KeySequence* best = nullptr;
  bool longer = false;
  for (const KeySequence& k : dec.Own) {
    if (s.size() >= k.Bytes.size()) {
      if (s.compare(0, k.Bytes.size(), k.Bytes) == 0 && (best == nullptr || k.Bytes.size() > best->Bytes.size())) {
        best = &k;
      }
    } else if (k.Bytes.compare(0, s.size(), s) == 0) {
      longer = true;
    }
  }
  if (longer && !final) return Incomplete();
  if (best != nullptr) return {Parse::Complete, best->Bytes.size(), {best->Key, best->Mods}};
  return {};
}

// A key's sequence at the start of s (which begins with ESC).
Result ParseKey(const KeyDecoder& dec, std::string_view s, bool final) {
  if (s.size() < 2) return Incomplete();
  Result own = MatchOwn(dec, s, final);
  if (own.Status != Parse::NoSequence) return own;
  if (s[1] == '[') return ParseCsi(s);
  if (s[1] == 'O') return ParseSs3(s);
  return {};
}

// Alt with a letter, digit, "-" or "=": the PC's scan code of that key.
uint8_t AltScan(uint8_t c) {
  static constexpr char kRows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";  // from scan code 16
  if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
  if (c >= 'a' && c <= 'z') {
    for (std::size_t i = 0; i + 1 < sizeof kRows; ++i) {
      if (static_cast<uint8_t>(kRows[i]) == c) return static_cast<uint8_t>(16 + i);
    }
  }
  if (c >= '1' && c <= '9') return static_cast<uint8_t>(120 + (c - '1'));
  if (c == '0') return 129;
  if (c == '-') return 130;
  if (c == '=') return 131;
  return 0;
}

// What one call gives: the keys, in the caller's queue, and what is no key.
struct Output {
  KeyQueue& Keys;
  bool CtrlBreak = false;
  bool CrEnded = false;  // the bytes ended in a CR that may be the first of CR LF

  void Char(uint8_t ch) {
    if (ch != 0) Keys.push_back(ch);
  }
  void Scan(uint8_t scan) {
    if (scan != 0) Keys.push_back(static_cast<uint16_t>(scan << 8));
  }
  void Deliver(const Hit& hit) {
    if (hit.Char != 0) {
      Char(static_cast<uint8_t>(hit.Char));
    } else if (hit.Key == NamedKey::KeypadEnter) {
      Char(13);
    } else {
      Scan(ScanCode(hit.Key, hit.Mods));
    }
  }
};

// Decodes one key at the start of s; returns the bytes used, 0 when s holds
// only the beginning of a sequence and more may follow. escAlone: the Esc
// at the start came by itself, before what follows it.
std::size_t DecodeOne(const KeyDecoder& dec, std::string_view s, bool final, bool escAlone, Output& out) {
  const auto b0 = static_cast<uint8_t>(s[0]);
  if (b0 == 0x1B) {
    if (s.size() < 2) {
      if (!final) return 0;
      out.Char(27);
      return 1;
    }
    Result r = ParseKey(dec, s, final);
    if (r.Status == Parse::Complete) {
      out.Deliver(r.Found);
      return r.Length;
    }
    if (r.Status == Parse::Incomplete) {
      if (!final) return 0;
      out.Char(27);  // cut short: Esc, and what follows are keys of their own
      return 1;
    }
    if (dec.AltPrefix && !escAlone) {
      if (s[1] == 0x1B) {
        Result inner = ParseKey(dec, s.substr(1), final);
        if (inner.Status == Parse::Complete) {
          inner.Found.Mods |= kModAlt;
          out.Deliver(inner.Found);
          return inner.Length + 1;
        }
        if (inner.Status == Parse::Incomplete && !final) return 0;
      } else if (uint8_t scan = AltScan(static_cast<uint8_t>(s[1])); scan != 0) {
        out.Scan(scan);
        return 2;
      }
    }
    out.Char(27);  // Esc; what follows is a key of its own
    return 1;
  }
  if (b0 == 3) {
    out.CtrlBreak = true;
    return 1;
  }
  if (b0 == 0) {
    out.Scan(3);  // Ctrl-@, as the PC keyboard reports it
    return 1;
  }
  if (b0 == '\r' || b0 == '\n') {
    out.Char(13);
    // A script's CR LF is one Enter also when its reads part the two.
    if (b0 == '\r' && s.size() == 1 && !final && !dec.AltPrefix) out.CrEnded = true;
    return (b0 == '\r' && s.size() >= 2 && s[1] == '\n') ? 2 : 1;
  }
  if (b0 == 8 || b0 == 127) {
    out.Char(b0 == dec.Erase ? 8 : 127);
    return 1;
  }
  if (b0 < 0x80) {
    out.Char(b0);
    return 1;
  }
  // UTF-8
  std::size_t len = b0 >= 0xF0 && b0 < 0xF8 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (b0 >= 0xF8) len = 0;
  if (len == 0) return 1;  // stray byte: ignored
  char32_t cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if (k >= s.size()) return final ? s.size() : 0;
    const auto bk = static_cast<uint8_t>(s[k]);
    if ((bk & 0xC0) != 0x80) return k;  // broken character: ignored
    cp = (cp << 6) | (bk & 0x3F);
  }
  int code = Cp437FromUnicode(cp);
  if (code > 0) out.Char(static_cast<uint8_t>(code));
  return len;
}

}  // namespace

uint8_t ScanCode(NamedKey key, uint8_t mods) {
  const Scans& s = kScans[static_cast<std::size_t>(key) < kScans.size() ? static_cast<std::size_t>(key) : 0];
  if (mods & (kModAlt | kModMeta)) return s.Alt;
  if (mods & kModCtrl) return s.Ctrl;
  if (mods & kModShift) return s.Shift;
  return s.Plain;
}

void SetEraseCharacter(KeyDecoder& dec, uint8_t erase) { dec.Erase = (erase == 8 || erase == 127) ? erase : 127; }

void AddKeySequence(KeyDecoder& dec, std::string_view bytes, NamedKey key, uint8_t mods) {
  if (bytes.size() < 2 || bytes[0] != 0x1B) return;
  dec.Own.push_back({std::string(bytes), key, mods});
}

void AddDescriptionKeys(KeyDecoder& dec, const char* (*capability)(const char* name)) {
  struct CapKey {
    const char* Cap;
    NamedKey Key;
  };
  static constexpr CapKey kCaps[] = {
      {"kcuu1", NamedKey::Up},   {"kcud1", NamedKey::Down}, {"kcub1", NamedKey::Left},   {"kcuf1", NamedKey::Right},
      {"khome", NamedKey::Home}, {"kend", NamedKey::End},   {"kpp", NamedKey::PgUp},     {"knp", NamedKey::PgDn},
      {"kich1", NamedKey::Ins},  {"kdch1", NamedKey::Del},  {"kcbt", NamedKey::BackTab}, {"kent", NamedKey::KeypadEnter},
      {"kfnd", NamedKey::Home},  {"kslt", NamedKey::End},   {"kbeg", NamedKey::Center},
  };
  // Not the keypad's keys ("ka1", "kb2"...): in application mode they give
  // their digits and operators, whatever the description calls them.
  for (const CapKey& k : kCaps) {
    if (const char* seq = capability(k.Cap)) AddKeySequence(dec, seq, k.Key, 0);
  }
  for (int n = 1; n <= 12; ++n) {
    const std::string cap = "kf" + std::to_string(n);
    if (const char* seq = capability(cap.c_str())) AddKeySequence(dec, seq, FunctionKey(n), 0);
  }
  // Modified cursor keys by their extended names: "kRIT5" is Ctrl-Right,
  // "kLFT" Shift-Left (the number is xterm's modifier parameter).
  static constexpr CapKey kModified[] = {
      {"kUP", NamedKey::Up},    {"kDN", NamedKey::Down}, {"kLFT", NamedKey::Left}, {"kRIT", NamedKey::Right},
      {"kHOM", NamedKey::Home}, {"kEND", NamedKey::End}, {"kPRV", NamedKey::PgUp}, {"kNXT", NamedKey::PgDn},
      {"kIC", NamedKey::Ins},   {"kDC", NamedKey::Del},
  };
  for (const CapKey& k : kModified) {
    for (int m = 1; m <= 8; ++m) {
      const std::string cap = m == 1 ? std::string(k.Cap) : k.Cap + std::to_string(m);
      if (const char* seq = capability(cap.c_str())) {
        AddKeySequence(dec, seq, k.Key, static_cast<uint8_t>(m == 1 ? kModShift : m - 1));
      }
    }
  }
}

bool DecodeKeys(KeyDecoder& dec, std::string_view bytes, bool final, KeyQueue& keys) {
  Output out{keys};
  if (!bytes.empty()) {
    if (dec.CrEnded && bytes[0] == '\n') bytes.remove_prefix(1);  // the LF of a CR LF parted
    dec.CrEnded = false;
    if (dec.Held == "\x1b") dec.EscWasAlone = true;
  }
  if (final) dec.CrEnded = false;
  dec.Held.append(bytes);
  std::string_view s = dec.Held;
  std::size_t used = 0;
  while (used < s.size()) {
    std::size_t n = DecodeOne(dec, s.substr(used), final, used == 0 && dec.EscWasAlone, out);
    if (n == 0) break;
    used += n;
  }
  if (used > 0) dec.EscWasAlone = false;
  dec.Held.erase(0, used);
  if (out.CrEnded) dec.CrEnded = true;
  return out.CtrlBreak;
}

std::size_t MostHeld(const KeyDecoder& dec) {
  std::size_t most = 3 + kMaxSequenceBody;  // Esc, Esc [ and a whole body: an Alt's sequence before its final byte
  for (const KeySequence& k : dec.Own) most = std::max(most, k.Bytes.size());
  return most;
}

}  // namespace pc::detail
