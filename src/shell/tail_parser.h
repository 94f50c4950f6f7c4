#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/streams.h"

namespace fenru::shell {

// What a built-in takes after its name. The tail is checked against it before the handler
// runs, so a handler only ever sees a tail it can use.
struct Contract {
  enum class Switches {
    Listed,   // the ones in `switches`; any other is an invalid switch
    Ignored,  // any at all, and none heeded
    AsNames,  // a word with '/' is a name like any other
  };
  static constexpr std::size_t kAny = 99;

  bool raw = false;  // the tail verbatim: not split, not checked
  Switches kind = Switches::Listed;
  std::array<std::string_view, 9> switches{};  // upper case
  std::size_t least = 0, most = kAny;          // names
  bool switchesFirst = false;  // all switches checked before names are counted, not word by word
  bool namesExtra = false;     // "Too many parameters - NAME"
  bool signSwitches = false;   // +R and -R are switches too
  bool plusJoins = false;      // '+' is a word of its own, and a name after it is not counted
};

// A tail as a handler gets it.
struct Args {
  std::string_view tail;              // as written, for the commands that read it themselves
  std::vector<std::string> names;     // as typed
  std::vector<std::string> switches;  // upper case, in the order written
  std::vector<bool> joined;           // with plusJoins: names[i] came after a '+'

  bool has(std::string_view sw) const;
};

// Splits a tail at the argument delimiters and checks it; a message and nullopt when it
// breaks the contract.
std::optional<Args> parseTail(const Contract& c, std::string_view tail, const Streams& io);

}  // namespace fenru::shell
