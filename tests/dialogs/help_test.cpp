// The help context: the "help" switch and the current help key.

#include <string>
#include <vector>

#include "tests/support/dialogs_fixture.h"

namespace dialogs_test {
namespace {

// The comparison respects case and takes the whole argument, so a blank or prefix spoils the
// match; position and repetition do not matter.
TEST_F(DialogsTest, TheHelpSwitchIsAnArgumentExactlyHelp) {
  struct Case {
    std::vector<std::string> args;
    bool help;
  } cases[] = {
      {{}, false},
      {{"help"}, true},
      {{"mono", "help", "sh"}, true},
      {{"HELP"}, false},
      {{"Help", "/help", "-help", "help ", "helpme"}, false},
      {{"bw", "help", "help"}, true},
  };
  for (const Case& c : cases) {
    Start(c.args);
    // The brackets make the trailing blank of "help " visible in a failure message.
    std::string joined;
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(dialogs::HelpSwitch(), c.help) << joined;
    EXPECT_TRUE(dialogs::CurrentHelpKey().Empty()) << joined;
  }
  // The display switches beside it still take effect.
  Start({"mono", "help", "sh"});
  EXPECT_EQ(console::GetDisplayMode(), console::dmMono);
}

// The lengths sit around the limit: 76 characters stay whole, 77 lose the last, and key100 ends
// after its seventy k's and "012345".
TEST_F(DialogsTest, SetHelpKeyKeepsTheFirst76CharactersAndInitHelpClearsIt) {
  const std::string key100 = std::string(70, 'k') + "0123456789" + std::string(20, 'z');
  struct Case {
    std::string text, kept;
  } cases[] = {
      {"SourceDrive", "SourceDrive"},
      {"", ""},
      {std::string(76, 'x'), std::string(76, 'x')},
      {std::string(76, 'x') + "7", std::string(76, 'x')},
      {key100, key100.substr(0, 76)},
      {std::string(127, 'y'), std::string(76, 'y')},
  };
  for (const Case& c : cases) {
    // Each call replaces the key from the case before, so the empty text also shows that a key can
    // be emptied.
    dialogs::SetHelpKey(c.text);
    EXPECT_EQ(dialogs::CurrentHelpKey().Str(), c.kept);
  }
  // A key must be in force first, or the clearing by InitHelp would not show.
  dialogs::SetHelpKey("Target");
  dialogs::InitHelp();
  EXPECT_TRUE(dialogs::CurrentHelpKey().Empty());
}

}  // namespace
}  // namespace dialogs_test
