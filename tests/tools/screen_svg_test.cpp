// tools/screen-svg, the renderer of the README's screen pictures, run on
// small captures: the PC colours back from the terminal's palette, blocks,
// shades and lines as shapes, text escaped for XML, and every input that is
// not a capture of the screen refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/host.h"

namespace {

using test_support::RunProgram;

// A capture of 25 rows: the given first row, the others empty.
std::string Capture(const std::string& firstRow, int rows = 25) {
  std::string text = firstRow + "\n";
  for (int r = 1; r < rows; ++r) text += "\n";
  return text;
}

TEST(ScreenSvg, DrawsCellsInThePcColoursAndEscapesText) {
  // White on blue: a full block, a line, text with XML's special
  // characters; then yellow: a shade and a letter.
  const std::string row = "\033[38;5;231m\033[48;5;19m█─a<b&c>\033[38;5;227m ▒x";
  const auto r = RunProgram(SCREEN_SVG, {"--title", "A & B"}, Capture(row));
  ASSERT_EQ(r.Exit, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  const std::string& svg = r.Out;
  EXPECT_NE(svg.find(R"(width="720" height="400")"), std::string::npos) << svg;
  EXPECT_NE(svg.find("<title>A &amp; B</title>"), std::string::npos);
  // The blue runs the whole row (the colours in force fill a short line) and
  // go on into the next rows, as the terminal keeps them.
  EXPECT_NE(svg.find(R"(<rect x="0" y="0" width="720" height="16" fill="#0000aa"/>)"), std::string::npos);
  EXPECT_NE(svg.find(R"(<rect x="0" y="16" width="720" height="16" fill="#0000aa"/>)"), std::string::npos);
  EXPECT_NE(svg.find(R"(<rect x="0" y="0" width="9" height="16" fill="#ffffff"/>)"), std::string::npos);
  // The line's two arms, each from just past the cell's centre to its edge.
  EXPECT_NE(svg.find(R"(<path d="M12 8H18M15 8H9" stroke="#ffffff")"), std::string::npos) << svg;
  EXPECT_NE(svg.find(R"(textLength="54" lengthAdjust="spacingAndGlyphs" fill="#ffffff">a&lt;b&amp;c&gt;</text>)"),
            std::string::npos);
  EXPECT_NE(svg.find(R"(<rect x="81" y="0" width="9" height="16" fill="#ffff55" fill-opacity="0.5"/>)"), std::string::npos);
  EXPECT_NE(svg.find(R"(<text x="90" y="12" textLength="9" lengthAdjust="spacingAndGlyphs" fill="#ffff55">x</text>)"),
            std::string::npos);

  // Well-formed XML.
  const auto parsed =
      RunProgram("/usr/bin/env", {"python3", "-c", "import sys, xml.dom.minidom as m; m.parse(sys.stdin)"}, svg);
  EXPECT_EQ(parsed.Exit, 0) << parsed.Err;
}

TEST(ScreenSvg, RefusesWhatIsNoCaptureOfTheScreen) {
  struct Case {
    const char* What;
    std::string Input;
  };
  const std::vector<Case> cases = {
      {"a palette entry that is no PC colour", Capture("\033[38;5;100mA")},
      {"an attribute the screen never uses", Capture("\033[1mA")},
      {"another escape sequence", Capture("\033[2JA")},
      {"81 cells on a row", Capture(std::string(81, 'A'))},
      {"24 rows", Capture("A", 24)},
  };
  for (const Case& c : cases) {
    const auto r = RunProgram(SCREEN_SVG, {}, c.Input);
    EXPECT_NE(r.Exit, 0) << c.What;
    EXPECT_EQ(r.Out, "") << c.What;
    EXPECT_EQ(r.Err.rfind("screen-svg: ", 0), 0u) << c.What << ": " << r.Err;
  }
  // 80 cells and 25 rows are a screen.
  EXPECT_EQ(RunProgram(SCREEN_SVG, {}, Capture(std::string(80, 'A'))).Exit, 0);
}

}  // namespace
