// The terminal side of the platform console (first cut: no screen drawn,
// key source at its end).
#include "platform/pc_internal.h"

namespace pc::detail {

void TermStart() {}
void TermPresent() {}
void TermTick() {}
bool TermWaitInput(int) {
  S.inputEnded = true;
  return false;
}
void TermDrainInput() {}
void TermBell() {}
void TermInputEnded() {}

}  // namespace pc::detail
