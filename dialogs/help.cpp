// The current help key and the "help" switch of the command line.

#include "dialogs/dialogs.h"
#include "platform/rt/runtime.h"

namespace dialogs {

namespace {

struct HelpState {
  HelpKey CurrentKey;   // the current help key
  bool Switch = false;  // some program argument is "help"
};

HelpState Help;

}  // namespace

void InitHelp() {
  Help = HelpState{};
  for (int i = 1; i <= rt::ParamCount(); ++i) {
    if (rt::ParamStr(i) == "help") Help.Switch = true;
  }
}

void SetHelpKey(const BoundedText<127>& text) { Help.CurrentKey = text; }

const HelpKey& CurrentHelpKey() { return Help.CurrentKey; }

bool HelpSwitch() { return Help.Switch; }

}  // namespace dialogs
