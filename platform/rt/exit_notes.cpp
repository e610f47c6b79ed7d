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

// The notes kept; InitRuntime resets them (ClearExitNotes).
struct NoteState {
  std::array<ExitNote, kMaxNotes> Notes;
  std::size_t Count = 0;
  bool Written = false;
};
NoteState State;

ExitNote* Find(std::string_view key) {
  for (std::size_t i = 0; i < State.Count; ++i)
    if (State.Notes[i].Key == key) return &State.Notes[i];
  return nullptr;
}

}  // namespace

void AddExitNote(std::string_view key, std::string_view text) {
  if (ExitNote* note = Find(key)) {
    note->Text.assign(text);
    return;
  }
  if (State.Count == kMaxNotes) return;
  State.Notes[State.Count].Key.assign(key);
  State.Notes[State.Count].Text.assign(text);
  ++State.Count;
}

void DropExitNote(std::string_view key) {
  ExitNote* note = Find(key);
  if (note == nullptr) return;
  for (ExitNote* next = note + 1; next != State.Notes.data() + State.Count; ++note, ++next) std::swap(*note, *next);
  --State.Count;
}

bool HasExitNote(std::string_view key) { return Find(key) != nullptr; }

namespace detail {

void WriteExitNotes() {
  if (State.Written) return;
  State.Written = true;
  for (std::size_t i = 0; i < State.Count; ++i) out::Line(stderr, State.Notes[i].Text);
}

void ClearExitNotes() { State = {}; }

}  // namespace detail
}  // namespace rt
