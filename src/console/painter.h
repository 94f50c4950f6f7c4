#pragma once

#include <string>

#include "console/screen.h"

namespace fenru {

// Turns the screen model into terminal bytes: ANSI cursor moves, 16-colour SGR and UTF-8
// glyphs of the PC set, sent only for cells that differ from what the terminal shows. Pure:
// it keeps its own copy of the terminal's picture and never writes anywhere.
class Painter {
 public:
  // Bytes that bring the terminal from what it shows to s, the cursor shown or hidden.
  std::string paint(const Screen& s, bool cursorVisible);
  // The terminal's picture is unknown (first paint, resize, a notice over it): paint it all.
  void invalidate() { valid_ = false; }

  // SGR numbers of a DOS colour: DOS and ANSI order blue/red and cyan/brown the other way.
  static int foregroundSgr(int dosColour);
  static int backgroundSgr(int dosColour);

 private:
  Screen shown_;
  bool valid_ = false;
  bool cursorShown_ = false;
  int fg_ = -1, bg_ = -1;  // SGR state of the terminal, -1 unknown
};

}  // namespace fenru
