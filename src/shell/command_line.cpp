/*
 * Cuts a command line into the pieces the shell works with: expanded variables, redirections, the
 * command word and its arguments. The functions keep no state and take the text through their
 * parameters. Built-in commands and outside programs have separate argument splitters, because
 * they disagree on what separates two arguments.
 */
#include "shell/command_line.h"

#include <strings.h>

#include <cstring>

namespace fenru::shell {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Characters that end a file name in a redirection or a command word.
bool endsName(char c) { return isDelimiter(c) || std::strchr("<>|/+\"", c) != nullptr; }

}  // namespace

bool isDelimiter(char c) { return c == ' ' || c == '\t' || c == ',' || c == ';' || c == '='; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trimBlanks(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string expandVariables(std::string_view line, const Environment& env,
                            const std::vector<std::string>* params) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // The order of these tests matters: a doubled sign is settled first, then a batch parameter,
    // and what remains is read as a variable name.
    if (i + 1 < line.size() && line[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Without params, as outside a batch file, %1 falls through and is read as the start of a
    // name.
    if (params && i + 1 < line.size() && isDigit(line[i + 1])) {
      std::size_t n = static_cast<std::size_t>(line[i + 1] - '0');
      // A parameter that was not given expands to nothing, but its two characters are still
      // consumed.
      if (n < params->size()) out += (*params)[n];
      ++i;
      continue;
    }
    std::size_t close = line.find('%', i + 1);
    if (close == std::string_view::npos) continue;  // a lone % is dropped
    // An unknown name adds nothing. The inserted value is not scanned again, so a '%' inside it
    // stays as it is.
    if (auto v = env.getIgnoreCase(line.substr(i + 1, close - i - 1))) out += *v;
    i = close;
  }
  return out;
}

std::optional<SplitLine> splitRedirections(std::string_view line) {
  SplitLine s;
  std::size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c != '>' && c != '<') {
      s.rest.push_back(c);
      ++i;
      continue;
    }
    Redirection r{Redirection::Input, {}};
    ++i;
    if (c == '>') {
      r.kind = Redirection::Output;
      // At this point i is past the first sign, so a second '>' directly after it means append; ">
      // >" does not count as one.
      if (i < line.size() && line[i] == '>') {
        r.kind = Redirection::Append;
        ++i;
      }
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    // The name stops at a delimiter or sign and the rest of the line goes on: "DIR >OUT.TXT /W"
    // leaves "DIR  /W" in rest.
    while (i < line.size() && !endsName(line[i]) && line[i] != '>' && line[i] != '<')
      r.file.push_back(line[i++]);
    if (r.file.empty()) return std::nullopt;
    s.redirections.push_back(std::move(r));
  }
  return s;
}

CommandWord splitCommandWord(std::string_view line, bool (*isInternal)(std::string_view)) {
  std::size_t letters = 0;
  while (letters < line.size() && isLetter(line[letters])) ++letters;
  // Tries the leading letters first, so "CD.." gives CD and "..". In "TYPE1" the digit after TYPE
  // rules this out, and the whole word is taken below.
  if (letters > 0 && isInternal(line.substr(0, letters))) {
    char next = letters < line.size() ? line[letters] : ' ';
    if (endsName(next) || next == '.' || next == '\\' || next == '[' || next == ']')
      return {std::string(line.substr(0, letters)), std::string(line.substr(letters)), true};
  }
  std::size_t end = 0;
  while (end < line.size() && !endsName(line[end])) ++end;
  std::string word(line.substr(0, end));
  // A drive or path in the word, as in C:\DEL, means a file was named, so it does not count as a
  // built-in.
  bool bare = word.find_first_of(":\\") == std::string::npos;
  return {word, std::string(line.substr(end)), bare && isInternal(word)};
}

std::vector<std::string> splitArgs(std::string_view tail, bool plusStandsAlone) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) out.push_back(std::move(cur));
    // A moved-from string has unspecified contents, so it is cleared before the next argument is
    // gathered.
    cur.clear();
  };
  for (char c : tail) {
    if (isDelimiter(c)) {
      flush();
    } else if (plusStandsAlone && c == '+') {
      flush();
      out.emplace_back("+");
    } else if (c == '/') {
      // The slash closes the argument before it and stays as the first character of the next:
      // "A/B/C" gives A, /B and /C.
      flush();
      cur.push_back(c);
    } else {
      cur.push_back(c);
    }
  }
  flush();
  return out;
}

// Commas, slashes and equals signs stay inside an argument: "a,b /x" gives "a,b" and "/x".
std::vector<std::string> splitProgramArgs(std::string_view tail) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : tail) {
    if (isBlank(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

}  // namespace fenru::shell
