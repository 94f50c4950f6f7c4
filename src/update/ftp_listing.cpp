/*
 * Turns the text of a LIST reply into entries, one line at a time. parseFtpListing cuts off a
 * line, strips its carriage return, makes tabs blanks and hands it to dosLine when its first
 * non-blank is a digit, else to unixLine. Both split it with words() and give back a finished
 * entry or nullopt, which drops that line alone and lets the parse go on.
 */
#include "update/ftp_listing.h"

#include <array>

namespace fenru {

namespace {

using Kind = ListedEntry::Kind;

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A size as digits alone; nullopt for anything else, or one too large to be true.
std::optional<std::uint64_t> number(std::string_view s) {
  // Nineteen digits at most, 9999999999999999999, still fit in 64 bits, so the loop below cannot
  // overflow.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (!isDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The blank-separated words of a line, each with where it starts, so the name can be taken as
// the rest of the line, blanks inside it included.
struct Word {
  std::string_view text;
  std::size_t at;
};

std::vector<Word> words(std::string_view line) {
  std::vector<Word> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    // Trailing blanks leave i equal to start and add nothing, so no word is empty and callers may
    // read text[0].
    if (i > start) out.push_back({line.substr(start, i - start), start});
  }
  return out;
}

bool usableName(std::string_view name) { return !name.empty() && name != "." && name != ".."; }

std::optional<ListedEntry> unixLine(std::string_view line) {
  const std::vector<Word> w = words(line);
  if (w.size() < 5) return std::nullopt;
  ListedEntry e;
  switch (w[0].text[0]) {
    case '-': e.kind = Kind::File; break;
    case 'd': e.kind = Kind::Folder; break;
    case 'l': e.kind = Kind::Link; break;
    default: e.kind = Kind::Other; break;
  }
  // In "-rw-r--r-- 1 ftp ftp 2894 Jan 3 22:22 A.AVC" the month is word 5, so the size is word 4
  // and the name starts at word 8. The first month name found decides; no later one is tried.
  for (std::size_t i = 2; i < w.size(); ++i) {
    bool month = false;
    for (std::string_view m : kMonths) month = month || w[i].text == m;
    if (!month) continue;
    auto size = number(w[i - 1].text);
    if (!size) return std::nullopt;
    if (i + 3 >= w.size()) return std::nullopt;  // day, time or year, then the name
    e.size = *size;
    std::string_view name = line.substr(w[i + 3].at);
    if (e.kind == Kind::Link) {
      std::size_t arrow = name.find(" -> ");
      if (arrow == std::string_view::npos) return std::nullopt;
      name = name.substr(0, arrow);
    }
    if (!usableName(name)) return std::nullopt;
    e.name = std::string(name);
    return e;
  }
  return std::nullopt;
}

// "MM-DD-YY[YY]  HH:MM[AM|PM]  <DIR>|size  name".
std::optional<ListedEntry> dosLine(std::string_view line) {
  const std::vector<Word> w = words(line);
  if (w.size() < 4) return std::nullopt;
  const std::string_view date = w[0].text, time = w[1].text;
  if (date.size() < 8 || date[2] != '-' || date[5] != '-') return std::nullopt;
  if (time.size() < 5 || time[2] != ':') return std::nullopt;
  ListedEntry e;
  if (w[2].text == "<DIR>") {
    e.kind = Kind::Folder;
  } else if (auto size = number(w[2].text)) {
    e.kind = Kind::File;
    e.size = *size;
  } else {
    return std::nullopt;
  }
  std::string_view name = line.substr(w[3].at);
  if (!usableName(name)) return std::nullopt;
  e.name = std::string(name);
  return e;
}

}  // namespace

std::vector<ListedEntry> parseFtpListing(std::string_view text) {
  std::vector<ListedEntry> out;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    // A copy, because tabs are replaced in it; the words are views into it, so an entry must own
    // its name.
    std::string line(text.substr(0, end));
    // A last line without a newline leaves text empty, which ends the loop.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (c == '\t') c = ' ';
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) continue;
    std::string_view l(line);
    if (l.substr(first, 5) == "total" || l.substr(first, 5) == "TOTAL") continue;
    auto e = isDigit(l[first]) ? dosLine(l) : unixLine(l);
    if (e) out.push_back(std::move(*e));
  }
  return out;
}

}  // namespace fenru
