#include "shell/tail_parser.h"

#include <algorithm>

#include "dos/drive_map.h"
#include "shell/command_line.h"
#include "shell/messages.h"

namespace fenru::shell {

bool Args::has(std::string_view sw) const { return std::ranges::find(switches, sw) != switches.end(); }

std::optional<Args> parseTail(const Contract& c, std::string_view tail, const Streams& io) {
  Args a{tail, {}, {}, {}};
  if (c.raw) return a;
  std::vector<std::string> counted;  // the names the most applies to
  std::optional<std::string> badSwitch;
  bool afterPlus = false;
  auto tooMany = [&] {
    io.error(c.namesExtra ? msg::about(msg::kTooManyParameters, counted[c.most])
                          : std::string(msg::kTooManyParameters));
    return std::nullopt;
  };
  for (auto& word : splitArgs(tail, c.plusJoins)) {
    const bool isSwitch = c.kind != Contract::Switches::AsNames &&
                          (word[0] == '/' || (c.signSwitches && (word[0] == '+' || word[0] == '-')));
    if (c.plusJoins && word == "+") {
      afterPlus = true;
    } else if (isSwitch) {
      std::string sw = dos::upperCase(word);
      if (c.kind == Contract::Switches::Listed && !badSwitch &&
          std::ranges::find(c.switches, sw) == c.switches.end()) {
        if (!c.switchesFirst) return io.error(msg::about(msg::kInvalidSwitch, sw)), std::nullopt;
        badSwitch = sw;
      }
      a.switches.push_back(std::move(sw));
    } else {
      // A name that a '+' joins to the one before it does not count: COPY A+B C is two.
      const bool joined = c.plusJoins && afterPlus && !a.names.empty();
      afterPlus = false;
      if (!joined) counted.push_back(word);
      a.names.push_back(std::move(word));
      a.joined.push_back(joined);
      if (!c.switchesFirst && counted.size() > c.most) return tooMany();
    }
  }
  if (badSwitch) return io.error(msg::about(msg::kInvalidSwitch, *badSwitch)), std::nullopt;
  if (a.names.size() < c.least) return io.error(msg::kRequiredParameter), std::nullopt;
  if (counted.size() > c.most) return tooMany();
  return a;
}

}  // namespace fenru::shell
