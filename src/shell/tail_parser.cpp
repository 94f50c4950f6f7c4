/*
 * Turns the text after a built-in's name into names and switches and holds it to that built-in's
 * Contract. The words are taken in one pass from left to right; a breach puts a message on the
 * error stream and gives nullopt. Without switchesFirst an unknown switch or a surplus name ends
 * the pass at once, with it both wait until the pass is over.
 */
#include "shell/tail_parser.h"

#include <algorithm>

#include "dos/drive_map.h"
#include "shell/command_line.h"
#include "shell/messages.h"

namespace fenru::shell {

bool Args::has(std::string_view sw) const {
  return std::ranges::find(switches, sw) != switches.end();
}

std::optional<Args> parseTail(const Contract& c, std::string_view tail, const Streams& io) {
  Args a{tail, {}, {}, {}};
  if (c.raw) return a;
  std::vector<std::string> counted;  // the names `most` applies to
  std::optional<std::string> badSwitch;
  bool afterPlus = false;
  auto complain = [&](std::string_view message) {
    io.error(message);
    return std::nullopt;
  };
  auto tooMany = [&] {
    if (!c.namesExtra) return complain(msg::kTooManyParameters);
    // Both callers have seen counted.size() > most, so this index exists: with most = 1 and the
    // names A B, the message shows B.
    return complain(msg::about(msg::kTooManyParameters, counted[c.most]));
  };
  for (auto& word : splitArgs(tail, c.plusJoins)) {
    const bool sign = c.signSwitches && (word[0] == '+' || word[0] == '-');
    if (c.plusJoins && word == "+") {
      afterPlus = true;
    } else if (c.kind != Contract::Switches::AsNames && (word[0] == '/' || sign)) {
      std::string sw = dos::upperCase(word);
      if (c.kind == Contract::Switches::Listed && !badSwitch &&
          std::ranges::find(c.switches, sw) == c.switches.end()) {
        if (!c.switchesFirst) return complain(msg::about(msg::kInvalidSwitch, sw));
        // Just the first bad switch is kept, and it is reported ahead of a wrong number of names.
        badSwitch = sw;
      }
      a.switches.push_back(std::move(sw));
    } else {
      // A name a '+' joins to the one before it is not counted: COPY A+B C has two.
      const bool joined = c.plusJoins && afterPlus && !a.names.empty();
      afterPlus = false;
      if (!joined) counted.push_back(word);
      a.names.push_back(std::move(word));
      a.joined.push_back(joined);
      if (!c.switchesFirst && counted.size() > c.most) return tooMany();
    }
  }
  if (badSwitch) return complain(msg::about(msg::kInvalidSwitch, *badSwitch));
  // The minimum includes joined names, unlike the maximum: A+B is two here and one below.
  if (a.names.size() < c.least) return complain(msg::kRequiredParameter);
  if (counted.size() > c.most) return tooMany();
  return a;
}

}  // namespace fenru::shell
