// The notes written to standard error at the end of a run, after the
// terminal is given back: the host causes of failures, each once.
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "platform/rt/out_text.h"
#include "platform/rt/runtime.h"
#include "runtime_internal.h"

namespace rt {
namespace {

struct ExitNote {
  std::string Key;
  std::string Text;
};

constexpr std::size_t kMaxNotes = 16;
std::array<ExitNote, kMaxNotes> Notes;
std::size_t NoteCount = 0;
bool Written = false;

ExitNote* Find(std::string_view key) {
  for (std::size_t i = 0; i < NoteCount; ++i)
    if (Notes[i].Key == key) return &Notes[i];
  return nullptr;
}

}  // namespace

void AddExitNote(std::string_view key, std::string_view text) {
  if (ExitNote* note = Find(key)) {
    note->Text.assign(text);
    return;
  }
  if (NoteCount == kMaxNotes) return;
  Notes[NoteCount].Key.assign(key);
  Notes[NoteCount].Text.assign(text);
  ++NoteCount;
}

void DropExitNote(std::string_view key) {
  ExitNote* note = Find(key);
  if (note == nullptr) return;
  for (ExitNote* next = note + 1; next != Notes.data() + NoteCount; ++note, ++next) std::swap(*note, *next);
  --NoteCount;
}

bool HasExitNote(std::string_view key) { return Find(key) != nullptr; }

namespace detail {

void WriteExitNotes() {
  if (Written) return;
  Written = true;
  for (std::size_t i = 0; i < NoteCount; ++i) out::Line(stderr, Notes[i].Text);
}

void ClearExitNotes() {
  NoteCount = 0;
  Written = false;
}

}  // namespace detail
}  // namespace rt
