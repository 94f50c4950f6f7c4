/*
 * Checks that key scripts become the right DOS key strings, and that a text screen becomes the
 * right SVG picture. The picture tests share one path: blankScreen gives a grey-on-black screen,
 * the console calls draw on it, svgPicture renders it, and the SVG text is searched by exact
 * substring or through matches. Attribute order, number format and tag layout are therefore part
 * of what is expected, and changing them in the writer breaks these tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "console/screen.h"
#include "tools/snapshot/key_script.h"
#include "tools/snapshot/svg_picture.h"

namespace fenru {
namespace {

using namespace std::string_literals;

// ---- key scripts ----

TEST(KeyScript, TurnsNamesIntoDosKeys) {
  struct Case {
    const char* script;
    // Extended keys are a NUL and a scan code, so their literals need the s suffix; a plain
    // literal would end at the NUL.
    std::vector<std::string> keys;
  } const cases[] = {
      {"", {}},
      {"Ss", {"S", "s"}},
      {"{Enter}{ESC}", {"\r", "\x1b"}},
      {"a{down}{Up}b", {"a", "\0P"s, "\0H"s, "b"}},
      {"{{x", {"{", "x"}},
      {"{F1}{f10}{Backspace}", {"\0;"s, "\0D"s, "\b"}},
  };
  for (const auto& c : cases) {
    auto got = parseKeyScript(c.script);
    // Must stop here on failure, since the next line dereferences the result.
    ASSERT_TRUE(got.ok()) << c.script;
    EXPECT_EQ(*got, c.keys) << c.script;
  }
}

TEST(KeyScript, RejectsUnknownAndUnclosedNames) {
  // One bad name fails the whole script, even after a good key as in "S{Enter".
  for (const char* bad : {"{Nope}", "S{Enter", "{}"}) EXPECT_FALSE(parseKeyScript(bad).ok()) << bad;
}

// ---- pictures ----

Screen blankScreen() {
  Screen s;
  setColour(s, 7, 0);
  clearScreen(s);
  return s;
}

// Returns the whole text of each non-overlapping match, in document order.
std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> out;
  std::regex re(pattern);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

TEST(SvgPicture, OneBackgroundRectanglePerRun) {
  Screen s = blankScreen();
  setColour(s, 15, 4);
  moveCursor(s, 14, 1);
  printText(s, "C:\\SAMPLES");  // 10 cells of red, as the path entry draws them
  const std::string svg = svgPicture(s);
  // [^>]* keeps a match inside a single tag.
  const auto rects = matches(svg, "<rect x=[^>]*fill=\"#aa0000\"/>");
  ASSERT_EQ(rects.size(), 1u) << svg;
  // Cells are 10 by 20, so row 14 starts at y = 13 * 20 = 260 and ten cells are 100 wide.
  EXPECT_EQ(rects[0], "<rect x=\"0\" y=\"260\" width=\"100\" height=\"20\" fill=\"#aa0000\"/>");

  // The information screen's 15 on 9 is blue (9 is stored as 1), one rectangle per row.
  setColour(s, 15, 9);
  clearScreen(s);
  EXPECT_EQ(matches(svgPicture(s), "width=\"800\" height=\"20\" fill=\"#0000aa\"").size(), 25u);
}

TEST(SvgPicture, TextRunsKeepColoursCellsAndCodePage) {
  Screen s = blankScreen();
  setColour(s, 14, 0);
  moveCursor(s, 19, 34);
  printText(s, "S");
  setColour(s, 7, 0);
  printText(s, "can");
  moveCursor(s, 2, 1);
  printText(s, "a<b&c \x82");  // markup characters escaped, CP437 82 is e-acute
  const std::string svg = svgPicture(s);
  // Column 34 gives x = 33 * 10 = 330; y is the row's top, 18 * 20 = 360, plus 15.
  EXPECT_NE(svg.find("<text x=\"330\" y=\"375\" fill=\"#ffff55\">S</text>"), std::string::npos);
  EXPECT_NE(svg.find("<text x=\"340 350 360\" y=\"375\" fill=\"#aaaaaa\">can</text>"),
            std::string::npos);
  EXPECT_NE(svg.find(">a&lt;b&amp;c</text>"), std::string::npos);
  EXPECT_NE(svg.find(">\xC3\xA9</text>"), std::string::npos);
  // Blanks are never drawn as text.
  EXPECT_EQ(matches(svg, "<text").size(), 4u);
}

TEST(SvgPicture, TitleIsEscaped) {
  SvgOptions o;
  o.title = "Scan & <report>";
  EXPECT_NE(svgPicture(blankScreen(), o).find("<title>Scan &amp; &lt;report&gt;</title>"),
            std::string::npos);
}

// Every line character, drawn alone, must have no loose ends: each stroke ends on the cell's
// edge (where the neighbour's stroke continues) or on another stroke of the same character.
// A stroke that stops short leaves gaps in the main frame's corners.
TEST(SvgPicture, LineCharactersHaveNoLooseEnds) {
  struct Seg { double x1, y1, x2, y2; };
  // A zero cross product puts the point on the segment's line, and the range checks keep it
  // between the ends. For (0,10)-(10,10), point (5,10) gives 0 and passes, while (5,12) gives 20
  // and fails.
  auto onSegment = [](double x, double y, const Seg& g) {
    const double cross = (g.x2 - g.x1) * (y - g.y1) - (g.y2 - g.y1) * (x - g.x1);
    return std::abs(cross) < 1e-6 && x >= std::min(g.x1, g.x2) - 1e-6 &&
           x <= std::max(g.x1, g.x2) + 1e-6 && y >= std::min(g.y1, g.y2) - 1e-6 &&
           y <= std::max(g.y1, g.y2) + 1e-6;
  };
  for (int ch = 0xB3; ch <= 0xDA; ++ch) {
    Screen s = blankScreen();
    // In the top left cell, the cell's edges are simply x = 0 and 10, y = 0 and 20.
    s.at(1, 1).ch = static_cast<std::uint8_t>(ch);
    const std::string svg = svgPicture(s);
    EXPECT_EQ(svg.find("<text"), std::string::npos) << std::hex << ch;
    std::vector<Seg> segs;
    std::regex re("M([-0-9.]+) ([-0-9.]+)L([-0-9.]+) ([-0-9.]+)");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), re); it != std::sregex_iterator(); ++it)
      segs.push_back({std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
    // With no strokes parsed, the loop below would pass without checking anything.
    ASSERT_FALSE(segs.empty()) << std::hex << ch;
    for (std::size_t i = 0; i < segs.size(); ++i) {
      for (auto [x, y] : {std::pair{segs[i].x1, segs[i].y1}, std::pair{segs[i].x2, segs[i].y2}}) {
        const bool onEdge = x == 0 || x == 10 || y == 0 || y == 20;
        bool joined = false;
        // Skips the stroke itself, as its ends always lie on it.
        for (std::size_t j = 0; j < segs.size() && !joined; ++j)
          joined = j != i && onSegment(x, y, segs[j]);
        EXPECT_TRUE(onEdge || joined) << "loose end at " << x << "," << y << " in char 0x"
                                      << std::hex << ch;
      }
    }
  }
}

}  // namespace
}  // namespace fenru
