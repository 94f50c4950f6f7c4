/*
 * Reads the text of CONFIG.SYS line by line into a settings structure, collecting messages for
 * lines it cannot use instead of stopping at them. Numeric and word settings are checked against
 * fixed ranges. Driver lines are kept in file order once the caller's callback confirms that the
 * file exists, so this code does not touch the disk itself.
 */
#include "shell/config_sys.h"

#include <optional>

#include "dos/drive_map.h"
#include "shell/command_line.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

constexpr char kCtrlZ = 0x1A;

std::optional<int> number(std::string_view s, int lo, int hi) {
  std::string t = trimBlanks(s);
  // Digits only and at most five of them, so stoi can neither throw nor overflow; a sign is
  // refused as well.
  if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  int n = std::stoi(t);
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

std::pair<std::string_view, std::optional<std::string_view>> splitComma(std::string_view s) {
  std::size_t comma = s.find(',');
  // No comma gives nullopt, while "20," gives an empty second part. The difference counts: a
  // missing second value can have a default, an empty one fails as a number.
  if (comma == std::string_view::npos) return {s, std::nullopt};
  return {s.substr(0, comma), s.substr(comma + 1)};
}

// One directive; false when its value is not one DOS accepts.
bool apply(ConfigSys& c, const std::string& key, std::string_view value) {
  if (key == "FILES") {
    auto n = number(value, 8, 255);
    if (!n) return false;
    c.files = *n;
    return true;
  }
  if (key == "BUFFERS") {
    auto [first, second] = splitComma(value);
    auto n = number(first, 1, 99);
    // "BUFFERS=20" takes a look-ahead of 0. Both numbers are checked before either is stored, so a
    // refused line changes nothing.
    auto m = second ? number(*second, 0, 8) : std::optional<int>(0);
    if (!n || !m) return false;
    c.buffers = *n;
    c.lookAhead = *m;
    return true;
  }
  if (key == "DOS") {
    bool any = false;
    std::string_view rest = value;
    for (;;) {
      auto [item, more] = splitComma(rest);
      std::string word = dos::upperCase(trimBlanks(item));
      // The words are applied from left to right, so with "HIGH,LOW" the last one decides.
      if (word == "HIGH") c.dosHigh = true;
      else if (word == "LOW") c.dosHigh = false;
      else if (word == "UMB") c.umb = true;
      else if (word == "NOUMB") c.umb = false;
      else return false;
      any = true;
      if (!more) break;
      rest = *more;
    }
    return any;
  }
  if (key == "STACKS") {
    auto [first, second] = splitComma(value);
    if (!second) return false;
    auto n = number(first, 0, 64);
    auto size = number(*second, 0, 512);
    // Zero is allowed for both values, but otherwise the count runs from 8 to 64 and the size from
    // 32 to 512: "9,256" passes and "4,256" is refused.
    if (!n || !size || (*n != 0 && *n < 8) || (*size != 0 && *size < 32)) return false;
    c.stacks = *n;
    c.stackSize = *size;
    return true;
  }
  if (key == "LASTDRIVE") {
    std::string v = dos::upperCase(trimBlanks(value));
    if (v.size() != 1 || v[0] < 'A' || v[0] > 'Z') return false;
    c.lastDrive = v[0];
    return true;
  }
  return false;
}

// Keep this list in step with apply and the driver branch of readConfigSys. A key missing here is
// reported as unrecognized before either sees it.
bool known(const std::string& key) {
  return key == "FILES" || key == "BUFFERS" || key == "DOS" || key == "STACKS" ||
         key == "LASTDRIVE" || key == "DEVICE" || key == "DEVICEHIGH";
}

}  // namespace

ConfigSys readConfigSys(std::string_view text,
                        const std::function<bool(std::string_view)>& driverExists) {
  ConfigSys c;
  text = text.substr(0, text.find(kCtrlZ));
  int lineNumber = 0;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Counted before blank lines and remarks are skipped, so the number in a message is the line's
    // real position in the file.
    ++lineNumber;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string line = trimBlanks(raw);
    if (line.empty() || line[0] == ';') continue;
    // The word may end at a blank or at '=', so a remark is recognised before the line is searched
    // for a setting.
    std::string first = dos::upperCase(line.substr(0, line.find_first_of(" \t=")));
    if (first == "REM") continue;
    const std::string errorLine = std::string(msg::kConfigLine) + std::to_string(lineNumber);
    std::size_t eq = line.find('=');
    std::string key = dos::upperCase(trimBlanks(line.substr(0, eq)));
    if (eq == std::string::npos || !known(key)) {
      c.messages.emplace_back(msg::kUnrecognizedCommand);
      c.messages.push_back(errorLine);
      continue;
    }
    std::string value = trimBlanks(std::string_view(line).substr(eq + 1));
    if (key == "DEVICE" || key == "DEVICEHIGH") {
      // The path ends at the first blank; options after it are neither checked nor stored.
      std::string path = value.substr(0, value.find_first_of(" \t"));
      if (path.empty()) {
        c.messages.push_back(errorLine);
      } else if (!driverExists(path)) {
        c.messages.push_back(std::string(msg::kBadOrMissing) + dos::upperCase(path));
      } else {
        c.drivers.push_back(path);
      }
      continue;
    }
    if (!apply(c, key, value)) c.messages.push_back(errorLine);
  }
  return c;
}

}  // namespace fenru::shell
