#include "tools/snapshot/svg_picture.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>

#include "console/cp437.h"

namespace fenru {

namespace {

constexpr std::array<const char*, 16> kPalette{
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// Arms of the line characters B3-DA: up, down, left, right, two bits each (1 single, 2 double).
constexpr std::uint8_t kFirstLine = 0xB3, kLastLine = 0xDA;
constexpr std::array<std::uint8_t, kLastLine - kFirstLine + 1> kArms{
    0x50, 0x54, 0x58, 0xA4, 0x24, 0x18, 0xA8, 0xA0, 0x28, 0x88, 0x84, 0x48, 0x14, 0x41,
    0x45, 0x15, 0x51, 0x05, 0x55, 0x52, 0xA1, 0x82, 0x22, 0x8A, 0x2A, 0xA2, 0x0A, 0xAA,
    0x4A, 0x85, 0x1A, 0x25, 0x81, 0x42, 0x12, 0x21, 0xA5, 0x5A, 0x44, 0x11};

enum Dir { kUp, kDown, kLeft, kRight };

bool isLine(std::uint8_t ch) { return ch >= kFirstLine && ch <= kLastLine; }
bool isBlock(std::uint8_t ch) { return (ch >= 0xB0 && ch <= 0xB2) || (ch >= 0xDB && ch <= 0xDF); }
bool isBlank(std::uint8_t ch) { return ch == ' ' || ch == 0x00 || ch == 0xFF; }

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

void appendEscaped(std::string& out, char32_t c) {
  switch (c) {
    case '&': out += "&amp;"; return;
    case '<': out += "&lt;"; return;
    case '>': out += "&gt;"; return;
    default: appendUtf8(out, c);
  }
}

// Path segments for one line character. Each arm runs from the cell's edge towards the centre;
// where it stops depends on its neighbours, so that double lines meet at corners and tees the
// way the PC's glyphs do.
void appendLinePath(std::string& d, std::uint8_t ch, double x0, double y0, double w, double h) {
  const std::uint8_t packed = kArms[ch - kFirstLine];
  const std::array<int, 4> arm{(packed >> 6) & 3, (packed >> 4) & 3, (packed >> 2) & 3, packed & 3};
  const double cx = x0 + w / 2, cy = y0 + h / 2, gap = w / 5;
  auto opposite = [](int dir) { return dir ^ 1; };
  for (int dir = kUp; dir <= kRight; ++dir) {
    if (arm[dir] == 0) continue;
    const bool vertical = dir == kUp || dir == kDown;
    const double edge = vertical ? h / 2 : w / 2;
    // The perpendicular arms: the one on the negative side (left or up) first.
    const int negSide = vertical ? kLeft : kUp, posSide = vertical ? kRight : kDown;
    const int across = arm[opposite(dir)];
    auto point = [&](double t, double off) {
      const double x = dir == kUp || dir == kDown ? cx + off : dir == kLeft ? cx - t : cx + t;
      const double y = dir == kLeft || dir == kRight ? cy + off : dir == kUp ? cy - t : cy + t;
      return num(x) + " " + num(y);
    };
    auto segment = [&](double stop, double off) {
      d += "M" + point(edge, off) + "L" + point(stop, off);
    };
    if (arm[dir] == 1) {
      // A single stroke that ends at a double line stops at its near line, one that turns a
      // double corner reaches the far line, and one that goes on crosses to the centre.
      const int doubles = (arm[negSide] == 2) + (arm[posSide] == 2);
      const double stop = across != 0 ? 0 : doubles == 2 ? gap : doubles == 1 ? -gap : 0;
      segment(stop, 0);
      continue;
    }
    for (int side : {negSide, posSide}) {
      const int here = arm[side], there = arm[side == negSide ? posSide : negSide];
      double stop = 0;
      if (here == 2) stop = gap;
      else if (here == 0 && across == 0 && there == 2) stop = -gap;
      segment(stop, side == negSide ? -gap : gap);
    }
  }
}

void appendBlock(std::string& out, std::uint8_t ch, double x0, double y0, double w, double h,
                 const char* colour) {
  double x = x0, y = y0, bw = w, bh = h;
  std::string opacity;
  switch (ch) {
    case 0xB0: opacity = "0.25"; break;
    case 0xB1: opacity = "0.5"; break;
    case 0xB2: opacity = "0.75"; break;
    case 0xDC: y += h / 2; bh = h / 2; break;
    case 0xDD: bw = w / 2; break;
    case 0xDE: x += w / 2; bw = w / 2; break;
    case 0xDF: bh = h / 2; break;
    default: break;  // DB: the whole cell
  }
  out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(bw) + "\" height=\"" +
         num(bh) + "\" fill=\"" + colour + "\"";
  if (!opacity.empty()) out += " fill-opacity=\"" + opacity + "\"";
  out += "/>\n";
}

}  // namespace

const char* dosColour(int colour) { return kPalette[colour & 15]; }

std::string svgPicture(const Screen& screen, const SvgOptions& options) {
  const double w = options.cellWidth, h = options.cellHeight;
  const std::string width = num(w * Screen::kCols), height = num(h * Screen::kRows);
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + " " + height + "\" font-family=\"'DejaVu Sans Mono', " +
         "'Liberation Mono', Consolas, Menlo, monospace\" font-size=\"" + num(h * 0.8) + "\">\n";
  if (!options.title.empty()) {
    out += "<title>";
    for (char c : options.title) appendEscaped(out, static_cast<unsigned char>(c));
    out += "</title>\n";
  }
  out += "<rect width=\"" + width + "\" height=\"" + height + "\" fill=\"" + kPalette[0] + "\"/>\n";

  // Backgrounds: one rectangle per run of equal background on a row; black is already there.
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols;) {
      const int bg = screen.at(r, c).bg & 7;
      int end = c;
      while (end <= Screen::kCols && (screen.at(r, end).bg & 7) == bg) ++end;
      if (bg != 0) {
        out += "<rect x=\"" + num((c - 1) * w) + "\" y=\"" + num((r - 1) * h) + "\" width=\"" +
               num((end - c) * w) + "\" height=\"" + num(h) + "\" fill=\"" + kPalette[bg] +
               "\"/>\n";
      }
      c = end;
    }
  }

  // Line characters as strokes, gathered by colour; blocks as rectangles.
  std::map<int, std::string> lines;
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols; ++c) {
      const Cell& cell = screen.at(r, c);
      const double x0 = (c - 1) * w, y0 = (r - 1) * h;
      if (isLine(cell.ch)) appendLinePath(lines[cell.fg & 15], cell.ch, x0, y0, w, h);
      else if (isBlock(cell.ch)) appendBlock(out, cell.ch, x0, y0, w, h, kPalette[cell.fg & 15]);
    }
  }
  for (const auto& [colour, d] : lines) {
    out += "<path fill=\"none\" stroke=\"" + std::string(kPalette[colour]) + "\" stroke-width=\"" +
           num(w * 0.15) + "\" d=\"" + d + "\"/>\n";
  }

  // Text: runs of visible characters of one colour, each glyph placed at its own cell.
  for (int r = 1; r <= Screen::kRows; ++r) {
    for (int c = 1; c <= Screen::kCols;) {
      const Cell& first = screen.at(r, c);
      auto plain = [](const Cell& cell) {
        return !isBlank(cell.ch) && !isLine(cell.ch) && !isBlock(cell.ch);
      };
      if (!plain(first)) { ++c; continue; }
      int end = c;
      std::string xs, chars;
      while (end <= Screen::kCols && plain(screen.at(r, end)) &&
             (screen.at(r, end).fg & 15) == (first.fg & 15)) {
        if (!xs.empty()) xs += ' ';
        xs += num((end - 1) * w);
        appendEscaped(chars, cp437ToUnicode(screen.at(r, end).ch));
        ++end;
      }
      out += "<text x=\"" + xs + "\" y=\"" + num((r - 1) * h + h * 0.75) + "\" fill=\"" +
             kPalette[first.fg & 15] + "\">" + chars + "</text>\n";
      c = end;
    }
  }
  out += "</svg>\n";
  return out;
}

}  // namespace fenru
