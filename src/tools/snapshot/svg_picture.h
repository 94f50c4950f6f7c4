#pragma once

#include <string>

#include "console/screen.h"

namespace fenru {

// How a screen picture looks: the size of one character cell in SVG units and a title for
// readers that cannot see the picture.
struct SvgOptions {
  int cellWidth = 10;
  int cellHeight = 20;
  std::string title;
};

// The 80 x 25 screen as a self-contained SVG document: one background rectangle per run of
// cells of the same background, the characters (CP437 shown as Unicode) in a monospace font
// at their cells, and the line and block characters drawn as shapes so that frames join up
// whatever font the viewer has.
std::string svgPicture(const Screen& screen, const SvgOptions& options = {});

// The DOS text palette, "#rrggbb" for colours 0-15.
const char* dosColour(int colour);

}  // namespace fenru
