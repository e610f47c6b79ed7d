// The current help key and the "help" switch of the command line.

#include "dialogs/dialogs.h"
#include "platform/runtime.h"

namespace dialogs {

namespace {

HelpKey CurrentKey;
bool Switch = false;

}  // namespace

void InitHelp() {
  Switch = false;
  for (int i = 1; i <= rt::ParamCount(); ++i) {
    if (rt::ParamStr(i) == "help") Switch = true;
  }
  CurrentKey.Clear();
}

void SetHelpKey(const BoundedText<127>& text) { CurrentKey = text; }

const HelpKey& CurrentHelpKey() { return CurrentKey; }

bool HelpSwitch() { return Switch; }

}  // namespace dialogs
