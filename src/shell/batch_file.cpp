/*
 * Turns the text of a batch file into a list of lines and finds the labels among them. Loading
 * reads the whole file and hands it to the same text splitter that callers can use directly. Label
 * search works on the stored lines, so it does not go back to the file.
 */
#include "shell/batch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "shell/command_line.h"
#include "shell/messages.h"

namespace fenru::shell {

namespace {

constexpr std::size_t kLabelLength = 8;
constexpr char kCtrlZ = 0x1A;

// The form in which labels are compared: cut at the first delimiter or after 8 characters, then
// upper-cased. Thus "longlabel1" and "LONGLABEL2" both become LONGLABE and match.
std::string labelKey(std::string_view s) {
  std::size_t end = 0;
  while (end < s.size() && !isDelimiter(s[end]) && end < kLabelLength) ++end;
  std::string key(s.substr(0, end));
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

std::string_view afterDelimiters(std::string_view s) {
  while (!s.empty() && isDelimiter(s.front())) s.remove_prefix(1);
  return s;
}

}  // namespace

Result<BatchFile> BatchFile::load(const std::filesystem::path& host) {
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error{std::string(msg::kBatchFileMissing)};
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return fromText(text);
}

BatchFile BatchFile::fromText(std::string_view text) {
  BatchFile b;
  text = text.substr(0, text.find(kCtrlZ));
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    b.lines_.emplace_back(line);
    // A final newline leaves nothing to split, so it adds no empty line at the end.
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
  }
  return b;
}

bool BatchFile::isLabel(std::string_view line) {
  line = afterDelimiters(line);
  return !line.empty() && line.front() == ':';
}

std::optional<std::size_t> BatchFile::findLabel(std::string_view name) const {
  name = afterDelimiters(name);
  if (!name.empty() && name.front() == ':') name.remove_prefix(1);
  const std::string wanted = labelKey(name);
  // An empty name would otherwise match a line holding a lone ':'.
  if (wanted.empty()) return std::nullopt;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (!isLabel(lines_[i])) continue;
    std::string_view l = afterDelimiters(lines_[i]).substr(1);
    // For a label on the last line this equals lines().size(), so the caller must check it before
    // indexing.
    if (labelKey(l) == wanted) return i + 1;
  }
  return std::nullopt;
}

}  // namespace fenru::shell
