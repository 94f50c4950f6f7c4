// A small program on the real terminal backend, driven by terminal_e2e.py through tmux.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/pty_runner.h"
#include "console/terminal.h"

namespace {

// Shows the key's bytes in decimal, so q reads "key 113" and keys of several bytes can be told
// apart.
void showKey(fenru::Console& con, const std::string& key) {
  std::string text = "key";
  for (char c : key) text += " " + std::to_string(static_cast<unsigned char>(c));
  // Padding to 40 columns wipes what a longer key left behind; anything longer is cut.
  text.resize(40, ' ');
  con.setColour(7, 0);
  con.moveCursor(3, 1);
  con.printText(text);
}

}  // namespace

int probe(int argc, char** argv);

int main(int argc, char** argv) {
  if (argc > 1) {
    if (FILE* f = std::fopen(argv[1], "w")) {
      std::fprintf(f, "%d\n", static_cast<int>(getpid()));
      std::fclose(f);
    }
  }
  try {
    // The Terminal lives inside probe(), so its destructor has run by the time the handler is
    // entered and endAsHangUp() is called.
    return probe(argc, argv);
  } catch (const fenru::TerminalGone&) {
  }
  fenru::endAsHangUp();
}

int probe(int argc, char** argv) {
  fenru::Terminal terminal;
  // The one Terminal serves as both key source and display.
  fenru::Console con(terminal, terminal);
  if (argc > 2 && std::string(argv[2]) == "wait-first") {
    con.present();  // nothing drawn yet: the terminal must keep what it shows
    con.waitForAnyKey();
  }
  con.setColour(7, 0);
  con.clearScreen();
  con.setColour(15, 9);
  con.printText("\xC9\xCD\xCD\xBB");
  con.setColour(7, 0);
  con.moveCursor(2, 1);
  con.printText("Keys:");
  con.setColour(14, 0);
  con.moveCursor(25, 1);
  con.printText("ready");
  for (;;) {
    const std::string key = con.readKey();
    if (key.empty()) continue;
    showKey(con, key);
    if (key == "q") {
      con.endProgram();
      return 0;
    }
    // Unlike q, this returns without endProgram(), leaving the cursor on row 11.
    if (key == "e") {
      con.moveCursor(11, 1);
      con.present();
      return 0;
    }
    if (key == "b") con.beep();
    // abort() unwinds nothing, so the Terminal's destructor does not run here.
    if (key == "x") std::abort();
    if (key == "r") {
      con.moveCursor(5, 1);
      con.printText("Name? ");
      const std::string line = con.readLine();
      con.moveCursor(6, 1);
      con.printText("[" + line + "]");
    }
    if (key == "c") {
      con.moveCursor(8, 1);
      // With a leading quote in its argument, printf prints the character's code: k gives "child
      // got 107".
      fenru::runInPseudoTerminal(
          con, {"/bin/bash", "-c", "echo child ready; read -rsn1 x; printf 'child got %d\\n' \"'$x\""},
          {"PATH=/usr/bin:/bin", "TERM=dumb"}, "/");
    }
  }
}
